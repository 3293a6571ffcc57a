/*
 * Pins down how one namelist item is split into name and value, and how the string copy that
 * stands beside it treats long text. Tables of cases feed two parameterised suites: one compares
 * the parsed text, the other checks lengths, result flags and guard bytes at the field limit. The
 * last tests call tessel_sscanf directly and show that it refuses overlong text, where the parser
 * cuts it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <ostream>
#include <string>

#include "tessel_namelist.h"

namespace {

// The label in what is used both for failure output and, after cleaning, for the test's name, so
// labels must stay distinct once their punctuation is replaced.
struct ItemCase {
    const char *what;
    std::string item;
    std::string name;
    std::string value;
};

// GoogleTest finds this overload through the argument's type and prints the label instead of the
// raw bytes of the struct.
void PrintTo(const ItemCase &c, std::ostream *os) { *os << c.what; }

class ParseItem : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ParseItem, SplitsNameAndValue)
{
    const ItemCase &c = GetParam();
    char param[TESSEL_NAMELIST_FIELD];
    char value[TESSEL_NAMELIST_FIELD];
    // Filling both fields with 'x' exposes a result that was never written or not terminated,
    // which matters most where an empty string is expected.
    std::memset(param, 'x', sizeof param);
    std::memset(value, 'x', sizeof value);
    EXPECT_EQ(tessel_parse_namelist_str(c.item.c_str(), param, value), 0);
    EXPECT_EQ(std::string(param), c.name);
    EXPECT_EQ(std::string(value), c.value);
}

// One leading layout byte is skipped, then blanks and line feeds are dropped from the name. So
// "\tNAME=1" gives NAME, but in "\n\tA\r=1" the line feed is the skipped byte and the tab stays.
// Without an equals sign both results are empty. A comment gives an empty name and its text as the
// value. In "'''a'" the first quote opens, the next two stand for one quote, and the last closes,
// leaving 'a with its leading quote.
INSTANTIATE_TEST_SUITE_P(
    Items, ParseItem,
    ::testing::Values(
        ItemCase{"quoted", "\n PREFIX = 'abc'", "PREFIX", "abc"},
        ItemCase{"blanks inside the name dropped", "\nFIF _IN='x.tbl'", "FIF_IN", "x.tbl"},
        ItemCase{"doubled quote", "\n V = 'it''s'", "V", "it's"},
        ItemCase{"doubled quote at the start", "\n V = '''a'", "V", "'a"},
        ItemCase{"unclosed quote runs to the end", "\n V = 'abc\n", "V", "abc\n"},
        ItemCase{"text after the closing quote ignored", "\n P = 'a' junk\n", "P", "a"},
        ItemCase{"empty quoted value", "\n P = ''", "P", ""},
        ItemCase{"comment", "\n# note", "", " note"},
        ItemCase{"comment after blanks", "\n   #x = 1", "", "x = 1"},
        ItemCase{"no equals sign", "\n no value here", "", ""},
        ItemCase{"empty item", "", "", ""},
        ItemCase{"single layout byte", "\n", "", ""},
        ItemCase{"single letter", "X", "", ""},
        ItemCase{"unquoted number keeps its line feed", "\n N = 25\n", "N", "25\n"},
        ItemCase{"unquoted value keeps trailing blanks", "\n P = abc  ", "P", "abc  "},
        ItemCase{"value may hold equals signs", "\n P = a=b", "P", "a=b"},
        ItemCase{"line feeds inside the name dropped", "\n\n  MIN_\nNUMBER = 3", "MIN_NUMBER", "3"},
        ItemCase{"tabs and carriage returns stay in the name", "\n\tA\r=1", "\tA\r", "1"},
        ItemCase{"equals sign right after the layout byte", "\n=5", "", "5"},
        ItemCase{"name without value", "\n NAME =", "NAME", ""},
        ItemCase{"name written straight after the comma", "A=1", "A", "1"},
        ItemCase{"second name straight after the comma", "B = 'two'", "B", "two"},
        ItemCase{"tab after the comma", "\tNAME=1", "NAME", "1"},
        ItemCase{"carriage return and line feed after the comma", "\r\n NAME = 'x'", "NAME", "x"},
        ItemCase{"case kept", "\n Verbose = 1", "Verbose", "1"}),
    [](const ::testing::TestParamInfo<ItemCase> &info) {
        // GoogleTest accepts only letters, digits and underscores here, so "doubled quote" becomes
        // doubled_quote.
        std::string n;
        // The cast is needed because isalnum is undefined for negative char values.
        for (const char *p = info.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Holds expected lengths instead of texts, since the inputs are long runs of one character.
struct LimitCase {
    const char *what;
    std::string item;
    int result;
    size_t name_length;
    size_t value_length;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.what; }

class ItemLimits : public ::testing::TestWithParam<LimitCase> {};

// Cut names and values must still be terminated, which the strlen checks rely on, and a cut is
// reported in the result while the shortened text is kept.
TEST_P(ItemLimits, NeverWritesPastTheField)
{
    const LimitCase &c = GetParam();
    // Guard bytes behind each field catch a write past its end.
    char param[TESSEL_NAMELIST_FIELD + 8];
    char value[TESSEL_NAMELIST_FIELD + 8];
    std::memset(param, '#', sizeof param);
    std::memset(value, '#', sizeof value);
    EXPECT_EQ(tessel_parse_namelist_str(c.item.c_str(), param, value), c.result);
    EXPECT_EQ(std::strlen(param), c.name_length);
    EXPECT_EQ(std::strlen(value), c.value_length);
    // The first index past the field must still hold the '#' written above, for the name and the
    // value alike.
    for (int i = TESSEL_NAMELIST_FIELD; i < TESSEL_NAMELIST_FIELD + 8; ++i) {
        EXPECT_EQ(param[i], '#');
        EXPECT_EQ(value[i], '#');
    }
}

// A field keeps 255 characters, so 256 are cut to 255 and flagged. The limit counts stored
// characters, not input: 510 quotes between the outer ones collapse to 255 and fit, and 400 blanks
// after a closing quote do not count. Name and value flags are separate bits that can be combined,
// as the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Limits, ItemLimits,
    ::testing::Values(
        LimitCase{"value_of_255_fits", "\n P = '" + std::string(255, 'v') + "'", 0, 1, 255},
        LimitCase{"value_of_256_is_cut", "\n P = '" + std::string(256, 'v') + "'", TESSEL_NAMELIST_VALUE_CUT, 1,
                  255},
        LimitCase{"unquoted_value_of_300_is_cut", "\n P = " + std::string(300, 'v'), TESSEL_NAMELIST_VALUE_CUT,
                  1, 255},
        LimitCase{"doubled_quotes_count_once", "\n P = '" + std::string(2 * 255, '\'') + "'", 0, 1, 255},
        LimitCase{"long_quoted_tail_after_quote_ignored", "\n P = 'a'" + std::string(400, ' '), 0, 1, 1},
        LimitCase{"comment_of_300_is_cut", "\n#" + std::string(300, 'c'), TESSEL_NAMELIST_VALUE_CUT, 0, 255},
        LimitCase{"name_of_255_fits", "\n" + std::string(255, 'N') + "=1", 0, 255, 1},
        LimitCase{"name_of_256_is_cut", "\n" + std::string(256, 'N') + "=1", TESSEL_NAMELIST_NAME_CUT, 255, 1},
        LimitCase{"both_cut", "\n" + std::string(300, 'N') + "=" + std::string(300, 'v'),
                  TESSEL_NAMELIST_NAME_CUT | TESSEL_NAMELIST_VALUE_CUT, 255, 255}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.what); });

// A standard sscanf would stop at the first quote for this format and would not return 1 for empty
// text. Here the format has no effect and both calls report one converted item.
TEST(Sscanf, CopiesTheWholeTextWhateverTheFormat)
{
    char out[TESSEL_NAMELIST_FIELD];
    const char *text = " a b 'quoted'\n\tnext line ";
    EXPECT_EQ(tessel_sscanf(text, "%[^']", out), 1);
    EXPECT_STREQ(out, text);
    EXPECT_EQ(tessel_sscanf("", "%s", out), 1);
    EXPECT_STREQ(out, "");
}

TEST(Sscanf, RefusesTextLongerThanTheField)
{
    char out[TESSEL_NAMELIST_FIELD + 8];
    std::memset(out, '#', sizeof out);
    std::string fits(255, 'a');
    EXPECT_EQ(tessel_sscanf(fits.c_str(), "%[^']", out), 1);
    EXPECT_EQ(std::string(out), fits);

    // A known text replaces the earlier result, so the check below proves that a refused call
    // leaves the destination as it was instead of storing a shortened copy.
    std::strcpy(out, "previous");
    std::string too_long(256, 'b');
    EXPECT_EQ(tessel_sscanf(too_long.c_str(), "%[^']", out), 0);
    EXPECT_STREQ(out, "previous");
    for (int i = TESSEL_NAMELIST_FIELD; i < TESSEL_NAMELIST_FIELD + 8; ++i) EXPECT_EQ(out[i], '#');
}

}  // namespace
