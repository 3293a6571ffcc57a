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
    std::string raw;   // as read
};

// Every line of bytes, read with readline (padded) or with readline_bare.
std::vector<Got> read_all(const std::string &bytes, bool bare = false)
{
    std::vector<Got> got;
    std::FILE *f = file_with(bytes);
    if (!f) return got;
    std::string line = "left over";
    for (;;) {
        LineStatus st = bare ? readline_bare(f, line) : readline(f, line);
        if (!bare) {
            EXPECT_EQ(line.size(), kLineSize);
        }
        got.push_back({st, std::string(trimmed(line)), line});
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
        {"carriage return of a last line without line feed kept", "a\nb\r", {"a", "b\r"}},
        {"trailing blanks belong to the line", "ab  \n  \n", {"ab  ", "  "}},
        {"tab and NUL are characters", std::string("a\tb\0c\n", 6), {std::string("a\tb\0c", 5)}},
    };
    for (bool bare : {false, true})
        for (const auto &c : cases) {
            std::vector<Got> got = read_all(c.bytes, bare);
            ASSERT_EQ(got.size(), c.lines.size() + 1) << c.name << bare;
            for (size_t i = 0; i < c.lines.size(); ++i) {
                EXPECT_EQ(got[i].st, LineStatus::ok) << c.name << bare;
                // No padding in a bare line: its size is the line's length.
                EXPECT_EQ(got[i].raw, bare ? c.lines[i] : padded(c.lines[i], kLineSize)) << c.name;
            }
            EXPECT_EQ(got.back().st, LineStatus::end) << c.name << bare;
            EXPECT_EQ(got.back().text, "") << c.name << bare;
        }
}

TEST(Readline, LongLinesAreCutAndTheRestSkipped)
{
    std::string x5000(5000, 'x');
    for (bool bare : {false, true}) {
        std::vector<Got> got =
            read_all(x5000 + "yyyy\r\nnext\n" + std::string(4999, 'z') + "\r\n" + x5000 + "\r\n", bare);
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(got[0].st, LineStatus::cut);
        EXPECT_EQ(got[0].raw, x5000);
        EXPECT_EQ(got[1].st, LineStatus::ok);
        EXPECT_EQ(got[1].text, "next");
        EXPECT_EQ(got[2].st, LineStatus::ok);  // 4999 characters and CR LF
        EXPECT_EQ(got[2].text, std::string(4999, 'z'));
        EXPECT_EQ(got[3].st, LineStatus::ok);  // exactly 5000 characters and CR LF
        EXPECT_EQ(got[3].raw, x5000);
    }
}

// The fixed buffer takes 5002 characters at a time: lines at and around that size,
// with and without CR, NULs inside, and a line of many pieces all keep their
// first 5000 characters and leave the next line whole.
TEST(Readline, LongLinesAroundThePieceSize)
{
    const std::string x(5000, 'x');
    const std::pair<const char *, std::string> lines[] = {
        {"5000 and CR", x + "\r"},
        {"5001", x + "y"},
        {"5002", x + "yy"},
        {"5003", x + "yyy"},
        {"CR inside past 5000", x + "\ry"},
        {"NULs around the cut", std::string(4000, '\0') + "ab" + std::string(2000, '\0')},
        {"many pieces", x + std::string(5002 * 7 + 3, 'y')},
    };
    for (bool bare : {false, true})
        for (const auto &[name, text] : lines)
            for (std::string end : {"\n", "\r\n", ""}) {
                SCOPED_TRACE(std::string(name) + (bare ? " bare" : "") + " end " + std::to_string(end.size()));
                // The line as read: a CR just before the line feed is dropped.
                std::string line = text;
                if (end == "\n" && line.back() == '\r') line.pop_back();
                std::vector<Got> got = read_all(end.empty() ? text : text + end + "next\n", bare);
                ASSERT_GE(got.size(), 2u);
                EXPECT_EQ(got[0].st, line.size() > kLineSize ? LineStatus::cut : LineStatus::ok);
                std::string kept = line.substr(0, kLineSize);
                EXPECT_EQ(got[0].raw, bare ? kept : padded(kept, kLineSize));
                EXPECT_EQ(got[1].text, end.empty() ? "" : "next");
            }
}

TEST(Readline, StopLeavesTheRestUnread)
{
    std::FILE *f = file_with(std::string(5000, 'x') + std::string(20000, 'y') + "\nnext\n");
    ASSERT_NE(f, nullptr);
    std::string line;
    EXPECT_EQ(readline(f, line, LongLine::stop), LineStatus::cut);
    EXPECT_EQ(line, std::string(5000, 'x'));
    EXPECT_EQ(std::fgetc(f), 'y');  // the refusing caller never reads the rest
    std::fclose(f);

    // An endless line: /dev/zero gives its first 5000 characters and stops.
    f = std::fopen("/dev/zero", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(readline_bare(f, line, LongLine::stop), LineStatus::cut);
    EXPECT_EQ(line, std::string(5000, '\0'));
    std::fclose(f);
}

// Every reader of a line treats positions past a bare line's end as blanks, so
// a bare line and its padded form give the same fields and columns.
TEST(Readline, BareLineReadsLikeThePaddedOne)
{
    const std::string name_line = "|  IDNum |  srcid1 |   flux1  |";
    const std::string data = "      12       345     1.5";  // the last field ends short of its span
    const std::string lines[] = {data, padded(data, kLineSize)};
    Span s;
    ASSERT_EQ(locatecol(name_line, "flux1", s), ColStatus::found);
    EXPECT_EQ(locatecol(padded(name_line, kLineSize), "flux1", s), ColStatus::found);
    for (const std::string &line : lines) {
        double v = 0;
        EXPECT_EQ(readfield(line, s, v), RecStatus::ok);
        EXPECT_EQ(v, 1.5);
        int id = 0;
        EXPECT_EQ(readfield(line, Span{11, 19}, id), RecStatus::ok);
        EXPECT_EQ(id, 345);
        EXPECT_EQ(readfield(line, Span{40, 50}, id), RecStatus::no_value);  // past the line: blanks
        int a = 0, b = 0;
        float f = 0;
        EXPECT_EQ(fmtread(FieldFormat("(I8,I10,F9.1,I5)"), line, {a, b, f, id}), RecStatus::ok);
        EXPECT_EQ(a, 12);
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(trimlen(line), data.size());
    }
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
