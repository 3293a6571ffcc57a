// Column spans, field reading and field rewriting.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "toolrec.h"

using namespace toolrec;

namespace {

TEST(Locatecol, SpansAndFailures)
{
    struct Case {
        const char *name;
        const char *line;
        const char *col;
        ColStatus st;
        int left, right;
    };
    // Positions count from 1. The left end is the bar before the name and the right end is the
    // character before the next bar: in the first line the bars stand at 10 and 18, giving 10 to
    // 17. The search takes the first place where the name occurs, even inside a longer name, so
    // "flux1" in "|deltflux1|flux1|" gives 1 to 10.
    const std::vector<Case> cases = {
        {"middle column", "|  IDNum |srcid1 |flux1 |", "srcid1", ColStatus::found, 10, 17},
        {"first column", "|  IDNum |srcid1 |", "IDNum", ColStatus::found, 1, 9},
        {"name held padded", "|  IDNum |srcid1 |", "srcid1     ", ColStatus::found, 10, 17},
        {"first occurrence inside a longer name", "|Global_X|Delta_XY|Delta_X|", "Delta_X", ColStatus::found, 10, 18},
        {"flux1 inside deltflux1", "|deltflux1|flux1|", "flux1", ColStatus::found, 1, 10},
        {"srcid1 inside srcid12", "|srcid12|srcid1|", "srcid1", ColStatus::found, 1, 8},
        {"missing", "|a|b|", "c", ColStatus::no_name, 0, 0},
        {"case matters", "|Delta_X|", "delta_x", ColStatus::no_name, 0, 0},
        {"no bar before", "IDNum |a|", "IDNum", ColStatus::no_bar_before, 0, 0},
        {"last column without closing bar", "|a|b   ", "b", ColStatus::no_bar_after, 0, 0},
        {"empty name", "|a|", "   ", ColStatus::no_name, 0, 0},
    };
    for (const auto &c : cases) {
        Span s;
        // Header lines are held blank-padded to a fixed size, so a last column without a bar is
        // followed by blanks up to the end of the line.
        std::string line = padded(c.line, kLineSize);
        EXPECT_EQ(locatecol(line, c.col, s), c.st) << c.name;
        // The span has a meaning only when the column was found; the zeros in the failing cases
        // are placeholders and aren't compared.
        if (c.st == ColStatus::found) {
            EXPECT_EQ(s.left, c.left) << c.name;
            EXPECT_EQ(s.right, c.right) << c.name;
        }
    }
}

TEST(Locatecol, MessagesShowTheNameAsHeld)
{
    // The blanks that pad the name stay in the message, so five of them plus the separating blank
    // come before "in".
    EXPECT_EQ(findcol_message(ColStatus::no_name, "srcid1     "), "ERROR: can't find srcid1      in header line:");
    EXPECT_EQ(findcol_message(ColStatus::no_bar_before, "Delta_X"),
              "ERROR: can't find pipe symbol preceding Delta_X in header line:");
    EXPECT_EQ(findcol_message(ColStatus::no_bar_after, "flux2      "),
              "ERROR: can't find pipe symbol after flux2       in header line:");
}

// findcol ends the program with status 64 where locatecol returns a status. It writes the message
// and then the header line, each after one leading blank, with the header's padding removed. The
// bars in the pattern are escaped because a bare bar means alternatives.
TEST(FindcolDeathTest, FailureWritesTwoRecordsAndEnds64)
{
    std::string line = padded("|  IDNum |srcid2 |", kLineSize);
    // Standard output goes to standard error here so the death test can see it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            (void)findcol(line, "srcid1     ");
        },
        testing::ExitedWithCode(64),
        "^ ERROR: can't find srcid1      in header line:\n \\|  IDNum \\|srcid2 \\|\n$");
    Span s = findcol(line, "srcid2");
    EXPECT_EQ(s.left, 10);
    EXPECT_EQ(s.right, 17);
}

TEST(Readfield, ValuesOfASpan)
{
    // Counting from 1 with both ends included, 12 ends at 7, the real ends at 16, the letters at
    // 22 and 1.5 at 31.
    std::string line = padded("     12   -3.5e2   abc      1.5           ", kLineSize);
    int i = 0;
    double d = 0;
    float f = 0;
    EXPECT_EQ(readfield(line, Span{1, 7}, i), RecStatus::ok);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(readfield(line, Span{8, 16}, d), RecStatus::ok);
    EXPECT_EQ(d, -350.0);
    // The same characters serve both precisions; the type of the variable decides how the field is
    // read.
    EXPECT_EQ(readfield(line, Span{8, 16}, f), RecStatus::ok);
    EXPECT_EQ(f, -350.0f);
    EXPECT_EQ(readfield(line, Span{17, 22}, i), RecStatus::bad_value);  // letters
    EXPECT_EQ(readfield(line, Span{23, 31}, i), RecStatus::bad_value);  // a point in an integer
    EXPECT_EQ(readfield(line, Span{32, 40}, d), RecStatus::no_value);   // only blanks
    // Columns this far to the right are treated like blank ones: no value, and no reading beyond
    // the text.
    EXPECT_EQ(readfield(line, Span{6000, 6010}, d), RecStatus::no_value);
}

TEST(Writefield, ReplacesExactlyTheSpan)
{
    struct Case {
        const char *name;
        std::string fmt;
        Field value;
        const char *want;
    };
    std::string fi, fe;
    // Seven positions: the six letters of the column plus the bar before it, which the written
    // value replaces.
    makefmti(fi, 7);
    makefmtf(fe, 12, '3');
    // A number too wide for its field becomes asterisks and the call still returns ok, so the
    // status alone doesn't show that the value was written.
    const std::vector<Case> cases = {
        {"integer over the whole span", fi, Field(-42), "ab    -42|cd"},
        {"integer needs the bar position", fi, Field(1234567), "ab1234567|cd"},
        {"integer too wide", fi, Field(12345678), "ab*******|cd"},
        {"blank at the bar, then fixed", "(1x,F6.2)", Field(1.5), "ab   1.50|cd"},
        {"fixed too wide", "(1x,F6.2)", Field(12345.5), "ab ******|cd"},
        {"scientific", fe + "   ", Field(-0.0001234), "ab  -1.234E-04|cd"},
    };
    for (const auto &c : cases) {
        // The span runs from the bar before the column to the character before the next bar.
        bool wide = c.fmt == fe + "   ";
        // The span includes the leading bar in both lines: 3 to 9 is 7 characters for I7 or
        // 1x,F6.2, and 3 to 14 is 12 characters for the scientific format.
        std::string line = padded(wide ? "ab|xyzabcdefgh|cd" : "ab|xyzuvw|cd", 20);
        Span span{3, wide ? 14 : 9};
        EXPECT_EQ(writefield(line, span, FieldFormat(c.fmt), c.value), RecStatus::ok) << c.name;
        EXPECT_EQ(line, padded(c.want, 20)) << c.name;
    }
    std::string line = padded("ab|xyzuvw|cd", 20);
    std::string keep = line;
    // Six positions are to be replaced, so the format must give exactly six characters in one
    // record. I5 gives five, and a slash would split the text over two records. The third call has
    // the right width but runs past the 20 characters of the line.
    EXPECT_EQ(writefield(line, Span{3, 8}, FieldFormat("(I5)"), Field(1)), RecStatus::bad_span);
    EXPECT_EQ(writefield(line, Span{3, 8}, FieldFormat("(I3/I3)"), Field(1)), RecStatus::bad_span);
    EXPECT_EQ(writefield(line, Span{18, 25}, FieldFormat("(I8)"), Field(1)), RecStatus::bad_span);
    EXPECT_EQ(writefield(line, Span{3, 8}, FieldFormat("(I6)"), Field(1.0)), RecStatus::wrong_kind);
    EXPECT_EQ(writefield(line, Span{3, 8}, FieldFormat("(I6"), Field(1)), RecStatus::bad_format);
    // None of the five refused calls may have changed a character.
    EXPECT_EQ(line, keep);
}

TEST(Builders, TextsAndTheFieldsTheyGive)
{
    struct Case {
        const char *name;
        std::string fmt;
        const char *want;
        bool valid;
    };
    // Runs one builder on an empty string and returns its text, so that each case can state the
    // call and its result on one line.
    auto b = [](auto build) {
        std::string s;
        build(s);
        return s;
    };
    // Widths are right-justified in a fixed number of places: four for A and I, two for E. A
    // larger number becomes asterisks, as 10000 does in four places, and the text then fails to
    // parse. The optional argument 14 is the total length of the text, padded with blanks.
    const std::vector<Case> cases = {
        {"makefmt", b([](std::string &s) { makefmt(s, 5); }), "('\\ ',A   5)  ", true},
        {"makefmt widest", b([](std::string &s) { makefmt(s, 9999); }), "('\\ ',A9999)  ", true},
        {"makefmt too wide", b([](std::string &s) { makefmt(s, 10000); }), "('\\ ',A****)  ", false},
        {"makefmta", b([](std::string &s) { makefmta(s, 12); }), "(A  12)    ", true},
        {"makefmta 14", b([](std::string &s) { makefmta(s, 12, 14); }), "(A  12)       ", true},
        {"makefmta zero width", b([](std::string &s) { makefmta(s, 0); }), "(A   0)    ", false},
        {"makefmti", b([](std::string &s) { makefmti(s, 7); }), "(I   7)    ", true},
        {"makefmtf", b([](std::string &s) { makefmtf(s, 11, '3'); }), "(1pE11  .3)", true},
        {"makefmtf one digit", b([](std::string &s) { makefmtf(s, 9, '2'); }), "(1pE 9  .2)", true},
        {"makefmtf too wide", b([](std::string &s) { makefmtf(s, 100, '5'); }), "(1pE**  .5)", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.fmt, c.want) << c.name;
        FieldFormat f;
        EXPECT_EQ(f.parse(c.fmt) == RecStatus::ok, c.valid) << c.name;
    }
    std::string fmt, out;
    makefmt(fmt, 8);
    ASSERT_EQ(fmtwrite(out, FieldFormat(fmt), {"in.tbl"}), RecStatus::ok);
    // The name has 6 characters in a field of 8, so two blanks join the one that follows the
    // backslash.
    EXPECT_EQ(out, "\\   in.tbl\n");
    out.clear();
    std::string line = "|  IDNum |  ";
    // The trimmed length is 10, so the format cuts the 12-character line just after its closing
    // bar.
    makefmta(fmt, static_cast<int>(trimlen(line)));
    ASSERT_EQ(fmtwrite(out, FieldFormat(fmt), {line}), RecStatus::ok);
    EXPECT_EQ(out, "|  IDNum |\n");
}

}  // namespace
