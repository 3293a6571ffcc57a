/*
 * Checks how tessel_flagstack_fif_read turns the backslash keyword lines of a table file into
 * printed header cards, CD matrix values, a status code and a sky coordinate record. Each test
 * writes a small table into a scratch directory, except where the file is meant to be absent, and
 * passes its path to FifRun. FifRun calls the reader with stdout captured and keeps everything it
 * produced. The expected output is put together from the same key block and card helpers, so the
 * tests compare whole texts instead of searching for fragments.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "tessel_flagstack.h"
#include "testsupport.h"
#include "wcs_vorn.h"

using flagstack_test::capture_stdout;
using tessel_test::ScratchDir;
using tessel_test::write_file;

namespace {

// One keyword to a line, each with a leading backslash, one space after the name and a closing
// newline. The line filter in Failures depends on that shape, and VerboseTrace on there being nine
// keywords.
const char *const REQUIRED_KEYS = "\\NAXIS1 = 200\n"
                                  "\\NAXIS2 = 100\n"
                                  "\\CRVAL1 = 150.25\n"
                                  "\\CRVAL2 = 2.5\n"
                                  "\\CRPIX1 = 100.5\n"
                                  "\\CRPIX2 = 50.5\n"
                                  "\\CDELT1 = -0.0003\n"
                                  "\\CDELT2 = 0.0003\n"
                                  "\\CROTA2 = 0\n";

// Pads with spaces to 79 characters and adds a newline, so each card takes exactly 80 and card n,
// counted from zero, starts at 80 * n. Failures uses this to swap the NAXIS1 card at offset 80. A
// head longer than 79 would make the unsigned subtraction wrap.
std::string card(const std::string &head)
{
    return head + std::string(79 - head.size(), ' ') + "\n";
}

// The cards that wcs_vorn_init prints for the FIF of REQUIRED_KEYS.
std::string cards(const std::string &ctype1 = "RA--TAN", const std::string &ctype2 = "DEC-TAN",
                  const std::string &equinox = "2000")
{
    return card("NAXIS   =                    2") + card("NAXIS1  =                  200") +
           card("NAXIS2  =                  100") + card("CRVAL1  =  150.250000000000000") +
           card("CRVAL2  =    2.500000000000000") + card("CRPIX1  =  100.500000000000000") +
           card("CRPIX2  =   50.500000000000000") + card("CDELT1  =   -0.000300000000000") +
           card("CDELT2  =    0.000300000000000") + card("CROTA2  =    0.000000000000000") +
           card("CTYPE1  = '" + ctype1 + "'") + card("CTYPE2  = '" + ctype2 + "'") +
           card("EPOCH   =    0.000000000000000") +
           card("EQUINOX = " + std::string(20 - equinox.size(), ' ') + equinox);
}

// Holds the reader's three parameter structs, value-initialized, together with its results. Tests
// may change a struct before calling run, which sets only the file name and the verbose level.
struct FifRun {
    QMV_Constants c{};
    QMV_Fnames f{};
    Status s{};
    WcsOwner wcs;
    std::string out;

    void run(const std::string &name, int verbose = 0)
    {
        // A fatal assertion leaves only run, not the calling test; the reader is then not called
        // and out stays empty.
        ASSERT_TRUE(qmv_copy(f.CP_Fname_FIF_In, name.c_str()));
        s.I_Verbose = verbose;
        // Starts as null so that a reader that returns early leaves wcs empty, which the failure
        // tests check.
        WorldCoor *raw = nullptr;
        out = capture_stdout([&] { tessel_flagstack_fif_read(&c, &f, &s, &raw); });
        // Hands the record to its owner, so the tests need not release it themselves.
        wcs.reset(raw);
    }
};

}  // namespace

TEST(FifRead, RequiredKeywordsOnly)
{
    ScratchDir dir;
    write_file(dir.file("fif.tbl"), std::string(REQUIRED_KEYS) + "|x|\n");
    FifRun r;
    r.run(dir.file("fif.tbl"));
    EXPECT_EQ(r.out, cards());
    // These two checks are fatal because the lines below dereference wcs.
    ASSERT_EQ(r.s.I_status, 0);
    ASSERT_NE(r.wcs, nullptr);
    EXPECT_DOUBLE_EQ(r.wcs->equinox, 2000.0);
    EXPECT_DOUBLE_EQ(r.wcs->nxpix, 200);
    EXPECT_DOUBLE_EQ(r.wcs->nypix, 100);
    // The CD terms are copied row by row: CD11, CD12, CD21, CD22 match cd[0] to cd[3]. With CROTA2
    // = 0 the diagonal is simply CDELT1 and CDELT2.
    EXPECT_DOUBLE_EQ(r.c.CD11, r.wcs->cd[0]);
    EXPECT_DOUBLE_EQ(r.c.CD12, r.wcs->cd[1]);
    EXPECT_DOUBLE_EQ(r.c.CD21, r.wcs->cd[2]);
    EXPECT_DOUBLE_EQ(r.c.CD22, r.wcs->cd[3]);
    EXPECT_DOUBLE_EQ(r.c.CD11, -0.0003);
    EXPECT_DOUBLE_EQ(r.c.CD22, 0.0003);
}

// Each case puts extra keywords ahead of the required block and compares all the cards. The
// longest projection code has 11 characters: behind the four of "RA--" or "DEC-" it fills the 15
// that an axis type may have. One character more is rejected in Failures.
TEST(FifRead, OptionalKeywords)
{
    struct Case {
        const char *name;
        std::string extra;
        std::string expected;
    } cases[] = {
        {"projection forms both axis types", "\\char PROJTYPE = 'SIN'\n", cards("RA--SIN", "DEC-SIN")},
        {"a given axis type is kept", "\\PROJTYPE = SIN\n\\char CTYPE1 = 'GLON-CAR'\n", cards("GLON-CAR", "DEC-SIN")},
        {"both axis types given", "\\CTYPE2 = DEC--ARC\n\\CTYPE1 = RA---ARC\n", cards("RA---ARC", "DEC--ARC")},
        {"longest projection code", "\\PROJTYPE = ABCDEFGHIJK\n", cards("RA--ABCDEFGHIJK", "DEC-ABCDEFGHIJK")},
        {"equinox keeps its integer part", "\\real EQUINOX = 1950.5\n", cards("RA--TAN", "DEC-TAN", "1950")},
        {"last of a repeated keyword counts", "\\NAXIS1 = 999\n\\EQUINOX = 1\n\\EQUINOX = 1975\n",
         cards("RA--TAN", "DEC-TAN", "1975")},
        {"names are case-sensitive", "\\projtype = SIN\n\\Equinox = 1950\n", cards()},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir;
        // NAXIS1 999 stands before the required block, so the later 200 wins.
        write_file(dir.file("fif.tbl"), k.extra + REQUIRED_KEYS);
        FifRun r;
        r.run(dir.file("fif.tbl"));
        EXPECT_EQ(r.out, k.expected);
        EXPECT_EQ(r.s.I_status, 0);
        EXPECT_NE(r.wcs, nullptr);
    }
}

// The count of 10 is the nine required keywords plus OBJECT; the comment line is not counted. The
// cards come between the keyword echo and the final wcs line, and they are also printed when
// verbose is 0.
TEST(FifRead, VerboseTrace)
{
    ScratchDir dir;
    write_file(dir.file("fif.tbl"), std::string("\\ a comment\n") + REQUIRED_KEYS + "\\OBJECT = field\n");
    FifRun r;
    r.run(dir.file("fif.tbl"), 1);
    EXPECT_EQ(r.out, " fif_updat_table: FIF input filename = " + dir.file("fif.tbl") +
                         "\n"
                         " Number of keywords = 10\n"
                         "FIF input header: \n"
                         "CTYPE  = [TAN] \n"
                         "CTYPE1 = [RA--TAN] \n"
                         "CTYPE2 = [DEC-TAN] \n"
                         "CRVAL1 = 150.250000 \n"
                         "CRVAL2 = 2.500000 \n"
                         "CRPIX1 = 100.500000 \n"
                         "CRPIX2 = 50.500000 \n"
                         "CDELT1 = -0.000300 \n"
                         "CDELT2 = 0.000300 \n"
                         "NAXIS1 = 200 \n"
                         "NAXIS2 = 100 \n" +
                         cards() + "wcs -0.000300 -0.000000 -0.000000 0.000300\n");
}

TEST(FifRead, Failures)
{
    // Returns REQUIRED_KEYS without the lines of the named keywords, leaving the rest in order.
    auto without = [](std::vector<std::string> keys) {
        std::string text = REQUIRED_KEYS, out;
        size_t pos = 0, next;
        while ((next = text.find('\n', pos)) != std::string::npos) {
            std::string line = text.substr(pos, next - pos + 1);
            bool drop = false;
            // rfind with position 0 tests for a prefix only. The space after the name makes the
            // whole keyword match, so "NAXIS" would not drop NAXIS1.
            for (const auto &k : keys) drop = drop || line.rfind("\\" + k + " ", 0) == 0;
            if (!drop) out += line;
            pos = next + 1;
        }
        return out;
    };
    // Missing keywords are reported in this fixed order, not in file order: NAXIS1 opens the table
    // yet is named after CDELT2 when both are absent.
    const std::string all_missing = "Missing Keyword CRVAL1 in input FIF file\n"
                                    "Missing Keyword CRVAL2 in input FIF file\n"
                                    "Missing Keyword CRPIX1 in input FIF file\n"
                                    "Missing Keyword CRPIX2 in input FIF file\n"
                                    "Missing Keyword CDELT1 in input FIF file\n"
                                    "Missing Keyword CDELT2 in input FIF file\n"
                                    "Missing Keyword CROTA2 in input FIF file\n"
                                    "Missing Keyword NAXIS1 in input FIF file\n"
                                    "Missing Keyword NAXIS2 in input FIF file\n";
    struct Case {
        const char *name;
        std::string table;  // null text: no file at all
        // Tells an absent file from an empty one. Both have an empty table text, but the first
        // gives 0x040011 and the second 0x040006 with all nine messages.
        bool exists;
        // An @ stands for the path, which is known only once the scratch directory exists.
        std::string out;
        int status;
    } cases[] = {
        {"no such file", "", false, " read_fif_input table error: open ifile = @\n", 0x040011},
        {"two keywords missing, in their order", without({"NAXIS1", "CDELT2"}), true,
         "Missing Keyword CDELT2 in input FIF file\nMissing Keyword NAXIS1 in input FIF file\n", 0x040006},
        {"no keywords at all", "|a|b|\n", true, all_missing, 0x040006},
        {"an empty file", "", true, all_missing, 0x040006},
        {"projection code too long", std::string(REQUIRED_KEYS) + "\\PROJTYPE = ABCDEFGHIJKL\n", true,
         " read_fif_input: value of keyword PROJTYPE is longer than 11 characters\n", 0x040016},
        {"axis type too long", std::string(REQUIRED_KEYS) + "\\CTYPE2 = DEC--TAN-ABCDEFGH\n", true,
         " read_fif_input: value of keyword CTYPE2 is longer than 15 characters\n", 0x040016},
        {"value too long", std::string(REQUIRED_KEYS) + "\\CRVAL1 = 1." + std::string(80, '0') + "\n", true,
         " read_fif_input: value of keyword CRVAL1 is longer than 79 characters\n", 0x040016},
        {"a frame without pixels gives no sky record", "\\NAXIS1 = 0\n" + without({"NAXIS1"}), true,
         cards().replace(80, 80, card("NAXIS1  =                    0")) +
             " read_fif_input: the FIF keywords give no valid sky coordinate system\n",
         0x040015},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ScratchDir dir;
        std::string name = dir.file("fif.tbl");
        if (k.exists) write_file(name, k.table);
        FifRun r;
        r.run(name);
        std::string expected = k.out;
        size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, name);
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.s.I_status, k.status);
        // No failure may leave a record behind, not even the zero-width frame, which fails only
        // after its cards have been printed.
        EXPECT_EQ(r.wcs, nullptr);
    }
}

// An empty name still passes the copy in run and ends with the same status as a file that does not
// exist.
TEST(FifRead, EmptyNameFailsToOpen)
{
    FifRun r;
    r.run("");
    EXPECT_EQ(r.out, " read_fif_input table error: open ifile = \n");
    EXPECT_EQ(r.s.I_status, 0x040011);
}

TEST(FifRead, DoesNothingAfterAnEarlierFailure)
{
    ScratchDir dir;
    write_file(dir.file("fif.tbl"), REQUIRED_KEYS);
    FifRun r;
    // Set before run, which does not clear it. The file is valid and verbose is on, so the empty
    // output and unchanged code show that the earlier status alone stops the reader.
    r.s.I_status = 0x200018;
    r.run(dir.file("fif.tbl"), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.s.I_status, 0x200018);
    EXPECT_EQ(r.wcs, nullptr);
}
