#include "headerkey.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t CARD_WIDTH = 80;
constexpr std::size_t KEY_WIDTH = 8;

// First occurrence of "KEY     =" in the header, or null. Keys longer than 8
// characters cannot stand before column 9 and are never found.
const char *find_key(const char *fitsheader, const char *key)
{
    if (fitsheader == nullptr || key == nullptr) return nullptr;
    std::size_t n = std::strlen(key);
    if (n > KEY_WIDTH) return nullptr;
    char search[KEY_WIDTH + 2];
    std::memset(search, ' ', KEY_WIDTH);
    std::memcpy(search, key, n);
    search[KEY_WIDTH] = '=';
    search[KEY_WIDTH + 1] = '\0';
    return std::strstr(fitsheader, search);
}

// Value text of `key`: start and length. Blanks after the "=" are skipped even into
// the next card; the text ends before the next blank or at the header's end.
bool find_value(const char *fitsheader, const char *key, const char **start, std::size_t *len)
{
    const char *match = find_key(fitsheader, key);
    if (match == nullptr) return false;
    const char *p = match + KEY_WIDTH + 1;
    while (*p == ' ') ++p;
    const char *q = p;
    while (*q != '\0' && *q != ' ') ++q;
    if (static_cast<std::size_t>(q - p) > static_cast<std::size_t>(HEADER_VALUE_MAX)) return false;
    *start = p;
    *len = static_cast<std::size_t>(q - p);
    return true;
}

// Length of the leading decimal real of s: [sign] digits [. digits] [e|E [sign] digits];
// 0 when s does not start with one.
std::size_t decimal_real_length(const char *s)
{
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-') ++i;
    std::size_t digits = 0;
    while (s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (s[i] == '.') {
        ++i;
        while (s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return 0;
    if (s[i] == 'e' || s[i] == 'E') {
        std::size_t j = i + 1;
        if (s[j] == '+' || s[j] == '-') ++j;
        if (s[j] >= '0' && s[j] <= '9') {
            while (s[j] >= '0' && s[j] <= '9') ++j;
            i = j;
        }
    }
    return i;
}

// Writes `text` (length n) as the new value of `key` and blanks the rest of the
// card up to a "/" comment. The card is the 80-column slot that holds the start of
// the match, cut at the header's terminator; a value that does not fit is refused.
int write_value(char *fitsheader, const char *key, const char *text, std::size_t n)
{
    const char *found = find_key(fitsheader, key);
    if (found == nullptr) return 1;
    std::size_t match = static_cast<std::size_t>(found - fitsheader);
    std::size_t card_end = match / CARD_WIDTH * CARD_WIDTH + CARD_WIDTH;
    // The match itself lies before the terminator, so this stays inside the text.
    card_end = match + strnlen(fitsheader + match, card_end - match);
    std::size_t pos = match + KEY_WIDTH + 1;
    if (pos < card_end && fitsheader[pos] == ' ') ++pos;
    if (pos > card_end || n > card_end - pos) return 1;
    std::memcpy(fitsheader + pos, text, n);
    for (std::size_t i = pos + n; i < card_end && fitsheader[i] != '/'; ++i) fitsheader[i] = ' ';
    return 0;
}

}  // namespace

int parse_str(const char *fitsheader, char *value, const char *key)
{
    const char *start;
    std::size_t len;
    if (value == nullptr || !find_value(fitsheader, key, &start, &len)) return 1;
    std::memcpy(value, start, len);
    value[len] = '\0';
    return 0;
}

int parse_double(const char *fitsheader, double *value, const char *key)
{
    const char *start;
    std::size_t len;
    if (value == nullptr || !find_value(fitsheader, key, &start, &len)) return 1;
    char text[HEADER_VALUE_MAX + 1];
    std::memcpy(text, start, len);
    text[len] = '\0';
    std::size_t n = decimal_real_length(text);
    text[n] = '\0';
    *value = n == 0 ? 0.0 : std::strtod(text, nullptr);
    return 0;
}

int parse_int(const char *fitsheader, int *value, const char *key)
{
    const char *start;
    std::size_t len;
    if (value == nullptr || !find_value(fitsheader, key, &start, &len)) return 1;
    char text[HEADER_VALUE_MAX + 1];
    std::memcpy(text, start, len);
    text[len] = '\0';
    std::size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
    long v = 0;
    if (text[i] >= '0' && text[i] <= '9') {
        v = std::strtol(text, nullptr, 10);
    }
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    *value = static_cast<int>(v);
    return 0;
}

int replace_keyword(char *fitsheader, double value, const char *key)
{
    char text[512];
    int n = std::snprintf(text, sizeof text, "%20.8f", value);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return 1;
    return write_value(fitsheader, key, text, static_cast<std::size_t>(n));
}

int replace_keyword_i(char *fitsheader, int value, const char *key)
{
    char text[32];
    int n = std::snprintf(text, sizeof text, "%20d", value);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) return 1;
    return write_value(fitsheader, key, text, static_cast<std::size_t>(n));
}

int replace_keyword_c(char *fitsheader, const char *value, const char *key)
{
    if (value == nullptr) return 1;
    std::size_t len = std::strlen(value);
    // Longer than any card: cannot fit, and keeps the buffer below bounded.
    if (len > CARD_WIDTH) return 1;
    char text[CARD_WIDTH + 3];
    text[0] = '\'';
    std::memcpy(text + 1, value, len);
    text[len + 1] = '\'';
    return write_value(fitsheader, key, text, len + 2);
}
