// Field format texts: output layout and fixed-width input.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolrec.h"

using namespace toolrec;

namespace {

// Lays the values out in one call and returns the text. The status is passed on only if the caller
// gives a place for it. An invalid format isn't reported by the constructor but comes back from
// fmtwrite.
std::string lay(const std::string &fmt, std::initializer_list<Field> values, RecStatus *st = nullptr)
{
    FieldFormat f(fmt);
    std::string out;
    RecStatus s = fmtwrite(out, f, values);
    if (st) *st = s;
    return out;
}

struct OutCase {
    const char *name;
    const char *fmt;
    std::vector<Field> values;
    const char *want;
};

std::string lay_vec(const OutCase &c, RecStatus &st)
{
    FieldFormat f(c.fmt);
    // An initializer list can't be built from a vector at run time, so each number of values needs
    // its own call.
    std::string out;
    // The values go through one call, as a tool passes them.
    switch (c.values.size()) {
    case 0: st = fmtwrite(out, f, {}); break;
    case 1: st = fmtwrite(out, f, {c.values[0]}); break;
    case 2: st = fmtwrite(out, f, {c.values[0], c.values[1]}); break;
    case 3: st = fmtwrite(out, f, {c.values[0], c.values[1], c.values[2]}); break;
    // Takes exactly six values. A new case must have none to three or six, or this branch would
    // index past the end of the vector.
    default:
        st = fmtwrite(out, f, {c.values[0], c.values[1], c.values[2], c.values[3], c.values[4], c.values[5]});
    }
    return out;
}

TEST(FieldFormatOutput, LaysOutEveryItemKind)
{
    // Numbers are right-justified. If a field is one place short, the zero before the point goes
    // first: -0.5 in F4.2 needs five places as -0.50 and is written -.50. If that isn't enough,
    // the field is filled with asterisks. Rounding may carry into the exponent, so 9.999 in
    // 1pE10.2 becomes 1.00E+01. A three-digit exponent takes the place of the letter E, as in
    // 1.000+200.
    const std::vector<OutCase> cases = {
        {"mismatch row of blanks", "(I10,I3,I4,I9,I4,I9)", {-9, -9, -9, -9, -9, -9},
         "        -9 -9  -9       -9  -9       -9\n"},
        {"count comment line", "('\\ No. of Sources in File #1:',I7)", {42},
         "\\ No. of Sources in File #1:     42\n"},
        {"slash starts a new record",
         "('\\ WARNING: maximum no. of sources exceeded:',I8/'\\          only ',I6,' retained; contact Dastrel for support')",
         {123456, 100000},
         "\\ WARNING: maximum no. of sources exceeded:  123456\n\\          only 100000 retained; contact Dastrel for support\n"},
        {"integer zero", "(I1)", {0}, "0\n"},
        {"integer exactly fills", "(I3)", {-99}, "-99\n"},
        {"integer too wide", "(I3)", {1234}, "***\n"},
        {"minus sign counts toward width", "(I2)", {-99}, "**\n"},
        {"fixed rounds", "(F8.3)", {123.4567}, " 123.457\n"},
        {"negative rounding to zero keeps sign", "(F5.2)", {-0.001}, "-0.00\n"},
        {"leading zero kept when it fits", "(F4.2)", {0.5}, "0.50\n"},
        {"leading zero dropped one too narrow", "(F3.2)", {0.5}, ".50\n"},
        {"negative loses leading zero one too narrow", "(F4.2)", {-0.5}, "-.50\n"},
        {"two too narrow is asterisks", "(F2.2)", {0.5}, "**\n"},
        {"fixed too wide", "(F5.1)", {99999.0}, "*****\n"},
        {"no decimals still has the point", "(F6.0)", {12.0}, "   12.\n"},
        {"single precision value", "(F10.5)", {1.25f}, "   1.25000\n"},
        {"scientific", "(1pE11.3)", {12345.678}, "  1.235E+04\n"},
        {"scientific negative small", "(1pE11.3)", {-0.00012346}, " -1.235E-04\n"},
        {"scientific three-digit exponent", "(1pE11.3)", {-1.5e-120}, " -1.500-120\n"},
        {"scientific positive three-digit exponent", "(1pE10.3)", {1e200}, " 1.000+200\n"},
        {"scientific rounding carries into exponent", "(1pE10.2)", {9.999}, "  1.00E+01\n"},
        {"scientific zero", "(1pE11.3)", {0.0}, "  0.000E+00\n"},
        {"scientific zero fits exactly", "(1pE9.3)", {0.0}, "0.000E+00\n"},
        {"scientific zero drops its 0", "(1pE8.3)", {0.0}, ".000E+00\n"},
        {"scientific too wide", "(1pE8.3)", {1.0}, "********\n"},
        {"scientific zero keeps its only digit", "(1pE5.0)", {0.0}, "*****\n"},
        {"no scale factor", "(E10.3)", {1234.5}, " 0.123E+04\n"},
        {"scale factor stays in force", "(1pE10.3,E10.3)", {1.0, 2.0}, " 1.000E+00 2.000E+00\n"},
        {"0p ends the scale factor", "(1pE10.3,0pF8.2)", {1.0, 2.0}, " 1.000E+00    2.00\n"},
        {"blanks inside a width", "(1x,F 9 .6)", {1.5}, "  1.500000\n"},
        {"built scientific text", "(1pE11  .3)   ", {-9.9}, " -9.900E+00\n"},
        {"text right-justified", "(A5)", {"ab"}, "   ab\n"},
        {"text cut to width", "(A5)", {"abcdefg"}, "abcde\n"},
        {"text at full length", "(A)", {"abc  "}, "abc  \n"},
        {"repeat count", "(2I3)", {1, 2}, "  1  2\n"},
        {"repeat after scale factor", "(0p2F6.2)", {1.0, -2.5}, "  1.00 -2.50\n"},
        {"lower case letters", "(i3,1x,f5.1)", {7, 1.25}, "  7   1.2\n"},
        {"doubled quote and backslash", "('it''s \\ ',I1)", {3}, "it's \\ 3\n"},
        {"dollar leaves the record open", "('a',I3,$)", {5}, "a  5"},
        {"writing stops at a data item without value", "('a',I3,'b')", {}, "a\n"},
        {"extra values start the format again", "(I3)", {1, 2}, "  1\n  2\n"},
        {"blanks from nX", "(I1,3X,I1)", {1, 2}, "1   2\n"},
        {"NaN", "(F6.2)", {std::nan("")}, "   NaN\n"},
    };
    for (const auto &c : cases) {
        RecStatus st;
        EXPECT_EQ(lay_vec(c, st), c.want) << c.name;
        // Asterisks count as a normal result, so the status is ok for the values that don't fit as
        // well.
        EXPECT_EQ(st, RecStatus::ok) << c.name;
    }
}

TEST(FieldFormatOutput, RejectsInvalidTexts)
{
    // Includes texts the builders give for impossible widths, such as a width of 0 or one made of
    // asterisks. They must be refused here, since the builders report nothing themselves.
    for (const char *bad : {"I3", "(I0)", "(F5)", "(F5.)", "(Q5)", "(I3", "('abc)", "((I3))", "(I3)x", "()x",
                            "(A   0)", "(1pE**  .3)", "(P)", "(-I3)", ""}) {
        FieldFormat f;
        EXPECT_EQ(f.parse(bad), RecStatus::bad_format) << bad;
        std::string out;
        // A format that failed to parse stays unusable: each later write with it returns the same
        // error.
        EXPECT_EQ(fmtwrite(out, f, {1}), RecStatus::bad_format) << bad;
    }
    FieldFormat empty;
    // Empty parentheses are valid, unlike an empty text or "()" followed by a letter.
    EXPECT_EQ(empty.parse("()"), RecStatus::ok);
}

TEST(FieldFormatOutput, ValueOfWrongKindIsRefused)
{
    struct Case {
        const char *fmt;
        Field value;
    };
    // No conversion takes place between kinds: a whole number isn't accepted for F, nor a real for
    // I. Callers must pass the type that the format names.
    for (const Case &c : {Case{"(I5)", Field(1.5)}, Case{"(F5.1)", Field(3)}, Case{"(1pE10.3)", Field("x")},
                          Case{"(A3)", Field(3)}}) {
        RecStatus st;
        lay(c.fmt, {c.value}, &st);
        EXPECT_EQ(st, RecStatus::wrong_kind) << c.fmt;
    }
}

TEST(FieldFormatOutput, WriterecWritesToFile)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The format may be given as text, as here, or as a parsed FieldFormat, as in the next call,
    // which saves parsing it again for each row.
    ASSERT_EQ(writerec(f, "('\\ Generated by twincheck vsn ',A11)", {"1.52 A70515"}), RecStatus::ok);
    FieldFormat row("(I10,I3)");
    ASSERT_EQ(writerec(f, row, {5, 2}), RecStatus::ok);
    // Must add nothing to the file; the comparison of the whole contents at the end would show it.
    EXPECT_EQ(writerec(f, "(I3", {1}), RecStatus::bad_format);
    // A stream that was written to must be repositioned before it is read, and the reading has to
    // begin at the first record.
    std::rewind(f);
    char buf[200] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "\\ Generated by twincheck vsn 1.52 A70515\n         5  2\n");
}

struct InCase {
    const char *name;
    const char *fmt;
    const char *record;
    double want;
};

TEST(FieldFormatInput, ReadsRealFields)
{
    // Without a point, the last digits are taken as decimals: 12345 in F8.2 is 123.45, and 7 alone
    // is 0.07. A point in the field overrides this. A scale factor of 1p divides the value by 10,
    // so 12.5 reads as 1.25, but it has no effect when the field has an exponent.
    const std::vector<InCase> cases = {
        {"implied decimals", "(F8.2)", "   12345", 123.45},
        {"point overrides implied decimals", "(F8.2)", "  123.4 ", 123.4},
        {"E exponent", "(F8.2)", " 1.5E2  ", 150.0},
        {"D exponent lower case", "(F8.1)", "  1.5d-1", 0.15},
        {"sign alone introduces exponent", "(F8.2)", "  1.5+2 ", 150.0},
        {"blanks inside are ignored", "(F8.2)", "   1 2 3", 1.23},
        {"all blank reads zero", "(F8.2)", "        ", 0.0},
        {"short record is blank-padded", "(F8.2)", "  7", 0.07},
        {"negative", "(F8.1)", "   -12.5", -12.5},
        {"skip before the field", "(3X,F5.1)", "xyz  2.5", 2.5},
        {"scale factor divides without exponent", "(1pF8.2)", "   12.5 ", 1.25},
        {"scale factor ignored with exponent", "(1pF8.2)", "  12.5E0", 12.5},
    };
    for (const auto &c : cases) {
        FieldFormat f(c.fmt);
        // Starts at -1 so that the zero expected from a blank field must have been stored by the
        // read.
        double v = -1;
        ASSERT_EQ(fmtread(f, c.record, {v}), RecStatus::ok) << c.name;
        EXPECT_DOUBLE_EQ(v, c.want) << c.name;
    }
}

TEST(FieldFormatInput, ReadsIntegerAndTextFields)
{
    // A dump-file record: seed id, skipped columns, two positions, candidate.
    FieldFormat dump("(I8,8X,2F8.2,11X,I7,I8,19X,F8.1)");
    // The eight letters fall under 8X and are never examined, whereas an I8 in that place would
    // refuse them.
    std::string rec = "     101" + std::string(8, 'x') + "  123456" + "   -4567" + std::string(11, ' ') +
                      "      3" + "    2002" + std::string(19, ' ') + "     123";
    int seed = 0, band = 0, cand = 0;
    float x = 0, y = 0;
    double chi = 0;
    // A repeat count uses up one target per repetition, so 2F8.2 fills both x and y. The targets
    // are of int, float and double type, each matching its item.
    ASSERT_EQ(fmtread(dump, rec, {seed, x, y, band, cand, chi}), RecStatus::ok);
    EXPECT_EQ(seed, 101);
    EXPECT_FLOAT_EQ(x, 1234.56f);
    EXPECT_FLOAT_EQ(y, -45.67f);
    EXPECT_EQ(band, 3);
    EXPECT_EQ(cand, 2002);
    EXPECT_DOUBLE_EQ(chi, 12.3);

    // Both start at 5, so the 0 in b shows that a field wholly beyond the record is still stored.
    int a = 5, b = 5;
    ASSERT_EQ(fmtread(FieldFormat("(I4,I4)"), " 1 2", {a, b}), RecStatus::ok);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, 0);  // beyond the record: blank, reads 0

    std::string s3, s6, free;
    // Target::text fixes the length of the text, and A without a width takes that length. A plain
    // string has no length of its own and takes the width from the format, here two blanks past
    // the end of the record.
    ASSERT_EQ(fmtread(FieldFormat("(A5,A,A2)"), "abcdeXYZuv", {Target::text(s3, 3), Target::text(s6, 6), free}),
              RecStatus::ok);
    EXPECT_EQ(s3, "cde");     // a field wider than the text gives its rightmost characters
    EXPECT_EQ(s6, "XYZuv ");  // A takes as many as the text holds, padded past the record
    EXPECT_EQ(free, "  ");
}

TEST(FieldFormatInput, BadFieldsAreReported)
{
    struct Case {
        const char *fmt;
        const char *record;
    };
    // Covers letters, a point in an integer, a sign without digits, an exponent mark without
    // digits, and values out of range: 99999999999 doesn't fit an int, nor 1e99999 a double.
    for (const Case &c : {Case{"(I3)", "abc"}, Case{"(I8)", "     1.5"}, Case{"(I12)", " 99999999999"},
                          Case{"(I3)", "  -"}, Case{"(F8.2)", "   1.2.3"}, Case{"(F8.2)", "   1.5E "},
                          Case{"(F6.2)", "  12ab"}, Case{"(F11.2)", "    1e99999"}}) {
        int i = 0;
        double d = 0;
        FieldFormat f(c.fmt);
        // The target must match the item's kind, or the result would be wrong_kind and not the
        // bad_value under test. The letter after the parenthesis decides which variable is passed.
        RecStatus st = c.fmt[1] == 'I' ? fmtread(f, c.record, {i}) : fmtread(f, c.record, {d});
        EXPECT_EQ(st, RecStatus::bad_value) << c.fmt << " [" << c.record << "]";
    }
    double d = 0;
    // The field is readable; only the type of the target is wrong. The kind is checked strictly in
    // both directions.
    EXPECT_EQ(fmtread(FieldFormat("(I3)"), "  1", {d}), RecStatus::wrong_kind);
    int i = 0;
    EXPECT_EQ(fmtread(FieldFormat("(F3.1)"), "  1", {i}), RecStatus::wrong_kind);
    EXPECT_EQ(fmtread(FieldFormat("(I-3)"), "  1", {i}), RecStatus::bad_format);
}

}  // namespace

namespace {

// Every real a field can hold reads as the nearest float and the nearest double
// of its text, as strtof and strtod round it: short fields, long mantissas,
// halfway cases, implied decimals, scale factors and exponents.
TEST(FieldFormatInput, RealsAreRoundedOnceToTheirPrecision)
{
    // Several texts lie where precision runs out. 16777217 is 2^24 + 1, halfway between two
    // floats, and goes to 16777216; 9007199254740993 is 2^53 + 1, the same situation for a double.
    std::vector<std::string> texts = {
        "0.1", "-0.1", "16777217", "16777216", "16777218", "33554435", "9007199254740993", "0.3",
        "123456.789", "-0.000", "1e22", "1e23", "8.589973e9", "4.2949673e9", "3.4028235e38",
        "1.17549435e-38", "99999999", "0.00001", "1234567.5", "7.0000005", "2.5E-3", "1.5D+2",
        "123456789012345", "1234567890123456", "0.000000000000000000000001"};
    // Sweep of the short values of the tables: 4 to 8 digits, 0 to 4 decimals.
    unsigned seed = 12345;
    for (int k = 0; k < 4000; ++k) {
        // Unsigned arithmetic wraps by definition and the start value is fixed, so every run tests
        // the same 4000 texts.
        seed = seed * 1103515245u + 12345u;
        unsigned digits = 4 + (seed >> 16) % 5, dec = (seed >> 8) % 5;
        seed = seed * 1103515245u + 12345u;
        std::string m = std::to_string(seed % 100000000u);
        if (m.size() > digits) m.resize(digits);
        // The point goes in only if a digit remains before it: 12345 with two decimals becomes
        // 123.45, while a number with too few digits stays whole.
        if (dec > 0 && dec < m.size()) m.insert(m.size() - dec, ".");
        texts.push_back(((seed >> 3) & 1) ? "-" + m : m);
    }
    for (const std::string &t : texts) {
        // A text longer than 26 characters would make the subtraction wrap to a huge count, so new
        // entries must stay within the field width.
        std::string field = std::string(26 - t.size(), ' ') + t;  // F26.0: the point or exponent holds
        std::string c = t;  // the C reader knows no D exponent
        for (char &ch : c)
            if (ch == 'D') ch = 'E';
        double want_d = std::strtod(c.c_str(), nullptr);
        // Taken straight from the text. Narrowing the double would round twice and can land on the
        // neighbouring float.
        float want_f = std::strtof(c.c_str(), nullptr);
        double d = 0;
        float f = 0;
        ASSERT_EQ(fmtread(FieldFormat("(F26.0)"), field, {d}), RecStatus::ok) << t;
        ASSERT_EQ(fmtread(FieldFormat("(F26.0)"), field, {f}), RecStatus::ok) << t;
        EXPECT_EQ(d, want_d) << t;
        EXPECT_EQ(f, want_f) << t;
        // Needed for "-0.000": == would accept a plain zero there.
        EXPECT_EQ(std::signbit(d), std::signbit(want_d)) << t;
        double dd = 0;
        float ff = 0;
        // ffread gets the text without a format or padding and must round in the same way.
        ASSERT_EQ(ffread(t, {dd}), RecStatus::ok) << t;
        ASSERT_EQ(ffread(t, {ff}), RecStatus::ok) << t;
        EXPECT_EQ(dd, want_d) << t;
        EXPECT_EQ(ff, want_f) << t;
    }
    // Implied decimals and a scale factor shift the same digits.
    struct Case {
        const char *fmt, *field;
        double want;
    };
    // In (1p,F8.2), 12345 is first 123.45 by its implied decimals and then 12.345 by the scale
    // factor. In "-  1 234" the blanks drop out and three decimals give -1.234.
    for (const Case &c : {Case{"(F8.2)", "   12345", 123.45}, Case{"(F8.3)", "-  1 234", -1.234},
                          Case{"(1p,F8.2)", "   12345", 12.345}, Case{"(F9.1)", "  1.5e2  ", 150.0},
                          Case{"(F8.2)", "   -0.00", -0.0}}) {
        double d = 1;
        ASSERT_EQ(fmtread(FieldFormat(c.fmt), c.field, {d}), RecStatus::ok) << c.field;
        // Exact equality is intended: shifting the decimal point in a separate step after rounding
        // could be off in the last bit.
        EXPECT_EQ(d, c.want) << c.field;
        EXPECT_EQ(std::signbit(d), std::signbit(c.want)) << c.field;
    }
}

// Integer fields: blanks anywhere are ignored, and the 32-bit limits hold.
TEST(FieldFormatInput, IntegerFieldLimits)
{
    struct Case {
        const char *field;
        RecStatus st;
        int want;
    };
    // The lowest int is written as -2147483647 - 1 because 2147483648 doesn't fit an int before
    // the minus sign is applied. One more than the highest int is refused and not wrapped. A tab
    // between digits counts as a blank, so 1, tab, 2 reads as 12.
    for (const Case &c : {Case{"  123456789", RecStatus::ok, 123456789}, Case{" 2147483647", RecStatus::ok, 2147483647},
                          Case{"-2147483648", RecStatus::ok, -2147483647 - 1},
                          Case{" 2147483648", RecStatus::bad_value, 0}, Case{"- 1 2 3   ", RecStatus::ok, -123},
                          Case{"           ", RecStatus::ok, 0}, Case{"        -  ", RecStatus::bad_value, 0},
                          Case{"      1.  ", RecStatus::bad_value, 0}, Case{"    1\t2   ", RecStatus::ok, 12}}) {
        int v = 0;
        EXPECT_EQ(fmtread(FieldFormat("(I11)"), c.field, {v}), c.st) << c.field;
        // A refused field has no defined value here, so only its status is checked.
        if (c.st == RecStatus::ok) {
            EXPECT_EQ(v, c.want) << c.field;
        }
    }
}

}  // namespace
