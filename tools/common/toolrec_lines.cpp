// Line reading, trimming and the date text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/types.h>

#include "toolrec.h"

namespace toolrec {

namespace {
// The getline buffer shared by every line read: grown once to the longest line.
struct LineScratch {
    char *buf = nullptr;
    std::size_t cap = 0;
    ~LineScratch() { std::free(buf); }
};
LineScratch &line_scratch()
{
    static LineScratch s;
    return s;
}
}  // namespace

LineStatus readline_bare(std::FILE *in, std::string &line)
{
    LineScratch &s = line_scratch();
    ssize_t n = ::getline(&s.buf, &s.cap, in);
    if (n < 0) {
        line.clear();
        return std::ferror(in) ? LineStatus::error : LineStatus::end;
    }
    std::size_t len = static_cast<std::size_t>(n);
    if (len > 0 && s.buf[len - 1] == '\n') {
        --len;
        if (len > 0 && s.buf[len - 1] == '\r') --len;
    } else if (std::ferror(in)) {
        line.clear();
        return LineStatus::error;  // the line was broken off by a read error
    }
    line.assign(s.buf, len < kLineSize ? len : kLineSize);
    return len > kLineSize ? LineStatus::cut : LineStatus::ok;
}

LineStatus readline(std::FILE *in, std::string &line)
{
    LineStatus st = readline_bare(in, line);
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
