// The real tessel_flagstack on small FIF tables, geometry inputs and mask images:
// console output and exit status through the input steps.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fitsfixture.h"
#include "testsupport.h"

using tessel_test::int_card;
using tessel_test::ScratchDir;
using tessel_test::write_file;
using tessel_test::write_i16_image;

namespace {

// Banner, and the namelist step's note on a run without -n.
const char *const BANNER = "Pipeline Module TESSEL_FLAGSTACK Version 2.6\n"
                           "Processing time <time>\n"
                           "\n"
                           "tessel_flagstack_parse_namelist: Information only: Namelist not specified.\n";

// The frame is 300 x 200 pixels with its reference pixel in the middle: (300 + 1) / 2 = 150.5 and
// (200 + 1) / 2 = 100.5. NAXIS1 has to stay the first line, directly before NAXIS2, because one
// case cuts the text at "\int NAXIS2" to put another NAXIS1 in front.
const std::string FIF_KEYS = "\\int NAXIS1 = 300\n"
                             "\\int NAXIS2 = 200\n"
                             "\\CRVAL1 = 10.5\n"
                             "\\CRVAL2 = -20.25\n"
                             "\\CRPIX1 = 150.5\n"
                             "\\CRPIX2 = 100.5\n"
                             "\\CDELT1 = -0.001\n"
                             "\\CDELT2 = 0.001\n"
                             "\\CROTA2 = 0.0\n";

// Pads with blanks to 79 characters and adds a line feed. CTYPE1 with its value 'RA--TAN' takes 19
// characters and gets 60 blanks. A head of more than 79 characters would make the unsigned
// subtraction wrap and the string constructor throw.
std::string card(const std::string &head)
{
    return head + std::string(79 - head.size(), ' ') + "\n";
}

// What the FIF step prints for FIF_KEYS: the header cards of its sky record.
std::string fif_cards(const std::string &naxis1 = "300")
{
    // The NAXIS1 value is right-aligned in 20 columns, so 300 gets 17 blanks and 0 gets 19. The
    // CTYPE, EPOCH and EQUINOX cards are printed although FIF_KEYS does not set them.
    return card("NAXIS   =                    2") + card("NAXIS1  = " + std::string(20 - naxis1.size(), ' ') + naxis1) +
           card("NAXIS2  =                  200") + card("CRVAL1  =   10.500000000000000") +
           card("CRVAL2  =  -20.250000000000000") + card("CRPIX1  =  150.500000000000000") +
           card("CRPIX2  =  100.500000000000000") + card("CDELT1  =   -0.001000000000000") +
           card("CDELT2  =    0.001000000000000") + card("CROTA2  =    0.000000000000000") +
           card("CTYPE1  = 'RA--TAN'") + card("CTYPE2  = 'DEC-TAN'") +
           card("EPOCH   =    0.000000000000000") + card("EQUINOX =                 2000");
}

// Closing lines of a failed run. Both texts are passed without their full stop, which is added
// here. The time placeholder has to be the one that stable() writes, or no failure text would
// match.
std::string report(const char *message, const char *function)
{
    return std::string("tessel_flagstack Error Message      ") + message + ".\n" +
           "tessel_flagstack Error in Function  " + function + ".\n" + "Time = <t> seconds\n" + "exit code 64\n";
}

// The clock readings differ from run to run.
std::string stable(const std::string &out)
{
    // The match stops at the line feed, so masking the time leaves the following lines in place
    // for the comparison with BANNER.
    std::string s = std::regex_replace(out, std::regex("Processing time [^\n]*"), "Processing time <time>");
    return std::regex_replace(s, std::regex("Time = +[0-9.]+ seconds"), "Time = <t> seconds");
}

// The folder gets a closing slash because the reader joins folder and file name without a
// separator. In the rows passed in, numbers end in the last cell of their column: with the first
// bar in cell 0, image_id fills cells 1 to 8 and ImageX cells 10 to 15.
std::string geom_table(const std::string &dir, const std::vector<std::string> &rows)
{
    std::string t = "\\char OUTPUT_DIR = '" + dir + "/'\n"
                    "|image_id|ImageX|ImageY|OffsetX|OffsetY|filename    |\n"
                    "|int     |int   |int   |int    |int    |char        |\n";
    for (const auto &r : rows) t += r + "\n";
    return t;
}

// A scratch folder with a valid FIF table and three images. Tests add their geometry file, or
// replace the FIF table, before go() runs the program and returns its output with the clock
// readings masked.
struct Flagstack {
    ScratchDir dir;
    std::vector<std::string> extra;
    Flagstack()
    {
        write_file(dir.file("fif.tbl"), FIF_KEYS);
        std::vector<short> pix(50 * 40, 3);
        // At offset 10, 20 the 50 x 40 pixels end before 60 in both directions, inside the 300 x
        // 200 frame. The offset keywords make the image usable in a list as well as in a table.
        write_i16_image(dir.file("a.fits"), 50, 40, pix, {int_card("MINTOFFX", 10), int_card("MINTOFFY", 20)});
        // Without MINTOFFX and MINTOFFY this image works in a table, whose row gives the offsets,
        // but a list naming it fails with MISSING_KEYWORD.
        write_i16_image(dir.file("b.fits"), 20, 30, std::vector<short>(20 * 30, 1));
        // The offset still fits an int, but the last of the 20 columns would be at 2147483640 + 19
        // = 2147483659, past 2147483647.
        write_i16_image(dir.file("far.fits"), 20, 30, std::vector<short>(20 * 30, 1),
                        {int_card("MINTOFFX", 2147483640), int_card("MINTOFFY", 0)});
    }
    // The options in more go behind the standard ones, and the scratch folder is also the working
    // folder of the program.
    tessel_test::RunResult go(const std::string &geom, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"-f", dir.file("fif.tbl"), "-g", dir.file(geom), "-to", dir.file("tiles.tbl"),
                                         "-ti", dir.file("tile_img.txt"), "-o", dir.file("ms")};
        args.insert(args.end(), more.begin(), more.end());
        auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), args, dir.path());
        r.out = stable(r.out);
        return r;
    }
};

}  // namespace

// Cases follow the order of the steps: FIF table, geometry, tile size. The expected text starts
// with what the earlier steps print, which shows how far the run came. The FIF cases name a
// geometry file that does not exist, so a run that went on would show its open error.
TEST(FlagstackInput, FailuresStopTheRun)
{
    const std::string table_head = " Number of params in table file = 6\n Number of keywords = 1\n";
    // A size mismatch in the second row is reported as # 2, while an open failure of the first
    // image says image 0. Missing keywords or columns are listed together before the run ends,
    // with CDELT2 ahead of NAXIS1. For NAXIS1 = 0 the header cards are still printed, and the
    // refusal follows them.
    struct Case {
        const char *name;
        std::string fif;   // FIF table text; empty: no FIF file
        // The name decides how the text is read: g.tbl as a table, masks.lst as a list of image
        // paths. The name none.tbl marks a file that is not created.
        std::string geom;  // geometry file name and text
        std::string geom_text;
        std::vector<std::string> more;
        std::string out;  // after the banner; @ stands for the scratch folder
    } cases[] = {
        {"missing FIF keywords; the geometry is not looked at",
         "\\NAXIS2 = 200\n\\CRVAL1 = 1\n\\CRVAL2 = 1\n\\CRPIX1 = 1\n\\CRPIX2 = 1\n\\CDELT1 = 1\n\\CROTA2 = 0\n",
         "none.tbl", "", {},
         "Missing Keyword CDELT2 in input FIF file\nMissing Keyword NAXIS1 in input FIF file\n" +
             report("0x0006: MISSING_KEYWORD", "0x0004: FIF_READ")},
        {"no FIF", "", "none.tbl", "", {},
         " read_fif_input table error: open ifile = @/fif.tbl\n" + report("0x0011: FOPEN_FAILED", "0x0004: FIF_READ")},
        {"a FIF that gives no sky record", "\\NAXIS1 = 0\n" + FIF_KEYS.substr(FIF_KEYS.find("\\int NAXIS2")), "none.tbl", "",
         {},
         fif_cards("0") + " read_fif_input: the FIF keywords give no valid sky coordinate system\n" +
             report("0x0015: BAD_FITS_HDR", "0x0004: FIF_READ")},
        {"no geometry file", FIF_KEYS, "none.tbl", "", {},
         fif_cards() + " read_geom_input table error: open ifile = @/none.tbl\n" +
             report("0x0011: FOPEN_FAILED", "0x0005: READ_GEOM")},
        {"geometry columns missing", FIF_KEYS, "g.tbl", "\\OUTPUT_DIR = x\n|image_id|ImageX|ImageY|OffsetX|file|\n", {},
         fif_cards() + " Number of params in table file = 5\n Number of keywords = 1\nindx 1 dir [x]\n"
                       "Missing Column 'OffsetY' in input GEOM file\nMissing Column 'filename' in input GEOM file\n" +
             report("0x0008: Unknown error", "0x0005: READ_GEOM")},
        {"image size differs from its row", FIF_KEYS, "g.tbl",
         geom_table("@", {"        1     50     40       0       0  a.fits", "        2     20     31       0       0  b.fits"}),
         {},
         fif_cards() + table_head + "indx 1 dir [@/]\n"
                                    "# 2 File image size does not match with the data in the input geom file\n" +
             report("0x001c: UNMATCHED DIMS IN INPUT FITS FILES", "0x0005: READ_GEOM")},
        {"an image that is not FITS", FIF_KEYS, "g.tbl", geom_table("@", {"        1     50     40       0       0  fif.tbl"}),
         {},
         fif_cards() + table_head + "indx 1 dir [@/]\nError in opening Fits file [@/fif.tbl] for image 0\n" +
             report("0x0020: FITSOPEN_FAILED", "0x0005: READ_GEOM")},
        {"list image without offsets", FIF_KEYS, "masks.lst", "@/a.fits\n@/b.fits", {},
         fif_cards() + report("0x0006: MISSING_KEYWORD", "0x0005: READ_GEOM")},
        {"list image past the range of pixel positions", FIF_KEYS, "masks.lst", "@/a.fits\n@/far.fits\n", {},
         fif_cards() + "read_geom: Error: image 1 [@/far.fits] lies past the range of pixel positions\n" +
             report("0x0019: INCRT_PARAMS", "0x0005: READ_GEOM")},
        {"negative tile size", FIF_KEYS, "masks.lst", "@/a.fits\n", {"-tx", "100", "-ty", "-5"},
         fif_cards() + "Negative input for tile size\n" + report("0x0019: INCRT_PARAMS", "0x0017: TILE_GEOM")},
        {"tile size not a number", FIF_KEYS, "masks.lst", "@/a.fits\n", {"-tx", "nan"},
         fif_cards() + "Input for tile size is not a number\n" + report("0x0019: INCRT_PARAMS", "0x0017: TILE_GEOM")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // A new folder per case, since cases remove or replace the FIF table, and a tiles.tbl from
        // one run would spoil the check of the next.
        Flagstack r;
        const std::string d = r.dir.path();
        if (k.fif.empty())
            std::remove(r.dir.file("fif.tbl").c_str());
        else
            write_file(r.dir.file("fif.tbl"), k.fif);
        // Replaces every @ by the scratch folder and searches again from the start each time. The
        // loop relies on the folder's path having no @ of its own, as it would otherwise not end.
        auto fill = [&](std::string text) {
            for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, d);
            return text;
        };
        if (k.geom != "none.tbl") write_file(r.dir.file(k.geom), fill(k.geom_text));
        auto res = r.go(k.geom, k.more);
        EXPECT_EQ(res.out, BANNER + fill(k.out));
        EXPECT_EQ(res.status, 64);
        EXPECT_FALSE(tessel_test::file_exists(r.dir.file("tiles.tbl"))) << "nothing written after a failure";
    }
}

// A good run: everything the input steps print, up to where the co-addition takes over.
TEST(FlagstackInput, TableInputThroughTheTileGrid)
{
    Flagstack r;
    const std::string d = r.dir.path();
    // b.fits lies wholly outside the frame: valid, it overlaps no tile.
    write_file(r.dir.file("g.tbl"), geom_table(d, {"        1     50     40      10      20  a.fits",
                                                    "        2     20     30    5000    5000  b.fits"}));
    // Tiles of 150 pixels cut the 300 columns into 300 / 150 = 2, and a y size of 0 stands for the
    // full height of 200 rows. The expected text therefore ends with two tiles, at x offsets 0 and
    // 150.
    auto res = r.go("g.tbl", {"-tx", "150", "-ty", "0", "-mp", "-v"});
    // With -v the geometry step gives its counts and folder line twice, once as in a quiet run and
    // once for the trace. The prefix length is that of the folder plus 3, for "/ms". The minus
    // signs on the zeros of the wcs line are part of the compared text.
    std::string expected = std::string(BANNER) + "tessel_flagstack_parse_args: Input Namelist File = \t\n"
                           "tessel_flagstack_parse_args: Ouput Image Prefix, length = \t" + d + "/ms " +
                           std::to_string(d.size() + 3) + "\n"
                           "tessel_flagstack_parse_args: FIF Input Table File = \t" + d + "/fif.tbl\n"
                           "tessel_flagstack_parse_args: Image Geom Input Table File = \t" + d + "/g.tbl\n"
                           "tessel_flagstack_parse_args: Tile Output Table File = \t" + d + "/tiles.tbl\n"
                           "tessel_flagstack_parse_args: Tile_Img Output File = \t" + d + "/tile_img.txt\n"
                           "tessel_flagstack_parse_args: Input Use_Bit_Pattern  = 0\n"
                           "tessel_flagstack_parse_args: Input TileMax_X  = 150.000000\n"
                           "tessel_flagstack_parse_args: Input TileMax_Y  = 0.000000\n"
                           "tessel_flagstack_parse_args: Input Fraction   = 0\n"
                           "tessel_flagstack_parse_args: I_Verbose = \t\t\t1\n"
                           " fif_updat_table: FIF input filename = " + d + "/fif.tbl\n"
                           " Number of keywords = 9\n"
                           "FIF input header: \n"
                           "CTYPE  = [TAN] \n"
                           "CTYPE1 = [RA--TAN] \n"
                           "CTYPE2 = [DEC-TAN] \n"
                           "CRVAL1 = 10.500000 \n"
                           "CRVAL2 = -20.250000 \n"
                           "CRPIX1 = 150.500000 \n"
                           "CRPIX2 = 100.500000 \n"
                           "CDELT1 = -0.001000 \n"
                           "CDELT2 = 0.001000 \n"
                           "NAXIS1 = 300 \n"
                           "NAXIS2 = 200 \n" + fif_cards() +
                           "wcs -0.001000 -0.000000 -0.000000 0.001000\n"
                           " read_geom_table: GEOM input filename = " + d + "/g.tbl\n"
                           " Number of params in table file = 6\n"
                           " Number of params in table file = 6\n"
                           " Number of keywords = 1\n"
                           " Number of keywords = 1\n"
                           "indx 1 dir [" + d + "/]\n"
                           "indx 1 dir [" + d + "/]\n"
                           "pind 0 name [image_id] type [int]\n"
                           "pind 1 name [ImageX] type [int]\n"
                           "pind 2 name [ImageY] type [int]\n"
                           "pind 3 name [OffsetX] type [int]\n"
                           "pind 4 name [OffsetY] type [int]\n"
                           "pind 5 name [filename] type [char]\n"
                           "       1     50     40        10        20  [a.fits] \n"
                           "       2     20     30      5000      5000  [b.fits] \n"
                           "nx ny 300 200 tsizex y 150 0\n"
                           "num tiles x y total = 2 1 2\n"
                           "size = 150 200 lastsize = 150 200\n"
                           "#x 0 #y 0 loc 0: Xsiz Ysiz 150 200 Xoff Yoff =  0 0\n"
                           "#x 1 #y 0 loc 1: Xsiz Ysiz 150 200 Xoff Yoff =  150 0\n";
    // The co-addition prints more after this, so just the beginning is compared. Output that is
    // too short fails too, as substr then returns what there is.
    EXPECT_EQ(res.out.substr(0, expected.size()), expected);
    EXPECT_EQ(res.status, 0);
}

// List input prints nothing in a quiet run, so the expected beginning is the banner and the FIF
// cards. An empty list is valid: the run goes through without images and exits with 0.
TEST(FlagstackInput, ImageListAndEmptyList)
{
    Flagstack r;
    const std::string d = r.dir.path();
    write_file(r.dir.file("masks.lst"), d + "/a.fits\r\n");
    auto res = r.go("masks.lst", {"-v", "-v"});  // verbose switched on and off again
    std::string expected = std::string(BANNER) + fif_cards();
    EXPECT_EQ(res.out.substr(0, expected.size()), expected);
    // An error printed after the compared beginning would go unnoticed without this search.
    EXPECT_EQ(res.out.find("Error"), std::string::npos) << res.out;
    EXPECT_EQ(res.status, 0);

    write_file(r.dir.file("empty.lst"), "");
    res = r.go("empty.lst");
    EXPECT_EQ(res.out.substr(0, expected.size()), expected);
    EXPECT_EQ(res.out.find("Error"), std::string::npos) << res.out;
    EXPECT_EQ(res.status, 0);
}

// An OUTPUT_DIR longer than the reader keeps would come back cut and name other files.
TEST(FlagstackInput, CutOutputDirIsRefused)
{
    Flagstack r;
    // The 260 letters are too long for the reader whatever the scratch path is. The folder does
    // not exist, so the refusal has to come before an image in it is opened.
    const std::string longdir = r.dir.path() + "/" + std::string(260, 'd');
    write_file(r.dir.file("g.tbl"), geom_table(longdir, {"        1     50     40      10      20  a.fits"}));
    auto res = r.go("g.tbl");
    EXPECT_NE(res.out.find("read_geom: Error: OUTPUT_DIR of " + r.dir.file("g.tbl") +
                           " is longer than the table reader holds\n"),
              std::string::npos)
        << res.out;
    EXPECT_NE(res.out.find(report("0x0019: INCRT_PARAMS", "0x0005: READ_GEOM")), std::string::npos) << res.out;
    EXPECT_EQ(res.status, 64);
    EXPECT_FALSE(tessel_test::file_exists(r.dir.file("tiles.tbl")));
}
