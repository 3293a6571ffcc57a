/*
 * Checks that wcs_vorn_init prints a header of 80-byte cards and builds a coordinate record from
 * the same values. The helper build() runs it under output capture and returns both the text and
 * the owned record, while card() makes the expected lines. The tests cover headers with and
 * without a CD matrix, values too wide for their card, and a frame for which no record results.
 */
#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "wcs_vorn.h"

using flagstack_test::capture_stdout;

namespace {

// A card as it should stand: `head` (keyword, "= " and value) padded with blanks to column 79.
std::string card(const std::string &head)
{
    // Together with the line feed this makes exactly 80 bytes. The head may have at most 79
    // characters, since the subtraction is unsigned and would wrap to a huge length.
    return head + std::string(79 - head.size(), ' ') + "\n";
}

struct Built {
    std::string text;
    WcsOwner wcs;
};

// Only the arguments that the tests vary are parameters. A null cd selects increments and
// rotation; otherwise cd points to four values in the order CD1_1, CD1_2, CD2_1, CD2_2.
Built build(int naxis1, const char *ctype1, double crpix1, const double *cd)
{
    Built b;
    b.text = capture_stdout([&] {
        // The record is stored from inside the capture so that it outlives the lambda and can be
        // checked after output is restored.
        b.wcs.reset(wcs_vorn_init(naxis1, 3000, ctype1, "DEC--TAN", crpix1, 1500.5, 150.25, 2.5, cd, -0.0003,
                                  0.0003, 10.0, 2000, 0.0));
    });
    return b;
}

}  // namespace

TEST(WcsVornInit, CardsWithoutCdMatrix)
{
    Built b = build(4000, "RA---TAN", 2000.5, nullptr);
    std::string expected = card("NAXIS   =                    2") + card("NAXIS1  =                 4000") +
                           card("NAXIS2  =                 3000") + card("CRVAL1  =  150.250000000000000") +
                           card("CRVAL2  =    2.500000000000000") + card("CRPIX1  = 2000.500000000000000") +
                           card("CRPIX2  = 1500.500000000000000") + card("CDELT1  =   -0.000300000000000") +
                           card("CDELT2  =    0.000300000000000") + card("CROTA2  =   10.000000000000000") +
                           card("CTYPE1  = 'RA---TAN'") + card("CTYPE2  = 'DEC--TAN'") +
                           card("EPOCH   =    0.000000000000000") + card("EQUINOX =                 2000");
    EXPECT_EQ(b.text, expected);
    // Fourteen cards of 80 bytes, with no terminator or extra line feed counted.
    EXPECT_EQ(b.text.size(), 1120u);

    ASSERT_NE(b.wcs, nullptr);
    EXPECT_DOUBLE_EQ(b.wcs->xref, 150.25);
    EXPECT_DOUBLE_EQ(b.wcs->yref, 2.5);
    EXPECT_DOUBLE_EQ(b.wcs->xrefpix, 2000.5);
    EXPECT_DOUBLE_EQ(b.wcs->yrefpix, 1500.5);
    EXPECT_DOUBLE_EQ(b.wcs->xinc, -0.0003);
    EXPECT_DOUBLE_EQ(b.wcs->yinc, 0.0003);
    EXPECT_DOUBLE_EQ(b.wcs->rot, 10.0);
    EXPECT_DOUBLE_EQ(b.wcs->nxpix, 4000);
    EXPECT_DOUBLE_EQ(b.wcs->nypix, 3000);
    EXPECT_STREQ(b.wcs->ctype[0], "RA---TAN");
    EXPECT_STREQ(b.wcs->ctype[1], "DEC--TAN");
    // The library derives the CD matrix from increments and rotation.
    EXPECT_NE(b.wcs->cd[1], 0.0);
    // The first element is the x increment times the cosine of the rotation, and cos(10 degrees)
    // is 0.984807753.
    EXPECT_NEAR(b.wcs->cd[0], -0.0003 * 0.984807753, 1e-12);
}

// With a matrix, four CD cards take the place of CDELT1, CDELT2 and CROTA2, so the text grows by
// one card to 15 * 80 = 1200 bytes.
TEST(WcsVornInit, CardsWithCdMatrix)
{
    const double cd[4] = {-0.0002, 0.0001, 0.0001, 0.0002};
    Built b = build(4000, "RA---SIN", 2000.5, cd);
    std::string expected = card("NAXIS   =                    2") + card("NAXIS1  =                 4000") +
                           card("NAXIS2  =                 3000") + card("CRVAL1  =  150.250000000000000") +
                           card("CRVAL2  =    2.500000000000000") + card("CRPIX1  = 2000.500000000000000") +
                           card("CRPIX2  = 1500.500000000000000") + card("CD1_1   =   -0.000200000000000") +
                           card("CD1_2   =    0.000100000000000") + card("CD2_1   =    0.000100000000000") +
                           card("CD2_2   =    0.000200000000000") + card("CTYPE1  = 'RA---SIN'") +
                           card("CTYPE2  = 'DEC--TAN'") + card("EPOCH   =    0.000000000000000") +
                           card("EQUINOX =                 2000");
    EXPECT_EQ(b.text, expected);
    EXPECT_EQ(b.text.size(), 1200u);
    ASSERT_NE(b.wcs, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(b.wcs->cd[i], cd[i]) << i;
}

// A value wider than 20 characters keeps its slot: the next card starts at the
// following 80-byte boundary over the wide card's line feed, and both still reach the library.
TEST(WcsVornInit, WideValueKeepsCardSlots)
{
    Built b = build(4000, "RA---TAN", 12000.5, nullptr);
    EXPECT_EQ(b.text.size(), 1120u);
    // CRPIX1 is the sixth card, so it starts at byte 400. Its value has 21 characters, which
    // pushes the line feed from the slot's last byte to the first byte of the next slot, where
    // CRPIX2 overwrites it. The slot therefore ends in a blank.
    EXPECT_EQ(b.text.substr(5 * 80, 80), "CRPIX1  = 12000.500000000000000" + std::string(49, ' '));
    EXPECT_EQ(b.text.substr(6 * 80, 80), card("CRPIX2  = 1500.500000000000000"));
    ASSERT_NE(b.wcs, nullptr);
    EXPECT_DOUBLE_EQ(b.wcs->xrefpix, 12000.5);
    EXPECT_DOUBLE_EQ(b.wcs->yrefpix, 1500.5);
}

// A value of hundreds of characters stays inside the text.
TEST(WcsVornInit, HugeValueDoesNotOverrun)
{
    std::string text = capture_stdout([] {
        // In fixed notation 1e300 takes 301 digits before the point. As EPOCH, the card before the
        // last, it would run well past byte 1120 if it were not cut.
        WcsOwner wcs(wcs_vorn_init(100, 100, "RA---TAN", "DEC--TAN", 50, 50, 1e300, 2.0, nullptr, 0.001, 0.001,
                                   0.0, 2000, 1e300));
    });
    EXPECT_EQ(text.size(), 1120u);
    EXPECT_EQ(text.substr(13 * 80), card("EQUINOX =                 2000"));

    const std::string axis(100, 'A');
    text = capture_stdout([&] {
        WcsOwner wcs(wcs_vorn_init(100, 100, axis.c_str(), axis.c_str(), 50, 50, 150, 2, nullptr, 0.001, 0.001, 0,
                                   2000, 0.0));
    });
    EXPECT_EQ(text.size(), 1120u);
    // The keyword, equals sign and opening quote use 11 bytes, leaving room for 69 of the 100
    // letters. The closing quote is lost because the next card starts at its fixed place.
    EXPECT_EQ(text.substr(10 * 80, 80), "CTYPE1  = '" + axis.substr(0, 69));
}

// The cards are still printed for a frame of zero width, but the result is null, so callers must
// test it before use.
TEST(WcsVornInit, NoRecordForAnEmptyFrame)
{
    std::string text = capture_stdout([] {
        WcsOwner wcs(wcs_vorn_init(0, 100, "RA---TAN", "DEC--TAN", 50, 50, 150, 2, nullptr, 0.001, 0.001, 0, 2000,
                                   0.0));
        EXPECT_EQ(wcs, nullptr);
    });
    EXPECT_EQ(text.substr(80, 80), card("NAXIS1  =                    0"));
}
