/*
 * Runs the SIP coefficient readers over header text and over FITS files, and checks the result
 * code, the printed message and which parts of a DistCoeff were written. A record starts out
 * filled with the markers of marked(); after the read, expect_sip_cards_read() checks a full read
 * of the standard cards, and untouched() a refusal that stored nothing. The text tests build
 * cards, vary them with with() and without(), and pass the joined string to a reader. The file
 * tests write a small image first; the open file reaches the reader through the global
 * ffp_FITS_In, which openfitsfile sets and closefitsfile clears.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "distort.h"
#include "fitsfixture.h"
#include "headercards.h"
#include "testsupport.h"

using header_test::card;
using header_test::header;
using header_test::raw;

namespace {

// Returns what the call writes to standard output. The call's own result has to leave through a
// variable the lambda captures by reference. GoogleTest allows one stdout capture at a time, so
// calls of printed() must not be nested.
template <typename F>
std::string printed(F call)
{
    testing::internal::CaptureStdout();
    call();
    return testing::internal::GetCapturedStdout();
}

// Every element and order set to a marker, so what a reader left alone shows.
DistCoeff marked()
{
    DistCoeff c;
    // -7 is used and not -1, because a header may hold -1 as an order; a stored -1 can then be
    // told from an order never written.
    c.A_ORDER = c.B_ORDER = c.AP_ORDER = c.BP_ORDER = -7;
    for (auto *m : {&c.A, &c.B, &c.AP, &c.BP})
        for (auto &row : *m)
            for (double &e : row) e = 99;
    c.crpix1 = c.crpix2 = -99;
    // Set so that copying the record reads no indeterminate value; untouched() does not compare
    // these two.
    c.a_dmax = c.b_dmax = 0;
    return c;
}

// True if the record still equals marked() in its orders, coefficients and reference pixel. The
// markers are small whole numbers, which a double holds exactly, so plain comparison is enough.
bool untouched(const DistCoeff &c)
{
    const DistCoeff m = marked();
    if (c.A_ORDER != m.A_ORDER || c.B_ORDER != m.B_ORDER || c.AP_ORDER != m.AP_ORDER || c.BP_ORDER != m.BP_ORDER)
        return false;
    // Orders run up to 9, so each array has indices 0 to 9 in both directions.
    for (int p = 0; p < 10; ++p)
        for (int q = 0; q < 10; ++q)
            if (c.A[p][q] != 99 || c.B[p][q] != 99 || c.AP[p][q] != 99 || c.BP[p][q] != 99) return false;
    return c.crpix1 == -99 && c.crpix2 == -99;
}

// A SIP header: A of order 2 with three terms, B of order 1, AP of order 0, BP of order -1.
std::vector<std::string> sip_cards(const std::string &ctype = "'RA---TAN-SIP'")
{
    // Text values carry their own quotes. BP_0_0 is present although BP_ORDER is -1, so a reader
    // that ignored the order would store 8.0 where the marker is expected.
    return {card("SIMPLE", "T"),         card("CTYPE1", ctype),         card("CTYPE2", "'DEC--TAN-SIP'"),
            card("A_ORDER", "2"),        card("A_0_2", "1.5E-06"),      card("A_1_1", "-2.5E-06"),
            card("A_2_0", "3.25E-06"),   card("B_ORDER", "1"),          card("B_1_0", "0.5"),
            card("B_0_1", "-0.25"),      card("AP_ORDER", "0"),         card("AP_0_0", "4.0"),
            card("BP_ORDER", "-1"),      card("BP_0_0", "8.0"),         card("CRPIX1", "512.5"),
            card("CRPIX2", "256.25")};
}

// Expected record after a full read of sip_cards() or sip_file_cards() into marked(). For an order
// n >= 0 the reader zeroes the block of n + 1 by n + 1 elements and then stores the terms it finds
// with p + q <= n. An element thus ends as a card's value, as 0 (in the block, no card) or as 99
// (outside the block).
void expect_sip_cards_read(const DistCoeff &c)
{
    EXPECT_EQ(c.A_ORDER, 2);
    // Order 2 gives a 3 x 3 block: three elements come from cards, the other six must be 0.
    const double a[3][3] = {{0, 0, 1.5e-6}, {0, -2.5e-6, 0}, {3.25e-6, 0, 0}};
    for (int p = 0; p < 3; ++p)
        for (int q = 0; q < 3; ++q) EXPECT_EQ(c.A[p][q], a[p][q]) << p << q;
    EXPECT_EQ(c.A[3][0], 99);  // outside the block: kept
    EXPECT_EQ(c.A[0][3], 99);
    EXPECT_EQ(c.B_ORDER, 1);
    EXPECT_EQ(c.B[1][0], 0.5);
    EXPECT_EQ(c.B[0][1], -0.25);
    EXPECT_EQ(c.B[0][0], 0);
    EXPECT_EQ(c.B[1][1], 0);  // in the block, p + q above the order: zeroed, not read
    EXPECT_EQ(c.B[2][0], 99);
    EXPECT_EQ(c.AP_ORDER, 0);
    EXPECT_EQ(c.AP[0][0], 4.0);
    EXPECT_EQ(c.AP[0][1], 99);
    EXPECT_EQ(c.BP_ORDER, -1);
    EXPECT_EQ(c.BP[0][0], 99);  // negative order: nothing zeroed or read
    EXPECT_EQ(c.crpix1, 512.5);
    EXPECT_EQ(c.crpix2, 256.25);
}

// Drops the cards of one keyword. The key is padded to the full 8-column keyword field, so a name
// that only begins with the key, such as A_1_1 for A_1, is kept.
std::vector<std::string> without(std::vector<std::string> cards, const std::string &key)
{
    std::vector<std::string> kept;
    std::string k = key;
    k.resize(8, ' ');
    for (auto &c : cards)
        if (c.compare(0, 8, k) != 0) kept.push_back(c);
    return kept;
}

// Replaces the value of a keyword and keeps the card's place in the header. A key that is not in
// the list leaves the list unchanged; no card is added.
std::vector<std::string> with(std::vector<std::string> cards, const std::string &key, const std::string &value)
{
    std::string k = key;
    k.resize(8, ' ');
    for (auto &c : cards)
        if (c.compare(0, 8, k) == 0) c = card(key, value);
    return cards;
}

TEST(SipHeaderReader, ReadsPolynomials)
{
    std::string h = header(sip_cards());
    DistCoeff c = marked();
    // Starts at a value other than the expected 1, so the result must come from the call.
    int result = 0;
    EXPECT_EQ(printed([&] { result = initdata_byheader(h.c_str(), &c); }), "");
    EXPECT_EQ(result, 1);
    expect_sip_cards_read(c);
}

// With no END card the string's terminator is the only end of the header; the last card, CRPIX2,
// must still be found.
TEST(SipHeaderReader, WithoutEndCard)
{
    std::string h = header(sip_cards(), false);
    DistCoeff c = marked();
    EXPECT_EQ(initdata_byheader(h.c_str(), &c), 1);
    expect_sip_cards_read(c);
}

// CTYPE1 is judged before anything is stored, so the record stays untouched in each of these
// cases, for result 0 as well as for -1.
TEST(SipHeaderReader, FirstAxisType)
{
    struct Case {
        const char *name;
        std::vector<std::string> cards;
        int result;
        const char *message;
    };
    // Only a missing keyword prints a message; an unsuitable type is refused silently. The
    // blank-filled ANGLE has eight characters between its quotes, like RA---TAN, but gives -1, so
    // length alone does not lead to 0.
    const Case cases[] = {
        {"plain 8-character type", with(sip_cards(), "CTYPE1", "'RA---TAN'"), 0, ""},
        {"other suffix", with(sip_cards(), "CTYPE1", "'RA---TAN-TPV'"), -1, ""},
        {"short type", with(sip_cards(), "CTYPE1", "'RA--TAN'"), -1, ""},
        {"unquoted", with(sip_cards(), "CTYPE1", "RA---TAN-SIP"), -1, ""},
        {"ANGLE", with(sip_cards(), "CTYPE1", "'ANGLE   '"), -1, ""},
        {"missing", without(sip_cards(), "CTYPE1"), -1, "Error reading keyword [CTYPE1]\n"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        std::string h = header(t.cards);
        DistCoeff c = marked();
        // 0 and -1 are both expected results here, so the start value is neither.
        int result = 9;
        EXPECT_EQ(printed([&] { result = initdata_byheader(h.c_str(), &c); }), t.message);
        EXPECT_EQ(result, t.result);
        EXPECT_TRUE(untouched(c));
    }
}

TEST(SipHeaderReader, MissingOrderTakesThePreviousOne)
{
    // A_ORDER is raised to 3 to differ from the usual B_ORDER of 1. The B_3_0 card added below is
    // read only if B really takes over the 3.
    std::vector<std::string> cards = without(with(sip_cards(), "A_ORDER", "3"), "B_ORDER");
    cards.push_back(card("B_3_0", "7.0"));
    std::string h = header(cards);
    DistCoeff c = marked();
    int result = 0;
    EXPECT_EQ(printed([&] { result = initdata_byheader(h.c_str(), &c); }), "Error reading keyword [B_ORDER]\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c.A_ORDER, 3);
    EXPECT_EQ(c.B_ORDER, 3);
    EXPECT_EQ(c.B[3][0], 7.0);
    EXPECT_EQ(c.B[1][0], 0.5);
    EXPECT_EQ(c.B[3][3], 0);  // the whole 4 x 4 block is zeroed
}

// A is the first polynomial, so there is no earlier order to take over and 0 is used. The block is
// then the single element A[0][0], and the A_0_2 card is passed over.
TEST(SipHeaderReader, FirstOrderMissingIsZero)
{
    std::string h = header(without(sip_cards(), "A_ORDER"));
    DistCoeff c = marked();
    int result = 0;
    EXPECT_EQ(printed([&] { result = initdata_byheader(h.c_str(), &c); }), "Error reading keyword [A_ORDER]\n");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c.A_ORDER, 0);
    EXPECT_EQ(c.A[0][0], 0);
    EXPECT_EQ(c.A[0][2], 99);
}

TEST(SipHeaderReader, ReferencePixelMissing)
{
    struct Case {
        const char *key;
        const char *message;
        double crpix1;
    };
    // CRPIX1 is read first. Without it the read ends there and both values keep their marker;
    // without CRPIX2, crpix1 already holds 512.5.
    const Case cases[] = {{"CRPIX1", "Error reading CRPIX1\n", -99}, {"CRPIX2", "Error reading CRPIX2\n", 512.5}};
    for (const Case &t : cases) {
        SCOPED_TRACE(t.key);
        std::string h = header(without(sip_cards(), t.key));
        DistCoeff c = marked();
        int result = 0;
        EXPECT_EQ(printed([&] { result = initdata_byheader(h.c_str(), &c); }), t.message);
        EXPECT_EQ(result, -1);
        // Orders and coefficients are stored before the reference pixel is read.
        EXPECT_EQ(c.A[1][1], -2.5e-6);
        EXPECT_EQ(c.BP_ORDER, -1);
        EXPECT_EQ(c.crpix1, t.crpix1);
        EXPECT_EQ(c.crpix2, -99);
    }
}

TEST(SipHeaderReader, UnreadableValues)
{
    // An order that is no number reads as 0; a coefficient that is no number as 0.
    std::string h = header(with(with(sip_cards(), "B_ORDER", "'one'"), "A_1_1", "'x'"));
    DistCoeff c = marked();
    int result = 0;
    // The keywords are present, so nothing is printed, unlike for a missing order.
    EXPECT_EQ(printed([&] { result = initdata_byheader(h.c_str(), &c); }), "");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(c.A[1][1], 0);
    EXPECT_EQ(c.B_ORDER, 0);
    EXPECT_EQ(c.B[0][0], 0);
    // B_1_0 has a card with 0.5, but at order 0 the block is 1 x 1 and this element lies outside
    // it.
    EXPECT_EQ(c.B[1][0], 99);
}

TEST(SipHeaderReader, OrderAboveNineIsRefused)
{
    std::vector<std::string> cards = with(sip_cards(), "B_ORDER", "10");
    // Adds the eleven terms from B_0_10 to B_10_0, whose p + q is 10. A reader that accepted the
    // order would have values for index 10, one past the arrays' last.
    for (int p = 0; p <= 10; ++p) cards.push_back(card("B_" + std::to_string(p) + "_" + std::to_string(10 - p), "1"));
    std::string h = header(cards);
    DistCoeff c = marked();
    int result = 0;
    EXPECT_EQ(printed([&] { result = initdata_byheader(h.c_str(), &c); }),
              "Error: order 10 of keyword [B_ORDER] is above 9\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(c.A[2][0], 3.25e-6);  // A came first and is stored
    EXPECT_EQ(c.B_ORDER, -7);       // nothing of B
    EXPECT_EQ(c.B[0][0], 99);
    // The refusal ends the whole read, so the polynomials after B keep their markers too.
    EXPECT_EQ(c.AP_ORDER, -7);
}

// 9 is the highest order accepted; A_9_0 and A_0_9 land in the last row and the last column.
TEST(SipHeaderReader, OrderNineFillsTheArrays)
{
    // The other three orders are given as -1 because a missing one would take over the 9 from A.
    std::vector<std::string> cards = {card("CTYPE1", "'RA---TAN-SIP'"), card("A_ORDER", "9"), card("A_9_0", "2"),
                                      card("A_0_9", "3"), card("B_ORDER", "-1"), card("AP_ORDER", "-1"),
                                      card("BP_ORDER", "-1"), card("CRPIX1", "0"), card("CRPIX2", "0")};
    std::string h = header(cards);
    DistCoeff c = marked();
    ASSERT_EQ(initdata_byheader(h.c_str(), &c), 1);
    EXPECT_EQ(c.A[9][0], 2);
    EXPECT_EQ(c.A[0][9], 3);
    EXPECT_EQ(c.A[9][9], 0);
    double x = 0, y = 0;
    undistort(1, 1, c, &x, &y);  // U = V = 1: 1 + 2 + 3
    EXPECT_EQ(x, 6);
    // B_ORDER is -1, so no term is added to y.
    EXPECT_EQ(y, 1);
}

// The SED reader takes the blank-filled ANGLE type and refuses the SIP type that initdata_byheader
// accepts. After the type check it must store the same values, hence the shared expectation.
TEST(SipHeaderReaderAngle, FirstAxisType)
{
    struct Case {
        const char *name;
        const char *ctype;
        int result;
    };
    const Case cases[] = {
        {"blank-filled ANGLE", "'ANGLE   '", 1},
        {"ANGLE without blanks", "'ANGLE'", -1},
        {"SIP type", "'RA---TAN-SIP'", -1},
        {"longer word", "'ANGLEX  '", -1},
        {"empty text", "''", -1},
    };
    for (const Case &t : cases) {
        // Names the case in a failure message, since the checks below are the same lines for each
        // case.
        SCOPED_TRACE(t.name);
        std::string h = header(with(sip_cards(), "CTYPE1", t.ctype));
        DistCoeff c = marked();
        EXPECT_EQ(initdata_byheader_SED(h.c_str(), &c), t.result);
        if (t.result == 1)
            expect_sip_cards_read(c);
        else
            EXPECT_TRUE(untouched(c));
    }
    std::string h = header(without(sip_cards(), "CTYPE1"));
    DistCoeff c = marked();
    int result = 0;
    EXPECT_EQ(printed([&] { result = initdata_byheader_SED(h.c_str(), &c); }), "Error reading keyword [CTYPE1]\n");
    EXPECT_EQ(result, -1);
    // Value text that ends at the header's end, with nothing after the quote.
    EXPECT_EQ(initdata_byheader_SED("CTYPE1  = '", &c), -1);
}

// FITS files written with CFITSIO, read through openfitsfile / initdata_byfile / closefitsfile.
using tessel_test::Card;
using tessel_test::int_card;
using tessel_test::real_card;
using tessel_test::text_card;

// The same keywords and values as sip_cards(), so that one expectation serves both sources. Texts
// are given without quotes here, as CFITSIO adds them when it writes the card.
std::vector<Card> sip_file_cards()
{
    return {text_card("CTYPE1", "RA---TAN-SIP"), text_card("CTYPE2", "DEC--TAN-SIP"), int_card("A_ORDER", 2),
            real_card("A_0_2", 1.5e-6),          real_card("A_1_1", -2.5e-6),         real_card("A_2_0", 3.25e-6),
            int_card("B_ORDER", 1),              real_card("B_1_0", 0.5),             real_card("B_0_1", -0.25),
            int_card("AP_ORDER", 0),             real_card("AP_0_0", 4.0),            int_card("BP_ORDER", -1),
            real_card("BP_0_0", 8.0),            real_card("CRPIX1", 512.5),          real_card("CRPIX2", 256.25)};
}

// Removing a card is needed to test a missing keyword. To change a value it is enough to append a
// card with the same key, because write_i16_image updates the keyword already written.
std::vector<Card> file_without(std::vector<Card> cards, const std::string &key)
{
    std::vector<Card> kept;
    for (auto &c : cards)
        if (c.key != key) kept.push_back(c);
    return kept;
}

struct FileRead {
    // What initdata_byfile returned, or -100 if the file could not be opened, a value the tests
    // never expect.
    int result;
    std::string out;
    DistCoeff coeff;
};

// Writes the cards into a new file, then opens, reads and closes it under one capture, so an empty
// text in out also shows that opening and closing printed nothing. The four zero pixels only make
// the file a valid image.
FileRead read_file_coeff(const std::vector<Card> &cards)
{
    tessel_test::ScratchDir dir;
    std::string path = dir.file("sip.fits");
    tessel_test::write_i16_image(path, 2, 2, {0, 0, 0, 0}, cards);
    FileRead r{0, "", marked()};
    r.out = printed([&] {
        if (openfitsfile(path.c_str()) != 0) {
            r.result = -100;
            // Leaves the lambda only; the captured message and the -100 still reach the caller.
            return;
        }
        r.result = initdata_byfile(ffp_FITS_In, &r.coeff);
        closefitsfile();
    });
    return r;
}

TEST(SipFileReader, ReadsPolynomials)
{
    FileRead r = read_file_coeff(sip_file_cards());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.result, 1);
    expect_sip_cards_read(r.coeff);
    // Closing must reset the global, or it would point to a file that is no longer open.
    EXPECT_EQ(ffp_FITS_In, nullptr);
}

TEST(SipFileReader, FirstAxisType)
{
    struct Case {
        const char *name;
        std::vector<Card> cards;
        int result;
        const char *message;
    };
    std::vector<Card> plain = file_without(sip_file_cards(), "CTYPE1");
    // Put back at the front, so CTYPE1 stays the first of the added keywords.
    plain.insert(plain.begin(), text_card("CTYPE1", "RA---TAN"));
    std::vector<Card> angle = file_without(sip_file_cards(), "CTYPE1");
    angle.insert(angle.begin(), text_card("CTYPE1", "ANGLE"));
    std::vector<Card> tpv = file_without(sip_file_cards(), "CTYPE1");
    tpv.insert(tpv.begin(), text_card("CTYPE1", "RA---TAN-TPV"));
    const Case cases[] = {
        {"plain 8-character type", plain, 0, ""},
        {"short type", angle, -1, ""},
        {"other suffix", tpv, -1, ""},
        {"missing", file_without(sip_file_cards(), "CTYPE1"), -1, "Error reading keyword [CTYPE1]\n"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        FileRead r = read_file_coeff(t.cards);
        EXPECT_EQ(r.out, t.message);
        EXPECT_EQ(r.result, t.result);
        EXPECT_TRUE(untouched(r.coeff));
    }
}

TEST(SipFileReader, MissingOrderSkipsFirstCoefficient)
{
    std::vector<Card> cards = file_without(sip_file_cards(), "B_ORDER");
    cards.push_back(int_card("A_ORDER", 3));  // updates the existing card
    cards.push_back(real_card("B_0_0", 6.0));
    cards.push_back(real_card("B_3_0", 7.0));
    FileRead r = read_file_coeff(cards);
    EXPECT_EQ(r.out, "Error reading keyword [B_ORDER]\n");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.coeff.B_ORDER, 3);
    // The failed order read leaves the status set, so B_0_0's read does nothing.
    EXPECT_EQ(r.coeff.B[0][0], 0);
    // Only the first read is lost: B_1_0 and B_3_0 are read normally again.
    EXPECT_EQ(r.coeff.B[1][0], 0.5);
    EXPECT_EQ(r.coeff.B[3][0], 7.0);
}

TEST(SipFileReader, MissingOrderAfterNegativeOneStopsAtItsPolynomial)
{
    // A_ORDER -1, B_ORDER missing: B takes -1 and reads no coefficient; the keywords
    // after it are still read.
    std::vector<Card> cards = {text_card("CTYPE1", "RA---TAN-SIP"), int_card("A_ORDER", -1),
                               int_card("AP_ORDER", 1),             real_card("AP_0_0", 0.5),
                               real_card("AP_1_0", 0.25),           int_card("BP_ORDER", 0),
                               real_card("BP_0_0", 2.0),            real_card("CRPIX1", 5.0),
                               real_card("CRPIX2", 6.0)};
    FileRead r = read_file_coeff(cards);
    EXPECT_EQ(r.out, "Error reading keyword [B_ORDER]\n");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.coeff.A_ORDER, -1);
    EXPECT_EQ(r.coeff.B_ORDER, -1);
    EXPECT_EQ(r.coeff.B[0][0], 99);
    // CFITSIO calls do nothing while the status is set. Had the failure of B_ORDER lasted until
    // here, AP_ORDER would not have been read as 1.
    EXPECT_EQ(r.coeff.AP_ORDER, 1);
    EXPECT_EQ(r.coeff.AP[0][0], 0.5);
    EXPECT_EQ(r.coeff.AP[1][0], 0.25);
    EXPECT_EQ(r.coeff.BP_ORDER, 0);
    EXPECT_EQ(r.coeff.BP[0][0], 2.0);
    EXPECT_EQ(r.coeff.crpix1, 5.0);
    EXPECT_EQ(r.coeff.crpix2, 6.0);
    // At (7, 5): U = 2, so u = 7 + 0.5 + 0.25 * 2 = 8, v = 5 + 2 = 7.
    double u = 0, v = 0;
    distort(7, 5, r.coeff, &u, &v);
    EXPECT_EQ(u, 8);
    EXPECT_EQ(v, 7);
}

// Differs from the text reader, which prints a message and returns -1: here the read still
// succeeds and crpix2 keeps what the record held before.
TEST(SipFileReader, ReferencePixelUnchecked)
{
    FileRead r = read_file_coeff(file_without(sip_file_cards(), "CRPIX2"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.coeff.crpix1, 512.5);
    EXPECT_EQ(r.coeff.crpix2, -99);
}

// Differs from the text reader, where such an order silently becomes 0. Here the failed read
// counts like a missing keyword: a message, and the order of A, 2, is taken over. The coefficient
// fails without a message and keeps the 0 of its block.
TEST(SipFileReader, UnreadableValues)
{
    std::vector<Card> cards = sip_file_cards();
    cards.push_back(text_card("A_1_1", "x"));
    cards.push_back(text_card("B_ORDER", "one"));
    FileRead r = read_file_coeff(cards);
    EXPECT_EQ(r.out, "Error reading keyword [B_ORDER]\n");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.coeff.A[1][1], 0);
    EXPECT_EQ(r.coeff.B_ORDER, 2);  // the order read before
}

TEST(SipFileReader, OrderAboveNineIsRefused)
{
    std::vector<Card> cards = sip_file_cards();
    cards.push_back(int_card("AP_ORDER", 12));
    FileRead r = read_file_coeff(cards);
    EXPECT_EQ(r.out, "Error: order 12 of keyword [AP_ORDER] is above 9\n");
    EXPECT_EQ(r.result, -1);
    // A and B come before AP and are already stored when order 12 is refused.
    EXPECT_EQ(r.coeff.B_ORDER, 1);
    EXPECT_EQ(r.coeff.AP_ORDER, -7);
    EXPECT_EQ(r.coeff.AP[0][0], 99);
}

TEST(SipFileReader, OpenAndCloseFailures)
{
    tessel_test::ScratchDir dir;
    std::string missing = dir.file("none.fits");
    int result = 0;
    EXPECT_EQ(printed([&] { result = openfitsfile(missing.c_str()); }), "Error openning file " + missing + "\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ffp_FITS_In, nullptr);

    // This file exists but has no FITS header, so the open itself must fail, with the same message
    // as for a missing file.
    tessel_test::write_file(dir.file("text.fits"), "not a FITS file\n");
    EXPECT_EQ(printed([&] { result = openfitsfile(dir.file("text.fits").c_str()); }),
              "Error openning file " + dir.file("text.fits") + "\n");
    EXPECT_EQ(result, -1);

    // No file is open after the two failed opens; closing must report that and return.
    EXPECT_EQ(printed([] { closefitsfile(); }), "Error closing file\n");
    DistCoeff c = marked();
    EXPECT_EQ(printed([&] { result = initdata_byfile(nullptr, &c); }), "Error reading keyword [CTYPE1]\n");
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(untouched(c));
}

// CFITSIO's extended file names give brackets and parentheses a meaning: [0] selects an HDU,
// (copy.fits) asks for a copy, and a missing name may be found as a compressed .gz file. These
// cases require that openfitsfile takes the name as it stands.
TEST(SipFileReader, OpensTheFileByItsLiteralName)
{
    struct Case {
        const char *name;
        std::string file;  // the name a SIP file is written under, or none
        std::string open;  // the name opened
        int result;        // of openfitsfile
    } cases[] = {
        {"a plain name", "sip.fits", "sip.fits", 0},
        {"a name with brackets", "lit.fits[0]", "lit.fits[0]", 0},
        {"a name with parentheses", "lit.fits(x)", "lit.fits(x)", 0},
        {"an extension behind a name", "sip.fits", "sip.fits[0]", -1},
        {"a copy behind a name", "sip.fits", "sip.fits(copy.fits)", -1},
        {"a compressed copy beside a name", "sip.fits.gz", "sip.fits", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case: the last one expects sip.fits to be absent, while the first
        // one writes it.
        tessel_test::ScratchDir dir;
        tessel_test::write_i16_image(dir.file("template.fits"), 2, 2, {0, 0, 0, 0}, sip_file_cards());
        // Written by copying bytes, since the fixture's writer reads names as the library's syntax.
        tessel_test::write_file(dir.file(c.file), tessel_test::read_file(dir.file("template.fits")));
        const std::string name = dir.file(c.open);
        int result = 0;
        const std::string out = printed([&] { result = openfitsfile(name.c_str()); });
        EXPECT_EQ(result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(out, "");
            DistCoeff coeff = marked();
            EXPECT_EQ(initdata_byfile(ffp_FITS_In, &coeff), 1);
            expect_sip_cards_read(coeff);
            closefitsfile();
        } else {
            EXPECT_EQ(out, "Error openning file " + name + "\n");
            EXPECT_EQ(ffp_FITS_In, nullptr);
        }
        // CFITSIO would create this file if it acted on the parentheses.
        EXPECT_FALSE(tessel_test::file_exists(dir.file("copy.fits")));
    }
}

}  // namespace
