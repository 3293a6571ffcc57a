// Line reading, trimming and the date text.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "toolrec.h"

namespace toolrec {

LineStatus readline(std::FILE *in, std::string &line)
{
    line.assign(kLineSize, ' ');
    std::size_t total = 0;  // characters of the line, stored or not
    int c = EOF, prev = EOF;
    bool any = false;
    while ((c = getc_unlocked(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (total < kLineSize) line[total] = static_cast<char>(c);
        ++total;
        prev = c;
    }
    if (c == EOF) {
        if (std::ferror(in)) return LineStatus::error;
        if (!any) return LineStatus::end;
    }
    if (c == '\n' && prev == '\r') {
        --total;
        if (total < kLineSize) line[total] = ' ';
    }
    return total > kLineSize ? LineStatus::cut : LineStatus::ok;
}

std::size_t trimlen(std::string_view text)
{
    // Lines are mostly padding: skip blanks a block at a time from the end.
    static const char kBlanks[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                     ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    std::size_t n = text.size();
    while (n >= sizeof kBlanks && std::memcmp(text.data() + n - sizeof kBlanks, kBlanks, sizeof kBlanks) == 0)
        n -= sizeof kBlanks;
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

std::string_view trimmed(std::string_view text) { return text.substr(0, trimlen(text)); }

std::string padded(std::string_view text, std::size_t n)
{
    std::string s(text.substr(0, n));
    s.append(n - s.size(), ' ');
    return s;
}

std::string datetext(std::time_t t)
{
    static const char *const kDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const kMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return padded("", kDateSize);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", kDay[tm.tm_wday % 7],
                          kMonth[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                          tm.tm_year + 1900);
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string datetext() { return datetext(std::time(nullptr)); }

}  // namespace toolrec
