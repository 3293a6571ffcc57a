// Line reading and the date text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "toolrec.h"

using namespace toolrec;

namespace {

std::FILE *file_with(const std::string &bytes)
{
    std::FILE *f = std::tmpfile();
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::rewind(f);
    }
    return f;
}

struct Got {
    LineStatus st;
    std::string text;  // trimmed
};

std::vector<Got> read_all(const std::string &bytes)
{
    std::vector<Got> got;
    std::FILE *f = file_with(bytes);
    if (!f) return got;
    std::string line;
    for (;;) {
        LineStatus st = readline(f, line);
        EXPECT_EQ(line.size(), kLineSize);
        got.push_back({st, std::string(trimmed(line))});
        if (st == LineStatus::end || st == LineStatus::error || got.size() > 10) break;
    }
    std::fclose(f);
    return got;
}

TEST(Readline, LinesOfAFile)
{
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"line feeds", "a\nbb\n", {"a", "bb"}},
        {"carriage return before line feed dropped", "a\r\nbb\r\n", {"a", "bb"}},
        {"last line without line feed", "a\nbb", {"a", "bb"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"carriage return elsewhere kept", "a\rb\n", {"a\rb"}},
    };
    for (const auto &c : cases) {
        std::vector<Got> got = read_all(c.bytes);
        ASSERT_EQ(got.size(), c.lines.size() + 1) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(got[i].st, LineStatus::ok) << c.name;
            EXPECT_EQ(got[i].text, c.lines[i]) << c.name;
        }
        EXPECT_EQ(got.back().st, LineStatus::end) << c.name;
    }
}

TEST(Readline, LongLinesAreCutAndTheRestSkipped)
{
    std::string x5000(5000, 'x');
    std::vector<Got> got = read_all(x5000 + "yyyy\r\nnext\n" + std::string(4999, 'z') + "\r\n" + x5000 + "\r\n");
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].st, LineStatus::cut);
    EXPECT_EQ(got[0].text, x5000);
    EXPECT_EQ(got[1].st, LineStatus::ok);
    EXPECT_EQ(got[1].text, "next");
    EXPECT_EQ(got[2].st, LineStatus::ok);  // 4999 characters and CR LF
    EXPECT_EQ(got[2].text, std::string(4999, 'z'));
    EXPECT_EQ(got[3].st, LineStatus::ok);  // exactly 5000 characters and CR LF
    EXPECT_EQ(got[3].text, x5000);
}

TEST(Readline, ShorterLineLeavesNoTraceOfTheLongerOne)
{
    std::vector<Got> got = read_all("abcdef\nxy\n");
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[1].text, "xy");
}

TEST(Datetext, FixedLayoutInEnglish)
{
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        std::time_t t;
        const char *want;
    };
    // 2026-12-01 09:05:07 and 2026-03-15 23:59:59 UTC
    for (const Case &c : {Case{1796115907, "Tue Dec  1 09:05:07 2026"}, Case{1773619199, "Sun Mar 15 23:59:59 2026"}}) {
        std::string d = datetext(c.t);
        EXPECT_EQ(d, c.want);
        EXPECT_EQ(d.size(), kDateSize);
    }
    EXPECT_EQ(datetext().size(), kDateSize);
}

}  // namespace
