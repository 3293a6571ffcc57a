/*
 * Exercises reading and in-place replacement of keyword values in header text made of 80-column
 * cards. The read tests look up a key and compare the text or number found, and the write tests
 * compare the whole header afterwards, so a stray change in a neighbouring card is noticed.
 * Headers to be changed come from writable(), whose buffer ends right at the terminator. Both
 * directions return 0 on success and 1 on refusal, and a refused call must leave its target as it
 * was.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "headercards.h"
#include "headerkey.h"

using header_test::card;
using header_test::header;
using header_test::raw;
using header_test::writable;

namespace {

// The key is matched as eight blank-padded characters followed by "=". The value starts at the
// first nonblank after that and ends at the next blank, so a quoted text with blanks inside is cut
// there and keeps its opening quote.
TEST(HeaderKeyRead, ValueText)
{
    struct Case {
        const char *name;
        std::string text;
        const char *key;
        int result;
        const char *value;
    };
    // Card borders do not stop a read. After "EMPTY   =" the search for a value crosses into the
    // next card and returns its key. In the long cases ten columns of key and "= " plus 70 x fill
    // the card, and the y characters go on in the next: 70 + 9 = 79 fits a buffer of 80 with its
    // terminator, 70 + 10 does not.
    const Case cases[] = {
        {"quoted_value_keeps_quotes", header({card("CTYPE1", "'RA---TAN-SIP'", "axis")}), "CTYPE1", 0,
         "'RA---TAN-SIP'"},
        {"value_ends_at_first_blank", header({card("CTYPE1", "'ANGLE   '")}), "CTYPE1", 0, "'ANGLE"},
        {"eight_character_key_needs_no_blank", header({card("AP_ORDER", "3")}), "AP_ORDER", 0, "3"},
        {"comment_not_part_of_value", header({card("CDELT1", "1.5", "deg")}), "CDELT1", 0, "1.5"},
        {"blank_rest_of_card_runs_into_next", raw("EMPTY   =") + raw("NEXT    = 3"), "EMPTY", 0, "NEXT"},
        {"value_to_end_of_text_without_end_card", "RA_REF  = 42", "RA_REF", 0, "42"},
        {"only_blanks_to_end_gives_empty_value", "RA_REF  =    ", "RA_REF", 0, ""},
        {"missing_key", header({card("CRVAL1", "1.0")}), "CRVAL2", 1, nullptr},
        // CRVAL1 sought with two blanks before "=": a card written "CRVAL1=" does not match.
        {"key_without_padding_not_found", raw("CRVAL1= 1.0"), "CRVAL1", 1, nullptr},
        {"key_longer_than_8_not_found", raw("CD11RFNDX= 5"), "CD11RFNDX", 1, nullptr},
        {"value_of_79_characters", raw("LONG    = " + std::string(70, 'x')) + std::string(9, 'y'), "LONG", 0,
         nullptr},
        {"value_of_80_characters_refused", raw("LONG    = " + std::string(70, 'x')) + std::string(10, 'y'), "LONG",
         1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The preset text shows that a failed lookup writes nothing, not even an empty string.
        char value[80] = "untouched";
        EXPECT_EQ(parse_str(c.text.c_str(), value, c.key), c.result);
        // A null expected value on a successful case stands for the 79-character text, which is
        // built in the last branch.
        if (c.result != 0)
            EXPECT_STREQ(value, "untouched");
        else if (c.value != nullptr)
            EXPECT_STREQ(value, c.value);
        else
            EXPECT_EQ(std::string(value), std::string(70, 'x') + std::string(9, 'y'));
    }
}

// The search runs over the raw text and does not look at card starts, so the HISTORY text, which
// comes first, supplies 12.5.
TEST(HeaderKeyRead, FirstOccurrenceWinsEvenInsideAnotherCard)
{
    std::string h = header({raw("HISTORY old CRVAL1  = 12.5 replaced"), card("CRVAL1", "10.0")});
    double v = 0;
    ASSERT_EQ(parse_double(h.c_str(), &v, "CRVAL1"), 0);
    EXPECT_EQ(v, 12.5);
}

// A key that is found counts as success even if its value is no number; the result is then 0.
// Integers are read from the leading digits and not converted from the real value, so "-2.5e-3"
// gives -2 where the real is -0.0025. Integers out of range are clamped to the limits of int.
TEST(HeaderKeyRead, Numbers)
{
    struct Case {
        const char *value;
        double real;
        int integer;
    };
    const Case cases[] = {
        {"1.5", 1.5, 1},
        {"-2.5e-3", -0.0025, -2},
        {"+7.", 7.0, 7},
        {".5", 0.5, 0},
        {"1.5D3", 1.5, 1},       // a D exponent is not recognised
        {"2E", 2.0, 2},          // an exponent without digits is not part of the number
        {"'abc'", 0.0, 0},       // not a number
        {"T", 0.0, 0},
        {"inf", 0.0, 0},         // only decimal numbers
        {"0x10", 0.0, 0},
        {"42/comment", 42.0, 42},
        {"99999999999", 99999999999.0, INT_MAX},
        {"-99999999999", -99999999999.0, INT_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        std::string h = header({card("KEY", c.value)});
        // No case expects -1, so a call that forgets to store its result is caught, also where 0
        // is expected.
        double real = -1;
        int integer = -1;
        EXPECT_EQ(parse_double(h.c_str(), &real, "KEY"), 0);
        EXPECT_EQ(real, c.real);
        EXPECT_EQ(parse_int(h.c_str(), &integer, "KEY"), 0);
        EXPECT_EQ(integer, c.integer);
    }
}

// Callers can preset a default, because a missing key returns 1 and leaves the variable alone.
TEST(HeaderKeyRead, MissingKeyLeavesValue)
{
    std::string h = header({card("CRVAL1", "1.0")});
    double real = -1;
    int integer = -1;
    EXPECT_EQ(parse_double(h.c_str(), &real, "NAXIS1"), 1);
    EXPECT_EQ(parse_int(h.c_str(), &integer, "NAXIS1"), 1);
    EXPECT_EQ(real, -1);
    EXPECT_EQ(integer, -1);
}

// Replacement: the whole header after the call, byte for byte.
TEST(HeaderKeyWrite, FixedFormatCards)
{
    std::string end = raw("END");
    {
        SCOPED_TRACE("real keeps comment");
        auto h = writable(header({card("CDELT1", "1.5", "pixel scale")}));
        double v = 0;
        ASSERT_EQ(parse_double(h.data(), &v, "CDELT1"), 0);
        EXPECT_EQ(v, 1.5);
        // Numbers are right-justified in 20 columns after "= ", reals with eight decimals, so 2.25
        // ends in column 30 and the comment stays where it was.
        ASSERT_EQ(replace_keyword(h.data(), 2.25, "CDELT1"), 0);
        EXPECT_EQ(std::string(h.data()), raw("CDELT1  =           2.25000000 / pixel scale") + end);
    }
    {
        SCOPED_TRACE("integer");
        auto h = writable(header({card("NAXIS1", "100", "width")}));
        ASSERT_EQ(replace_keyword_i(h.data(), -2048, "NAXIS1"), 0);
        EXPECT_EQ(std::string(h.data()), raw("NAXIS1  =                -2048 / width") + end);
    }
    {
        SCOPED_TRACE("text blanks the rest of the card");
        auto h = writable(header({card("OBJECT", "'M31'")}));
        // The function adds the quotes itself. The key part and 'NGC224' take 10 + 8 columns,
        // which leaves 62 blanks up to column 80.
        ASSERT_EQ(replace_keyword_c(h.data(), "NGC224", "OBJECT"), 0);
        EXPECT_EQ(std::string(h.data()), "OBJECT  = 'NGC224'" + std::string(62, ' ') + end);
    }
    {
        SCOPED_TRACE("short value blanks an old long value up to the comment");
        auto h = writable(header({raw("OBJECT  = 'A LONG NAME HERE' / name")}));
        ASSERT_EQ(replace_keyword_c(h.data(), "X", "OBJECT"), 0);
        // The old comment started in column 30.
        EXPECT_EQ(std::string(h.data()), raw("OBJECT  = 'X'" + std::string(16, ' ') + "/ name") + end);
    }
    {
        SCOPED_TRACE("no blank after = : value starts right after it");
        auto h = writable(header({raw("EQUINOX =2000.0")}));
        // The 20-column field begins in column 10 here, so the number ends in column 29 instead of
        // 30.
        ASSERT_EQ(replace_keyword_i(h.data(), 1950, "EQUINOX"), 0);
        EXPECT_EQ(std::string(h.data()), raw("EQUINOX =                1950") + end);
    }
}

// With no comment after the old value, the rest of the card is blanked, which removes "replaced".
// The blanking must end at column 80 of the card that holds the match, counted from the card's
// start and not from the key.
TEST(HeaderKeyWrite, MatchInsideACardStopsAtItsEnd)
{
    const std::string history = raw("HISTORY old CRVAL1  = 12.5 replaced");
    const std::string crval = card("CRVAL1", "10.0", "deg");
    auto h = writable(header({history, crval}));
    ASSERT_EQ(replace_keyword(h.data(), 1.0, "CRVAL1"), 0);
    // The earlier text is the one overwritten; the CRVAL1 card itself stays whole.
    EXPECT_EQ(std::string(h.data()), raw("HISTORY old CRVAL1  =           1.00000000") + crval + raw("END"));
}

TEST(HeaderKeyWrite, NeverPastTheTerminator)
{
    {
        SCOPED_TRACE("value that does not fit the text's end is refused");
        // The text is 26 characters long with "=" in column 21. A real would need columns 23 to
        // 42, so nothing is written.
        std::string text = "HISTORY old CRVAL1  = 12.5";
        auto h = writable(text);
        EXPECT_EQ(replace_keyword(h.data(), 1.0, "CRVAL1"), 1);
        EXPECT_EQ(std::string(h.data()), text);
    }
    {
        SCOPED_TRACE("short last card without END");
        // The text keeps its length of 15: 'X' is one character shorter than 'AB' and a blank
        // fills the gap.
        auto h = writable("OBJECT  = 'AB' ");
        ASSERT_EQ(replace_keyword_c(h.data(), "X", "OBJECT"), 0);
        EXPECT_EQ(std::string(h.data()), "OBJECT  = 'X'  ");
    }
    {
        SCOPED_TRACE("= as the last character");
        // Even an empty text needs two columns for its quotes, and none are left.
        auto h = writable("OBJECT  =");
        EXPECT_EQ(replace_keyword_c(h.data(), "", "OBJECT"), 1);
        EXPECT_EQ(std::string(h.data()), "OBJECT  =");
    }
}

TEST(HeaderKeyWrite, ValueWiderThanTheCardIsRefused)
{
    const std::string next = card("NEXT", "1");
    {
        SCOPED_TRACE("68-character text fills columns 11-80");
        auto h = writable(header({card("OBJECT", "'A'"), next}));
        // 68 characters and two quotes make exactly the 70 columns left after "= ", and the next
        // card must stay whole.
        std::string name(68, 'n');
        ASSERT_EQ(replace_keyword_c(h.data(), name.c_str(), "OBJECT"), 0);
        EXPECT_EQ(std::string(h.data()), "OBJECT  = '" + name + "'" + next + raw("END"));
    }
    // Lambdas without captures convert to this plain function pointer, so each case can call a
    // different replace function.
    struct Case {
        const char *name;
        int (*write)(char *);
    };
    // One more character than above makes 71 columns and is refused. The value 1e80 has 81 digits,
    // a point and eight decimals, 90 characters in all.
    const Case cases[] = {
        {"69-character text", [](char *h) { return replace_keyword_c(h, std::string(69, 'n').c_str(), "OBJECT"); }},
        {"very long text", [](char *h) { return replace_keyword_c(h, std::string(500, 'n').c_str(), "OBJECT"); }},
        {"real wider than 70 columns", [](char *h) { return replace_keyword(h, 1e80, "OBJECT"); }},
        {"missing key", [](char *h) { return replace_keyword(h, 1.0, "NAXIS1"); }},
        {"key longer than 8", [](char *h) { return replace_keyword_i(h, 1, "OBJECTNAME"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own header, and comparing all of it shows that neither OBJECT nor the
        // card behind it was partly overwritten.
        std::string before = header({card("OBJECT", "'A'"), next});
        auto h = writable(before);
        EXPECT_EQ(c.write(h.data()), 1);
        EXPECT_EQ(std::string(h.data()), before);
    }
}

}  // namespace
