// Free-form records (console messages) and the free-form read.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "toolrec.h"

using namespace toolrec;

namespace {

// Each row chains items into one record and compares the laid-out text. A non-empty record opens
// with one blank, two neighbouring texts join directly, and any other pair of neighbours gets one
// blank between them. So "reading ", 42, " source" comes out with two blanks on each side of 42:
// one from the text and one added. A number in first place has only the opening blank, as in " 1
// -2".
TEST(FreeFormRecord, SpacingBetweenItems)
{
    struct Case {
        const char *name;
        FreeForm rec;
        const char *want;
    };
    auto rec = [] { return FreeForm(); };
    const std::vector<Case> cases = {
        {"no items is an empty line", rec(), ""},
        {"one text", rec() << "Detection coordinate statistics:", " Detection coordinate statistics:"},
        {"blanks around a count between texts", rec() << "ERROR: EoF before reading " << 42 << " source records",
         " ERROR: EoF before reading  42  source records"},
        {"texts join", rec() << "ERROR: can't find " << "srcid1     " << " in header line:",
         " ERROR: can't find srcid1      in header line:"},
        {"numbers are separated", rec() << "         Band Pair: " << 1 << " " << 3, "          Band Pair:  1   3"},
        {"two numbers", rec() << 1 << -2, " 1 -2"},
        {"number after text without blank", rec() << "srcid = " << 7, " srcid =  7"},
        {"trailing blanks of a text are kept", rec() << "a  ", " a  "},
    };
    for (const auto &c : cases) EXPECT_EQ(c.rec.text(), c.want) << c.name;
}

// The digits are the fewest that read back as the same value in the item's own type, so a third
// has 8 digits as a float and 16 as a double. The point stays even for whole values. The rows
// bracket the change of notation: 1234567 is plain and 12345678 has an exponent, 0.0000015 is
// plain and 1.E-7 has an exponent.
TEST(FreeFormRecord, RealsInShortestForm)
{
    struct Case {
        FreeForm rec;
        const char *want;
    };
    // The generic parameter keeps a float a float. With a double parameter, 0.1f would be widened
    // first and need many more digits than "0.1".
    auto r = [](auto v) { return FreeForm() << v; };
    const std::vector<Case> cases = {
        {r(15.0f), " 15."},
        {r(100.0), " 100."},
        {r(1.5e7), " 1.5E+7"},
        {r(2e-9), " 2.E-9"},
        {r(0.1f), " 0.1"},
        {r(0.1), " 0.1"},
        {r(1.0f / 3.0f), " 0.33333334"},
        {r(1.0 / 3.0), " 0.3333333333333333"},
        {r(0.00123), " 0.00123"},
        {r(1.5e-6), " 0.0000015"},
        {r(1e-7), " 1.E-7"},
        {r(1234567.0f), " 1234567."},
        {r(12345678.0f), " 1.2345678E+7"},
        {r(123.456), " 123.456"},
        {r(-2.5), " -2.5"},
        {r(-9.9f), " -9.9"},
        {r(0.0), " 0."},
        {r(1e300), " 1.E+300"},
        {r(-1.25e-30f), " -1.25E-30"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.rec.text(), c.want);
}

// The numbers take blanks on both sides here as well, which gives " 1.5 ," before the comma. The
// second call has no items and adds only a line feed, hence the two at the end.
TEST(FreeFormRecord, FfwriteEndsTheLine)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ffwrite(f, "X min, mean, max: ", 1.5f, ", ", 2.0, ", ", 3), RecStatus::ok);
    ASSERT_EQ(ffwrite(f), RecStatus::ok);
    // A stream that was just written must be repositioned before it can be read.
    std::rewind(f);
    char buf[100] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), " X min, mean, max:  1.5 ,  2. ,  3\n\n");
}

// A record laid out now and written later is the record message() writes.
TEST(FreeFormRecord, FftextIsTheRecordWithoutItsLineEnd)
{
    EXPECT_EQ(fftext(), "");
    EXPECT_EQ(fftext("ERROR: EoF before reading ", 12, " source records"),
              " ERROR: EoF before reading  12  source records");
    // One call covers the joins: "a" and "b" touch, then each number brings its own blank.
    EXPECT_EQ(fftext("a", "b", 0.0f, -2, 1.5e7), " ab 0. -2 1.5E+7");
    std::string kept = fftext("x", 1);
    EXPECT_EQ(fftext("y"), " y");
    EXPECT_EQ(kept, " x 1");  // each text stands alone, not a shared buffer
}

// Running out of text gives no_value, while a slash stops the read early and still gives ok. Empty
// places, written as ",," or "2*", use up a target without changing it: "2* 5" skips two and puts
// 5 in the third.
TEST(FreeFormRead, ReadsValuesAndSeparators)
{
    struct Case {
        const char *name;
        const char *text;
        std::vector<int> want;  // starting from {-1, -1, -1}
        RecStatus st;
    };
    const std::vector<Case> cases = {
        {"blank separated", " 1  2 3", {1, 2, 3}, RecStatus::ok},
        {"comma with blanks is one separator", "1 , 2,3", {1, 2, 3}, RecStatus::ok},
        {"tab separated", "1\t2\t3", {1, 2, 3}, RecStatus::ok},
        {"two commas leave a value", "1,,3", {1, -1, 3}, RecStatus::ok},
        {"leading comma leaves the first", ",2,3", {-1, 2, 3}, RecStatus::ok},
        {"slash ends the read", "1 / 9", {1, -1, -1}, RecStatus::ok},
        {"slash right after a value", "1,2/", {1, 2, -1}, RecStatus::ok},
        {"repeat count", "3*7", {7, 7, 7}, RecStatus::ok},
        {"repeat of empty values", "2* 5", {-1, -1, 5}, RecStatus::ok},
        {"signs", "+4 -5 0", {4, -5, 0}, RecStatus::ok},
        {"32-bit limits", "2147483647 -2147483648 0", {INT_MAX, INT_MIN, 0}, RecStatus::ok},
        {"too large", "2147483648", {-1, -1, -1}, RecStatus::bad_value},
        {"point in an integer", "1 2.0", {1, -1, -1}, RecStatus::bad_value},
        {"letters", "12abc", {-1, -1, -1}, RecStatus::bad_value},
        {"quoted text for a number", "'12'", {-1, -1, -1}, RecStatus::bad_value},
        {"text ends before all values", "1 2", {1, 2, -1}, RecStatus::no_value},
        {"blank text", "    ", {-1, -1, -1}, RecStatus::no_value},
        {"empty text", "", {-1, -1, -1}, RecStatus::no_value},
        {"zero repeat", "0*5", {-1, -1, -1}, RecStatus::bad_value},
    };
    for (const auto &c : cases) {
        // The preset -1 shows which targets were left alone, since no row reads a -1.
        int a = -1, b = -1, d = -1;
        EXPECT_EQ(ffread(c.text, {a, b, d}), c.st) << c.name;
        // The targets are compared after failed reads too: "1 2.0" stores the 1 before the second
        // item is refused.
        EXPECT_EQ((std::vector<int>{a, b, d}), c.want) << c.name;
    }
}

// An exponent may start with E or D in either case, or with just its sign, so "1.5+2" is 150. The
// range ends differ: 1e-400 becomes 0 with ok, but 1e400 is a bad value.
TEST(FreeFormRead, ReadsReals)
{
    struct Case {
        const char *text;
        double want;
    };
    for (const Case &c : {Case{"1.5", 1.5}, Case{"-.5", -0.5}, Case{"7", 7.0}, Case{"1.5D2", 150.0},
                          Case{"1.5d-2", 0.015}, Case{"1.5e+2", 150.0}, Case{"1.5+2", 150.0}, Case{"2.5-1", 0.25},
                          Case{"3.", 3.0}, Case{"1e-400", 0.0}}) {
        // Starting from -1 proves that the 0 of "1e-400" was really stored.
        double v = -1;
        ASSERT_EQ(ffread(c.text, {v}), RecStatus::ok) << c.text;
        EXPECT_DOUBLE_EQ(v, c.want) << c.text;
    }
    for (const char *bad : {"1e", "1.5E+", "1..5", ".", "+", "abc", "1.5x", "1e400", "--1"}) {
        double v = -1;
        EXPECT_EQ(ffread(bad, {v}), RecStatus::bad_value) << bad;
    }
    // A single-precision target is rounded once, from the text.
    float f = 0;
    ASSERT_EQ(ffread("0.1", {f}), RecStatus::ok);
    EXPECT_EQ(f, 0.1f);
    // 1e39 fits a double but not a float, so the range that counts is that of the target.
    ASSERT_EQ(ffread("1e39", {f}), RecStatus::bad_value);
}

TEST(FreeFormRead, ReadsTexts)
{
    std::string a, b, fixed;
    // Quotes keep the blank inside the value; the comma after them separates.
    ASSERT_EQ(ffread("'a b',x", {a, b}), RecStatus::ok);
    EXPECT_EQ(a, "a b");
    EXPECT_EQ(b, "x");
    ASSERT_EQ(ffread("dump1.tbl extra words", {a}), RecStatus::ok);
    EXPECT_EQ(a, "dump1.tbl");  // only the first word
    // In an unquoted text the slash ends the read, just as it does after a number.
    ASSERT_EQ(ffread("abc/def", {a}), RecStatus::ok);
    EXPECT_EQ(a, "abc");
    // Inside quotes, a doubled quote mark stands for one.
    ASSERT_EQ(ffread("\"it\"\"s\"", {a}), RecStatus::ok);
    EXPECT_EQ(a, "it\"s");
    // A target with a width always ends up that long: "abcdef" is cut to 4 characters and "ab" is
    // filled with blanks.
    ASSERT_EQ(ffread("abcdef", {Target::text(fixed, 4)}), RecStatus::ok);
    EXPECT_EQ(fixed, "abcd");
    ASSERT_EQ(ffread("ab", {Target::text(fixed, 4)}), RecStatus::ok);
    EXPECT_EQ(fixed, "ab  ");
    int n = 0;
    double x = 0;
    // The type of each target decides how its item is read, so one list can mix them.
    ASSERT_EQ(ffread("5 name 2.5", {n, a, x}), RecStatus::ok);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(a, "name");
    EXPECT_EQ(x, 2.5);
}

}  // namespace
