// Line reading, trimming and the date text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "toolrec.h"

namespace toolrec {

namespace {
// One fixed buffer for every line read: a line never costs more than its first
// 5000 characters, however long it is. fgets takes up to kChunk characters, so
// 5000, a carriage return and the line feed fit in one call.
constexpr std::size_t kChunk = kLineSize + 2;
constexpr char kUnwritten = '\x7f';  // fills the buffer past what fgets wrote

struct LineScratch {
    char buf[kChunk + 1];
    LineScratch() { std::memset(buf, kUnwritten, sizeof buf); }
};
LineScratch &line_scratch()
{
    static LineScratch s;
    return s;
}

// Next piece of a line into s.buf: its length (0 at the end of the file or on a
// read error). A line may hold NULs, so the end of what fgets wrote is its
// terminating NUL: the last NUL of the buffer, whose tail stays unwritten.
std::size_t piece(std::FILE *in, LineScratch &s)
{
    if (!std::fgets(s.buf, static_cast<int>(sizeof s.buf), in)) {
        std::memset(s.buf, kUnwritten, sizeof s.buf);  // contents unknown after an error
        return 0;
    }
    std::size_t n = std::strlen(s.buf);
    bool whole = (n > 0 && s.buf[n - 1] == '\n') || n == kChunk;
    if (!whole) n = static_cast<std::size_t>(static_cast<const char *>(memrchr(s.buf, '\0', sizeof s.buf)) - s.buf);
    return n;
}

// Marks the first n + 1 characters unwritten again, after their use.
void reset(LineScratch &s, std::size_t n) { std::memset(s.buf, kUnwritten, n + 1); }
}  // namespace

LineStatus readline_bare(std::FILE *in, std::string &line, LongLine rest)
{
    LineScratch &s = line_scratch();
    std::size_t n = piece(in, s);
    if (n == 0) {
        line.clear();
        return std::ferror(in) ? LineStatus::error : LineStatus::end;
    }
    bool ended = s.buf[n - 1] == '\n';
    std::size_t len = n;
    if (ended) {
        --len;
        if (len > 0 && s.buf[len - 1] == '\r') --len;
    } else if (n < kChunk && std::ferror(in)) {
        reset(s, n);
        line.clear();
        return LineStatus::error;  // the line was broken off by a read error
    }
    line.assign(s.buf, len < kLineSize ? len : kLineSize);
    reset(s, n);
    if (ended || n < kChunk) return len > kLineSize ? LineStatus::cut : LineStatus::ok;

    // Longer than a line holds: the rest is passed over without being kept.
    if (rest == LongLine::stop) return LineStatus::cut;
    for (;;) {
        n = piece(in, s);
        if (n == 0) return std::ferror(in) ? LineStatus::error : LineStatus::cut;
        ended = s.buf[n - 1] == '\n';
        reset(s, n);
        if (ended) return LineStatus::cut;
    }
}

LineStatus readline(std::FILE *in, std::string &line, LongLine rest)
{
    LineStatus st = readline_bare(in, line, rest);
    line.resize(kLineSize, ' ');
    return st;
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
