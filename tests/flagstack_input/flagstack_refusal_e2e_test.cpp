// The real tessel_flagstack refusing runs that would destroy their own inputs or reach
// past local files, and cleaning up after a failed tile image: the message, the status,
// and every input file unchanged.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fitsfixture.h"
#include "mergedfixture.h"
#include "modulefixture.h"
#include "tbl.h"
#include "testsupport.h"

using modulefixture::kEndlessLine;
using modulefixture::ends_with;
using modulefixture::folder_snapshot;
using modulefixture::geometry_table;
using tessel_test::int_card;
using tessel_test::ScratchDir;
using tessel_test::write_file;
using tessel_test::write_i16_image;

namespace {

// CRPIX 15.5, 10.5 is the middle of the frame: (30 + 1) / 2 and (20 + 1) / 2. The tests cut,
// replace and extend this text by searching for exact pieces such as "\CRVAL1 = 10.5", so a change
// of spacing or digits here must be made there too. The closing line feed lets a test append
// further lines.
const std::string FIF_KEYS = "\\int NAXIS1 = 30\n"
                             "\\int NAXIS2 = 20\n"
                             "\\CRVAL1 = 10.5\n"
                             "\\CRVAL2 = -20.25\n"
                             "\\CRPIX1 = 15.5\n"
                             "\\CRPIX2 = 10.5\n"
                             "\\CDELT1 = -0.001\n"
                             "\\CDELT2 = 0.001\n"
                             "\\CROTA2 = 0.0\n";

// The message comes without its full stop, which is added here. "<T>" matches output only after
// mask_times has replaced the measured seconds, so the text is to be compared with output treated
// that way.
std::string report(const char *message, const char *function)
{
    return std::string("tessel_flagstack Error Message      ") + message + ".\n" +
           "tessel_flagstack Error in Function  " + function + ".\n" + "Time = <T> seconds\n" + "exit code 64\n";
}

// A FIF of 30 x 20 pixels, one mask image covering it (named as a tile image of prefix "in"),
// its image list, a namelist, a hard link to the FIF, an empty folder and folders named as
// the tile image of prefix "f" and the list file of prefix "s".
struct Stack {
    ScratchDir dir;
    // The checks are EXPECT, so a failed link or mkdir is recorded against the test but the run
    // still goes on.
    Stack()
    {
        write_file(dir.file("fif.tbl"), FIF_KEYS);
        // Both offsets are 0 and the size equals the FIF's 30 x 20, so the 600 pixels of value 5
        // fill the frame. Prefix "in" given to -o or -sp makes the program's own tile image name
        // collide with this one.
        write_i16_image(dir.file("in_Tile_001_Image.fits"), 30, 20, std::vector<short>(30 * 20, 5),
                        {int_card("MINTOFFX", 0), int_card("MINTOFFY", 0)});
        write_file(dir.file("list"), "in_Tile_001_Image.fits\n");
        write_file(dir.file("nl.txt"), "&TESSELFLAGSTACKIN\n verbose = 0\n&END\n");
        // A hard link shares the file but not the name, so comparing path text, even after tidying
        // "./", cannot tell that writing hl.tbl overwrites fif.tbl.
        EXPECT_EQ(link(dir.file("fif.tbl").c_str(), dir.file("hl.tbl").c_str()), 0);
        EXPECT_EQ(mkdir(dir.file("D").c_str(), 0755), 0);
        EXPECT_EQ(mkdir(dir.file("f_Tile_001_Image.fits").c_str(), 0755), 0);
        EXPECT_EQ(mkdir(dir.file("s_Tiles_List").c_str(), 0755), 0);
    }
    // Runs in the scratch folder; later options replace the earlier ones.
    tessel_test::RunResult go(const std::vector<std::string> &more, const std::string &geom = "list")
    {
        // A complete set of options for a run that works, so a test passes just the options it is
        // about. Names are relative, which is why the working folder has to be the scratch folder.
        std::vector<std::string> args = {"-f",    "fif.tbl", "-g", geom, "-to", "t.tbl",
                                         "-ti",   "t.img",   "-o", "p",  "-b",  "1"};
        // Appending relies on the program taking the last value of a repeated option: "-to t.tbl
        // ... -to fif.tbl" has to act as "-to fif.tbl".
        args.insert(args.end(), more.begin(), more.end());
        auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), args, dir.path());
        r.out = modulefixture::mask_times(r.out);
        return r;
    }
};

}  // namespace

TEST(FlagstackRefusal, OutputsThatAreInputsOrEachOtherOrFoldersWriteNothing)
{
    // Each case ends with this same error, so the line before it is what tells one cause from
    // another.
    const std::string refused = report("0x0019: INCRT_PARAMS", "0x0011: COMPUTE_RESULTS");
    struct Case {
        const char *name;
        std::vector<std::string> args;
        // The paths are expected as typed on the command line, output first: "./fif.tbl" stays
        // "./fif.tbl" although it is the same file as "fif.tbl".
        std::string line;
    } cases[] = {
        {"tile table is the FIF", {"-to", "fif.tbl"}, "Error: output file fif.tbl is the input file fif.tbl"},
        {"tile table is the FIF by another path", {"-to", "./fif.tbl"},
         "Error: output file ./fif.tbl is the input file fif.tbl"},
        {"tile table is a hard link to the FIF", {"-to", "hl.tbl"},
         "Error: output file hl.tbl is the input file fif.tbl"},
        {"association file is the image list", {"-ti", "list"}, "Error: output file list is the input file list"},
        {"tile table is a mask image", {"-to", "in_Tile_001_Image.fits"},
         "Error: output file in_Tile_001_Image.fits is the input file in_Tile_001_Image.fits"},
        {"association file is the namelist", {"-n", "nl.txt", "-ti", "nl.txt"},
         "Error: output file nl.txt is the input file nl.txt"},
        {"multi-plane tile image is a mask image", {"-o", "in"},
         "Error: output file in_Tile_001_Image.fits is the input file in_Tile_001_Image.fits"},
        {"single-plane tile image is a mask image", {"-sp", "in"},
         "Error: output file in_Tile_001_Image.fits is the input file in_Tile_001_Image.fits"},
        {"equal -o and -sp prefixes", {"-mp", "-sp", "p"},
         "Error: output files p_Tiles_List and p_Tiles_List are the same file"},
        {"equal -to and -ti", {"-ti", "t.tbl"}, "Error: output files t.tbl and t.tbl are the same file"},
        {"one new file by two paths", {"-ti", "./t.tbl"}, "Error: output files t.tbl and ./t.tbl are the same file"},
        {"tile table is the list file", {"-to", "p_Tiles_List"},
         "Error: output files p_Tiles_List and p_Tiles_List are the same file"},
        {"association file is a tile image", {"-ti", "p_Tile_001_Image.fits"},
         "Error: output files p_Tile_001_Image.fits and p_Tile_001_Image.fits are the same file"},
        {"tile table is a folder", {"-to", "D"}, "Error: output file D is a folder"},
        {"association file is a folder named with its slash", {"-ti", "D/"}, "Error: output file D/ is a folder"},
        {"single-plane list file is a folder", {"-mp", "-sp", "s"}, "Error: output file s_Tiles_List is a folder"},
        {"tile image is a folder", {"-o", "f"}, "Error: output file f_Tile_001_Image.fits is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so a file left by one run cannot change the next one's
        // result or snapshot.
        Stack run;
        const auto before = folder_snapshot(run.dir.path());
        const auto r = run.go(c.args);
        EXPECT_EQ(r.status, 64);
        // The end of the output is compared, which leaves the program free to print other lines
        // earlier.
        EXPECT_TRUE(ends_with(r.out, c.line + "\n" + refused)) << r.out;
        // Equal snapshots cover both sides of a refusal: inputs keep their contents and no output,
        // not even a partial one, has appeared.
        EXPECT_EQ(folder_snapshot(run.dir.path()), before);
    }
}

// The counterpart of the refusals: a check that refused too much would fail here. The association
// file goes inside folder D, which is allowed, while D itself as an output is refused.
TEST(FlagstackRefusal, DistinctOutputsStillRun)
{
    Stack run;
    const auto r = run.go({"-mp", "-sp", "q", "-ti", "D/t.img"});
    EXPECT_EQ(r.status, 0) << r.out;
    // The p_ files come from the default -o and the q_ files from -sp; with -mp given as well,
    // both sets are expected from one run.
    for (const char *f : {"t.tbl", "D/t.img", "p_Tiles_List", "q_Tiles_List", "p_Tile_001_Image.fits",
                          "q_Tile_001_Image.fits"})
        EXPECT_TRUE(tessel_test::file_exists(run.dir.file(f))) << f;
}

TEST(FlagstackRefusal, SizesAndOffsetsPastIntAreRefused)
{
    // The values sit beyond a 32-bit int. 2147483648 is the first one past the limit of
    // 2147483647, and -4294967316 is -2^32 - 20, which cut to 32 bits would become a harmless
    // looking -20. The messages count table rows from 1 but images from 0.
    struct Case {
        const char *name;
        // The NAXIS1 case swaps the first line of FIF_KEYS for its own. The NAXIS2 case appends a
        // second NAXIS2 line, so the later of two equal keywords must not slip past the check.
        std::string fif;
        // An empty geom_text means nothing is written and geom_name refers to the image list that
        // Stack made.
        std::string geom_name, geom_text;
        std::string line;
        const char *message, *function;
    } cases[] = {
        {"FIF NAXIS1", "\\int NAXIS1 = 99999999999\n" + FIF_KEYS.substr(FIF_KEYS.find("\\int NAXIS2")), "list", "",
         " read_fif_input: value of keyword NAXIS1 is past the largest frame size, 2147483647 pixels",
         "0x0015: BAD_FITS_HDR", "0x0004: FIF_READ"},
        {"FIF NAXIS2", FIF_KEYS + "\\int NAXIS2 = 2147483648\n", "list", "",
         " read_fif_input: value of keyword NAXIS2 is past the largest frame size, 2147483647 pixels",
         "0x0015: BAD_FITS_HDR", "0x0004: FIF_READ"},
        {"geometry OffsetX", FIF_KEYS, "g.tbl",
         geometry_table("image_id", {{"1", "30", "20", "99999999999", "0", "in_Tile_001_Image.fits"}}),
         "read_geom: Error: value of column OffsetX in row 1 is past the range of pixel positions",
         "0x0019: INCRT_PARAMS", "0x0005: READ_GEOM"},
        {"geometry ImageY", FIF_KEYS, "g.tbl",
         geometry_table("image_id", {{"1", "30", "-4294967316", "0", "0", "in_Tile_001_Image.fits"}}),
         "read_geom: Error: value of column ImageY in row 1 is past the range of pixel positions",
         "0x0019: INCRT_PARAMS", "0x0005: READ_GEOM"},
        {"mask MINTOFFY", FIF_KEYS, "far_list", "far.fits\n",
         "read_geom: Error: keyword MINTOFFY of image 0 is past the range of pixel positions", "0x0019: INCRT_PARAMS",
         "0x0005: READ_GEOM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stack run;
        write_file(run.dir.file("fif.tbl"), c.fif);
        if (!c.geom_text.empty()) write_file(run.dir.file(c.geom_name), c.geom_text);
        // Written for each case to keep the setup uniform; far_list is the one input that names
        // it.
        write_i16_image(run.dir.file("far.fits"), 30, 20, std::vector<short>(30 * 20, 1),
                        {int_card("MINTOFFX", 0), int_card("MINTOFFY", 99999999999L)});
        // Taken after the case's own files are written, so these count as inputs that must stay
        // unchanged.
        const auto before = folder_snapshot(run.dir.path());
        const auto r = run.go({}, c.geom_name);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, c.line + "\n" + report(c.message, c.function))) << r.out;
        EXPECT_EQ(folder_snapshot(run.dir.path()), before);
    }
}

TEST(FlagstackRefusal, TablePathsOpenOnlyLocalFiles)
{
    // Lives across the whole loop so that the check after it covers the connections of all cases.
    modulefixture::LoopbackListener listener;
    auto paths = modulefixture::non_local_paths(listener, "in_Tile_001_Image.fits", "g.fits", "D");
    paths.push_back({"standard input", "-"});
    for (const auto &[name, path] : paths) {
        SCOPED_TRACE(name);
        Stack run;
        // Only the compressed copy exists: the name as written is no file.
        write_i16_image(run.dir.file("g.fits.gz"), 30, 20, std::vector<short>(30 * 20, 1));
        // The path under test stands in the file name column, so it reaches the program through
        // table contents, not the command line.
        write_file(run.dir.file("g.tbl"), geometry_table("image_id", {{"1", "30", "20", "0", "0", path}}));
        const auto before = folder_snapshot(run.dir.path());
        const auto r = run.go({}, "g.tbl");
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, "Error in opening Fits file [" + path + "] for image 0\n" +
                                         report("0x0020: FITSOPEN_FAILED", "0x0005: READ_GEOM")))
            << r.out;
        EXPECT_EQ(folder_snapshot(run.dir.path()), before);
    }
    EXPECT_FALSE(listener.connected());
}

TEST(FlagstackRefusal, FailedTileImageIsDeleted)
{
    struct Case {
        const char *name;
        // The text must occur in FIF_KEYS: otherwise find gives npos and replace throws
        // std::out_of_range.
        std::string from, to;  // FIF keyword text replaced
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {"header copy fails (CD matrix from CDELT1 nan)", "\\CDELT1 = -0.001", "\\CDELT1 = nan", {},
         "0x0015: BAD_FITS_HDR"},
        {"keyword write fails (CRVAL1 nan)", "\\CRVAL1 = 10.5", "\\CRVAL1 = nan", {}, "0x0007: BAD_KEYWORD_WRITE"},
        {"single-plane image alone", "\\CRVAL1 = 10.5", "\\CRVAL1 = nan", {"-sp", "q"},
         "0x0007: BAD_KEYWORD_WRITE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stack run;
        std::string fif = FIF_KEYS;
        fif.replace(fif.find(c.from), c.from.size(), c.to);
        write_file(run.dir.file("fif.tbl"), fif);
        const auto before = folder_snapshot(run.dir.path());
        const auto r = run.go(c.args);
        EXPECT_EQ(r.status, 64);
        // The error names the OUTPUT step, which shows that the bad value passed the reading steps
        // and failed while a tile image was being written.
        EXPECT_TRUE(ends_with(r.out, report(c.message, "0x001f: OUTPUT"))) << r.out;
        EXPECT_FALSE(tessel_test::file_exists(run.dir.file("p_Tile_001_Image.fits")));
        EXPECT_FALSE(tessel_test::file_exists(run.dir.file("q_Tile_001_Image.fits")));
        const auto after = folder_snapshot(run.dir.path());
        // Looser than comparing whole snapshots: files written before the failure may remain, but
        // those from before the run must be unchanged. A deleted input makes at() throw, which
        // also fails the test.
        for (const auto &[file, sum] : before) EXPECT_EQ(after.at(file), sum) << file;
    }
}

// A table line that never ends (a FIF or geometry table of /dev/zero, or one whose rows run into
// endless bytes) ends the run with the reader's line and the step's error, in bounded memory;
// an image list holds no line longer than a path.
TEST(FlagstackRefusal, TableLinesThatNeverEndAreRefused)
{
    ScratchDir aside;  // the endless inputs, apart from the folder that must stay as it was
    // The link gives the endless device a name ending in ".tbl". Through it the table reader's
    // error is expected, while "/dev/zero" itself given to -g is expected to be read as an image
    // list.
    ASSERT_EQ(symlink("/dev/zero", aside.file("zero.tbl").c_str()), 0);
    const modulefixture::EndlessPipe fif(aside.file("fif.tbl"), FIF_KEYS + "\\ ");
    const modulefixture::EndlessPipe geom(
        aside.file("g.tbl"), geometry_table("image_id", {{"1", "30", "20", "0", "0", "in_Tile_001_Image.fits"}}));
    struct Case {
        const char *name;
        // Exactly one option and its value, since the run below takes elements 0 and 1.
        std::vector<std::string> args;
        std::string tail;
    } cases[] = {
        {"FIF of /dev/zero", {"-f", "/dev/zero"},
         kEndlessLine + "\n read_fif_input table error: open ifile = /dev/zero\n" +
             report("0x0011: FOPEN_FAILED", "0x0004: FIF_READ")},
        {"FIF whose keyword lines run into a line without end", {"-f", fif.path()},
         kEndlessLine + "\n read_fif_input table error: open ifile = " + fif.path() + "\n" +
             report("0x0011: FOPEN_FAILED", "0x0004: FIF_READ")},
        {"geometry table of /dev/zero", {"-g", aside.file("zero.tbl")},
         kEndlessLine + "\n read_geom_input table error: open ifile = " + aside.file("zero.tbl") + "\n" +
             report("0x0011: FOPEN_FAILED", "0x0005: READ_GEOM")},
        {"geometry table whose rows run into a line without end", {"-g", geom.path()},
         kEndlessLine + "\n read_geom_input table error: Read Data\n" +
             report("0x001f: Unknown error", "0x0005: READ_GEOM")},
        {"image list of /dev/zero", {"-g", "/dev/zero"},
         "read_geom: Error: line 1 of the image list is longer than 254 characters\n" +
             report("0x0019: INCRT_PARAMS", "0x0005: READ_GEOM")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Stack run;
        const auto before = folder_snapshot(run.dir.path());
        // Started directly instead of through Stack::go, which has no way to pass a memory limit.
        auto r = tessel_test::run(tessel_test::program("tessel_flagstack"),
                                  {"-f", "fif.tbl", "-g", "list", "-to", "t.tbl", "-ti", "t.img", "-o", "p", "-b", "1",
                                   c.args[0], c.args[1]},
                                  run.dir.path(), tessel_test::small_memory(60));
        r.out = modulefixture::mask_times(r.out);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
        // The first and last match coincide when the line appears once, and also when it is absent
        // (npos both times), as the image list case allows.
        EXPECT_EQ(r.out.find(kEndlessLine), r.out.rfind(kEndlessLine));  // said once
        EXPECT_EQ(folder_snapshot(run.dir.path()), before);
    }
}

// A line longer than the table reader holds reads as the line cut at its limit, whatever the
// table: a run on a FIF and a geometry table with lines of 64 MB gives what the same tables
// with those lines cut give, in a small address space. The tile table holds the FIF's line cut.
TEST(FlagstackRefusal, LongTableLinesReadAsCutAtTheLimit)
{
    const std::size_t cut = TBL_LINE_MAX;
    const std::string row = geometry_table("image_id", {{"1", "30", "20", "0", "0", "in_Tile_001_Image.fits"}});
    const std::string head = row.substr(0, row.size() - 1);  // the row without its line feed
    struct Result {
        tessel_test::RunResult run;
        std::string tiles, list;
        std::vector<double> pixels;
    };
    // With whole true the long lines are written in full; with false they are written already cut
    // to the limit, which gives the reference result.
    auto go = [&](bool whole) {
        Stack s;
        const std::size_t comment = whole ? tessel_test::kLongLine : cut - 2;
        tessel_test::write_with_long_line(s.dir.file("fif.tbl"), "\\ ", comment, 'c', FIF_KEYS);
        // Counts everything after the first line feed, so it is the row's length as long as
        // geometry_table writes a single header line. With a line feed at index 50 and a head of
        // 101 characters, the row has 101 - 51 = 50.
        const std::size_t row_length = head.size() - (head.find('\n') + 1);
        // The row is lengthened with blanks after its last value, so cutting it loses no data and
        // both runs see the same fields.
        tessel_test::write_with_long_line(s.dir.file("g.tbl"), head,
                                          whole ? tessel_test::kLongLine : cut - row_length, ' ', "");
        Result r;
        r.run = tessel_test::run(tessel_test::program("tessel_flagstack"),
                                 {"-f", "fif.tbl", "-g", "g.tbl", "-to", "t.tbl", "-ti", "t.img", "-o", "p", "-b", "1"},
                                 s.dir.path(), whole ? tessel_test::small_memory(60) : tessel_test::Limits{});
        r.run.out = modulefixture::mask_times(r.run.out);
        r.tiles = tessel_test::read_file(s.dir.file("t.tbl"));
        r.list = tessel_test::read_file(s.dir.file("p_Tiles_List"));
        // A failed run may leave no image. The pixels then stay empty and the checks below report
        // it.
        if (tessel_test::file_exists(s.dir.file("p_Tile_001_Image.fits")))
            r.pixels = tessel_test::read_image(s.dir.file("p_Tile_001_Image.fits")).pixels;
        return r;
    };
    const Result whole = go(true), held = go(false);
    EXPECT_EQ(held.run.status, 0) << held.run.out;
    EXPECT_EQ(whole.run.status, 0) << whole.run.out;
    EXPECT_EQ(whole.run.out, held.run.out);
    EXPECT_EQ(whole.tiles, held.tiles);
    // The first cut + 1 characters are the comment line and its line feed: for a limit of 100 that
    // would be 2 + 98 + 1 = 101.
    EXPECT_EQ(whole.tiles.substr(0, cut + 1), "\\ " + std::string(cut - 2, 'c') + "\n");
    EXPECT_EQ(whole.list, held.list);
    EXPECT_EQ(whole.pixels, held.pixels);
    // Two empty pixel lists would also compare equal, so the size proves that an image was really
    // read.
    EXPECT_EQ(whole.pixels.size(), 30u * 20u);
}
