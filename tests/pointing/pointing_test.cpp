/*
 * Checks how the pointing keywords of a header are overwritten, either by refined values stored in
 * the same header or by the shift of a moving object. Tests build a header from the shared cards,
 * run one function on a writable copy and compare the result code, the printed messages and
 * usually the whole header. A positive result means that needed keywords are missing and nothing
 * was changed. A negative one means that a replacement failed, while the others were still made.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headercards.h"
#include "pointing.h"

using header_test::card;
using header_test::header;
using header_test::raw;
using header_test::writable;

namespace {

// Runs `call` with standard output captured; returns what it printed.
template <typename F>
std::string printed(F call)
{
    // GoogleTest allows one capture at a time, so calls to printed() must not be nested.
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

const std::string crval1 = card("CRVAL1", "10.2", "RA at reference");
const std::string crval2 = card("CRVAL2", "20.0", "Dec at reference");
const std::string crota2 = card("CROTA2", "0.5");
const std::vector<std::string> cd = {card("CD1_1", "-0.001"), card("CD1_2", "0.0"), card("CD2_1", "0.0"),
                                     card("CD2_2", "0.001")};
// The refined values differ from the originals in every element, so an element that was not
// copied, or was copied to the wrong place, shows in the header.
const std::vector<std::string> refined_cd = {card("CD11RFND", "-0.0011"), card("CD12RFND", "0.0001"),
                                             card("CD21RFND", "0.0002"), card("CD22RFND", "0.0012")};
const std::string rarfnd = card("RARFND", "10.25");
const std::string decrfnd = card("DECRFND", "19.75");
const std::string ct2rfnd = card("CT2RFND", "0.75");

// Tests erase cards by position, so the order matters: indexes 0 to 2 are CRVAL1, CRVAL2 and
// CROTA2, 3 to 6 the CD matrix, 7 to 10 the refined matrix, 11 RARFND and 12 DECRFND.
std::vector<std::string> with_cd(bool with_decrfnd = true)
{
    std::vector<std::string> cards = {crval1, crval2, crota2};
    cards.insert(cards.end(), cd.begin(), cd.end());
    cards.insert(cards.end(), refined_cd.begin(), refined_cd.end());
    cards.push_back(rarfnd);
    if (with_decrfnd) cards.push_back(decrfnd);
    return cards;
}

TEST(RedefinePointing, WithCdMatrix)
{
    auto h = writable(header(with_cd()));
    int result = 1;
    // Nothing is printed on success even with the verbose flag set.
    EXPECT_EQ(printed([&] { result = redefine_pointing(h.data(), 1); }), "");
    EXPECT_EQ(result, 0);
    std::vector<std::string> expect = {raw("CRVAL1  =          10.25000000 / RA at reference"),
                                       raw("CRVAL2  =          19.75000000 / Dec at reference"),
                                       crota2,
                                       raw("CD1_1   =          -0.00110000"),
                                       raw("CD1_2   =           0.00010000"),
                                       raw("CD2_1   =           0.00020000"),
                                       raw("CD2_2   =           0.00120000")};
    // The refined cards stay in the header as they were, and so does CROTA2, because a complete CD
    // matrix already carries the rotation.
    expect.insert(expect.end(), refined_cd.begin(), refined_cd.end());
    expect.push_back(rarfnd);
    expect.push_back(decrfnd);
    EXPECT_EQ(std::string(h.data()), header(expect));
}

TEST(RedefinePointing, WithoutCdMatrixReplacesRotation)
{
    // CD2_2 missing: no CD matrix, so CT2RFND is needed and CROTA2 replaced; CD1_1 stays.
    std::vector<std::string> cards = {crval1, crval2, crota2, cd[0], cd[1], cd[2], rarfnd, decrfnd, ct2rfnd};
    auto h = writable(header(cards));
    EXPECT_EQ(redefine_pointing(h.data(), 0), 0);
    cards[0] = raw("CRVAL1  =          10.25000000 / RA at reference");
    cards[1] = raw("CRVAL2  =          19.75000000 / Dec at reference");
    cards[2] = raw("CROTA2  =           0.75000000");
    EXPECT_EQ(std::string(h.data()), header(cards));
}

// Missing refined keywords: the mask, the verbose messages, and an untouched header.
TEST(RedefinePointing, MissingKeywordsChangeNothing)
{
    // The result adds up one bit for each missing keyword: RARFND, DECRFND and CT2RFND give 1 + 2
    // + 4 = 7, CD12RFND and CD22RFND give 2 + 8 = 10. The two groups share bits, so a result of 1
    // can mean RARFND or CD11RFND, and the messages tell which.
    struct Case {
        const char *name;
        std::vector<std::string> cards;
        int result;
        const char *messages;
    };
    std::vector<std::string> no_cd12_cd22 = with_cd();
    // The higher position goes first; erasing CD12RFND before it would move CD22RFND down by one.
    no_cd12_cd22.erase(no_cd12_cd22.begin() + 7 + 3);  // CD22RFND
    no_cd12_cd22.erase(no_cd12_cd22.begin() + 7 + 1);  // CD12RFND
    std::vector<std::string> no_cd11 = with_cd();
    no_cd11.erase(no_cd11.begin() + 7);
    const Case cases[] = {
        {"no DECRFND", with_cd(false), 2, "redefine_pointing(): couldn't find \"DECRFND\" keyword \n"},
        {"no CD11RFND", no_cd11, 1, "redefine_pointing(): couldn't find \"CD11RFND\" keyword\n"},
        {"no CD12RFND and CD22RFND", no_cd12_cd22, 10,
         "redefine_pointing(): couldn't find \"CD12RFND\" keyword \n"
         "redefine_pointing(): couldn't find \"CD22RFND\" keyword \n"},
        {"no RARFND, DECRFND, CT2RFND without CD matrix", {crval1, crval2, crota2}, 7,
         "redefine_pointing(): couldn't find \"RARFND\" keyword\n"
         "redefine_pointing(): couldn't find \"DECRFND\" keyword \n"
         "redefine_pointing(): couldn't find \"CT2RFND\" keyword \n"},
        {"CT2RFND not needed with a CD matrix", {crval1, crval2, cd[0], cd[1], cd[2], cd[3], refined_cd[0],
                                                 refined_cd[1], refined_cd[2], refined_cd[3], decrfnd},
         1, "redefine_pointing(): couldn't find \"RARFND\" keyword\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = header(c.cards);
        // The verbose flag may change the messages but neither the result nor the header, so both
        // settings run on a fresh copy.
        for (int verbose : {1, 0}) {
            auto h = writable(before);
            int result = 0;
            // The lambda stores the result while the output is captured, so it has to be checked
            // in a later statement.
            EXPECT_EQ(printed([&] { result = redefine_pointing(h.data(), verbose); }), verbose ? c.messages : "");
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(std::string(h.data()), before);
        }
    }
}

// The failed keyword's bit is returned with a minus sign, 4 for CROTA2. Replacements are not
// undone, so after a negative result the header holds a mix of new and old values.
TEST(RedefinePointing, FailedReplacementIsNegative)
{
    // No CD matrix and no CROTA2: CRVAL1 and CRVAL2 are still replaced.
    auto h = writable(header({crval1, crval2, rarfnd, decrfnd, ct2rfnd}));
    int result = 0;
    EXPECT_EQ(printed([&] { result = redefine_pointing(h.data(), 1); }),
              "redefine_pointing(): couldn't replace \"CROTA2\" keyword \n");
    EXPECT_EQ(result, -4);
    EXPECT_EQ(std::string(h.data()), header({raw("CRVAL1  =          10.25000000 / RA at reference"),
                                             raw("CRVAL2  =          19.75000000 / Dec at reference"), rarfnd,
                                             decrfnd, ct2rfnd}));
}

// With eight decimals 1e80 takes 90 characters. Only the bit for CRVAL1 is reported, as -1, and
// its card keeps the old value.
TEST(RedefinePointing, ReplacementTooWideForItsCard)
{
    // A refined value too wide for 70 columns is refused, and the others still made.
    std::vector<std::string> cards = {crval1, crval2, crota2, card("RARFND", "1e80"), decrfnd, ct2rfnd};
    auto h = writable(header(cards));
    int result = 0;
    EXPECT_EQ(printed([&] { result = redefine_pointing(h.data(), 1); }),
              "redefine_pointing(): couldn't replace \"CRVAL1\" keyword \n");
    EXPECT_EQ(result, -1);
    cards[1] = raw("CRVAL2  =          19.75000000 / Dec at reference");
    cards[2] = raw("CROTA2  =           0.75000000");
    EXPECT_EQ(std::string(h.data()), header(cards));
}

// Each reference value moves by the given position minus the one in the header: 10.2 + (10.0 -
// 10.5) = 9.7 and 20.0 + (-5.0 + 4.5) = 19.5. The reference cards themselves are not updated.
TEST(MovingObjectPointing, ShiftsReference)
{
    auto h = writable(
        header({crval1, crval2, card("RA_REF", "10.5"), card("DEC_REF", "-4.5"), card("OBJECT", "'comet'")}));
    EXPECT_EQ(moving_object_pointing_replacement(h.data(), 10.0, -5.0, 1), 0);
    EXPECT_EQ(std::string(h.data()),
              header({raw("CRVAL1  =           9.70000000 / RA at reference"),
                      raw("CRVAL2  =          19.50000000 / Dec at reference"), card("RA_REF", "10.5"),
                      card("DEC_REF", "-4.5"), card("OBJECT", "'comet'")}));
}

// The result is not brought back into the range 0 to 360: 0.5 + (0.25 - 359.5) = -358.75 is stored
// as it is.
TEST(MovingObjectPointing, NoWrapAtZero)
{
    auto h = writable(header({card("CRVAL1", "0.5"), crval2, card("RA_REF", "359.5"), card("DEC_REF", "0")}));
    EXPECT_EQ(moving_object_pointing_replacement(h.data(), 0.25, 0.0, 0), 0);
    double v = 0;
    ASSERT_EQ(parse_double(h.data(), &v, "CRVAL1"), 0);
    EXPECT_DOUBLE_EQ(v, -358.75);
}

// CRVAL1 counts 1 and DEC_REF counts 8, together 9. The messages pad the keyword to eight columns
// on the left and begin with the name redefine_pointing(), so the expected texts must keep both.
TEST(MovingObjectPointing, MissingKeywords)
{
    const std::string before = header({crval2, card("RA_REF", "10.5")});
    auto h = writable(before);
    int result = 0;
    EXPECT_EQ(printed([&] { result = moving_object_pointing_replacement(h.data(), 1.0, 2.0, 1); }),
              "redefine_pointing(): couldn't find \"  CRVAL1\" keyword\n"
              "redefine_pointing(): couldn't find \" DEC_REF\" keyword \n");
    EXPECT_EQ(result, 9);
    EXPECT_EQ(std::string(h.data()), before);
}

// RA_MOVING is a global pointer to the keyword's name. With OBJRA in its place the shift is 10.0 -
// 11.0, which takes CRVAL1 from 10.2 to 9.2.
TEST(MovingObjectPointing, KeywordNamesAreReadAtEveryCall)
{
    const char *saved = RA_MOVING;
    RA_MOVING = "OBJRA";
    auto h = writable(header({crval1, crval2, card("OBJRA", "11.0"), card("DEC_REF", "20.0")}));
    int result = moving_object_pointing_replacement(h.data(), 10.0, 20.0, 0);
    // The old name is put back before any check, since a failing ASSERT leaves the test at once
    // and later tests would then look for OBJRA.
    RA_MOVING = saved;
    EXPECT_EQ(result, 0);
    double v = 0;
    ASSERT_EQ(parse_double(h.data(), &v, "CRVAL1"), 0);
    EXPECT_DOUBLE_EQ(v, 9.2);
}

}  // namespace
