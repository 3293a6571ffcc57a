// The real tessel_flagmerge refusing runs that would destroy their own inputs or reach
// past local files: the message, the status, and the folder exactly as it was.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "merge_fixture.h"
#include "mergedfixture.h"
#include "tbl.h"
#include "testsupport.h"

using namespace merge_test;
using modulefixture::kEndlessLine;
using modulefixture::ends_with;
using modulefixture::folder_snapshot;
using modulefixture::geometry_table;
using tessel_test::int_card;
using tessel_test::ScratchDir;
using tessel_test::write_file;

namespace {

// Half of NX is the width of each tile, and the geometry rows below spell 6 and 8 out as text, so
// a change here must be carried into those rows and into the literal 6 of the pixel vectors.
constexpr int NX = 12, NY = 8;

// A FIF, two tiles covering it, their tile table and list, a namelist, a hard link to a
// tile and an empty folder.
struct Merge {
    // go() runs the program in this folder, which is what lets the tables, the list and the
    // arguments use bare file names.
    ScratchDir dir;
    Merge()
    {
        write_file(dir.file("fif.tbl"), fif_table(NX, NY));
        write_u8_cube(dir.file("t1.fits"), 6, NY, 1, std::vector<unsigned char>(6 * NY, 1), offsets(0, 0));
        write_u8_cube(dir.file("t2.fits"), 6, NY, 1, std::vector<unsigned char>(6 * NY, 2), offsets(6, 0));
        // These rows must repeat the size and offset of the images above: tile 2 is 6 x 8 at x
        // offset 6, so 6 + 6 fills the 12 columns of the frame.
        write_file(dir.file("tiles.tbl"), geometry_table("Tile_id", {{"1", "6", "8", "0", "0", "t1.fits"},
                                                      {"2", "6", "8", "6", "0", "t2.fits"}}));
        // The list carries names without geometry, so a run on it takes the offsets from the
        // OFFSET_X and OFFSET_Y cards of the images.
        write_file(dir.file("list"), "t1.fits\nt2.fits\n");
        write_file(dir.file("nl.txt"), "&TESSELFLAGMERGEIN\n verbose = 0\n&END\n");
        // The non-fatal EXPECT form is needed because a fatal gtest assertion returns from its
        // function, which a constructor does not allow.
        EXPECT_EQ(link(dir.file("t2.fits").c_str(), dir.file("hl.fits").c_str()), 0);
        EXPECT_EQ(mkdir(dir.file("D").c_str(), 0755), 0);
    }
    // `geom` may name a tile table or an image list, as both go through -g. Options in `more`
    // follow the fixed ones, and the clock readings in the output are masked before the caller
    // compares it.
    tessel_test::RunResult go(const std::string &geom, const std::vector<std::string> &more)
    {
        std::vector<std::string> args = {"-f", "fif.tbl", "-g", geom};
        args.insert(args.end(), more.begin(), more.end());
        auto r = tessel_test::run(tessel_test::program("tessel_flagmerge"), args, dir.path());
        r.out = mask(r.out);
        return r;
    }
};

}  // namespace

TEST(FlagmergeRefusal, AnOutputThatIsAnInputOrAFolderIsRefusedBeforeAnyRead)
{
    const std::string refused = failed(0x19, "INCRT_PARAMS", 0x11, "COMPUTE_RESULTS");
    struct Case {
        const char *name;
        std::string geom;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"the FIF", "tiles.tbl", {"-o", "fif.tbl"}, "Error: output file fif.tbl is the input file fif.tbl"},
        {"the tile table", "tiles.tbl", {"-o", "tiles.tbl"},
         "Error: output file tiles.tbl is the input file tiles.tbl"},
        {"the tile table by another path", "tiles.tbl", {"-o", "./tiles.tbl"},
         "Error: output file ./tiles.tbl is the input file tiles.tbl"},
        {"the image list", "list", {"-o", "list"}, "Error: output file list is the input file list"},
        {"a tile", "tiles.tbl", {"-o", "t1.fits"}, "Error: output file t1.fits is the input file t1.fits"},
        {"a tile behind leading blanks, which are no part of a name", "list", {"-o", "  t1.fits"},
         "Error: output file t1.fits is the input file t1.fits"},
        {"a hard link to a tile", "list", {"-o", "hl.fits"}, "Error: output file hl.fits is the input file t2.fits"},
        {"the namelist", "tiles.tbl", {"-n", "nl.txt", "-o", "nl.txt"},
         "Error: output file nl.txt is the input file nl.txt"},
        {"an empty folder", "tiles.tbl", {"-o", "D"}, "Error: output file D is a folder"},
        {"an empty folder named with its slash", "list", {"-o", "D/"}, "Error: output file D/ is a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Merge run;
        const auto before = folder_snapshot(run.dir.path());
        const auto r = run.go(c.geom, c.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, c.line + "\n" + refused)) << r.out;
        EXPECT_EQ(r.out.find("fill up"), std::string::npos);
        EXPECT_EQ(folder_snapshot(run.dir.path()), before);
    }
}

// Guards against refusing too much: folder D is rejected as an output above, but a file inside it
// is accepted.
TEST(FlagmergeRefusal, ANewOutputBesideTheInputsRuns)
{
    Merge run;
    const auto r = run.go("tiles.tbl", {"-o", "D/frame.fits"});
    EXPECT_EQ(r.status, 0) << r.out;
    const auto image = tessel_test::read_image(run.dir.file("D/frame.fits"));
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(NX * NY));
}

TEST(FlagmergeRefusal, TableAndListPathsOpenOnlyLocalFiles)
{
    // One listener spans the whole loop, so the check at the end covers the connections of all
    // runs at once.
    modulefixture::LoopbackListener listener;
    for (const auto &[name, path] : modulefixture::non_local_paths(listener, "t1.fits", "g.fits", "D")) {
        for (const bool table : {true, false}) {
            SCOPED_TRACE(std::string(name) + (table ? " in a tile table" : " in a list"));
            Merge run;
            // g.fits itself is absent. CFITSIO can fall back to a compressed sibling such as
            // g.fits.gz when the plain name is missing, so such a path could be opened unless the
            // program checks the name first.
            write_u8_cube(run.dir.file("g.fits.gz"), 6, NY, 1, std::vector<unsigned char>(6 * NY, 1), offsets(0, 0));
            write_file(run.dir.file("in.tbl"), geometry_table("Tile_id", {{"1", "6", "8", "0", "0", path}}));
            write_file(run.dir.file("in"), path + "\n");
            const auto before = folder_snapshot(run.dir.path());
            const auto r = run.go(table ? "in.tbl" : "in", {"-o", "out.fits"});
            EXPECT_EQ(r.status, 64);
            EXPECT_TRUE(ends_with(r.out, "Error in opening Fits file [" + path + "] for image 0\n" +
                                             failed(0x05, "FITSOPEN_FAILED", 0x05, "READ_GEOM")))
                << r.out;
            EXPECT_EQ(folder_snapshot(run.dir.path()), before);
        }
    }
    EXPECT_FALSE(listener.connected());
}

// The values exceed a 32-bit int in ways a plain cast would hide: 4294967296 is 2^32 and would
// wrap to offset 0, a valid position, and 2147483648 is one past the largest int.
TEST(FlagmergeRefusal, SizesAndOffsetsPastIntAreRefused)
{
    struct Case {
        const char *name;
        std::string fif;
        std::string geom;
        std::string line;
        int message;
        const char *message_text;
        int function;
        const char *function_text;
    } cases[] = {
        {"FIF NAXIS1",
         "\\int NAXIS1 = 99999999999\n" + fif_table(NX, NY).substr(fif_table(NX, NY).find("\\int NAXIS2")),
         "tiles.tbl",
         " read_fif_input: value of keyword NAXIS1 is past the largest frame size, 2147483647 pixels", 0x15,
         "BAD_FITS_HDR", 0x04, "FIF_READ"},
        {"tile table OffsetY", fif_table(NX, NY), "far.tbl",
         "read_geom: Error: value of column OffsetY in row 1 is past the range of pixel positions", 0x19,
         "INCRT_PARAMS", 0x05, "READ_GEOM"},
        {"tile OFFSET_X", fif_table(NX, NY), "far",
         "read_geom: Error: keyword OFFSET_X of image 0 is past the range of pixel positions", 0x19, "INCRT_PARAMS",
         0x05, "READ_GEOM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Merge run;
        write_file(run.dir.file("fif.tbl"), c.fif);
        write_u8_cube(run.dir.file("far.fits"), 6, NY, 1, std::vector<unsigned char>(6 * NY, 1),
                      {int_card("OFFSET_X", 4294967296L), int_card("OFFSET_Y", 0)});
        write_file(run.dir.file("far"), "far.fits\n");
        // The row points at the good tile t1.fits, so its OffsetY cell is the sole reason for the
        // refusal.
        write_file(run.dir.file("far.tbl"), geometry_table("Tile_id", {{"1", "6", "8", "0", "2147483648", "t1.fits"}}));
        const auto before = folder_snapshot(run.dir.path());
        const auto r = run.go(c.geom, {"-o", "out.fits"});
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, c.line + "\n" + failed(c.message, c.message_text, c.function, c.function_text)))
            << r.out;
        EXPECT_EQ(folder_snapshot(run.dir.path()), before);
    }
}

namespace {

// Appends header cards, written as they stand, to an existing image (its pixels untouched).
void append_cards(const std::string &path, const std::vector<std::string> &cards)
{
    int st = 0;
    fitsfile *f = nullptr;
    fits_open_file(&f, path.c_str(), READWRITE, &st);
    for (const std::string &c : cards) fits_write_record(f, c.c_str(), &st);
    fits_close_file(f, &st);
    ASSERT_EQ(st, 0) << path;
}

// "KEY     = value" as an 80-column card with the value right-justified to column 30.
std::string value_card(const std::string &key, const std::string &value)
{
    std::string c = key;
    c.resize(8, ' ');
    c += "= " + std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
    c.resize(80, ' ');
    return c;
}

// Two 16-bit tiles covering the frame, in a list.
void sixteen_bit_tiles(Merge &run)
{
    write_i16_cube(run.dir.file("t1.fits"), 6, NY, 0, std::vector<short>(6 * NY, 1), offsets(0, 0));
    write_i16_cube(run.dir.file("t2.fits"), 6, NY, 0, std::vector<short>(6 * NY, 3), offsets(6, 0));
}

}  // namespace

// The full frame takes the last tile's header, so CFITSIO would scale every value written with
// it: a tile whose BSCALE or BZERO is not the identity, as CFITSIO reads the header (a card given
// twice counts by its last one), is refused when it is read, before anything is written; one
// whose cards leave the identity is pasted as stored.
TEST(FlagmergeRefusal, ScaledTilesAreRefused)
{
    const std::string refused = failed(0x15, "BAD_FITS_HDR", 0x14, "READ_DATA");
    const std::string unscaled = "; tile images hold their values unscaled\n";
    struct Case {
        const char *name;
        bool sixteen;
        const char *tile;
        std::vector<std::string> cards;
        std::string out;  // what the run prints before the report
    } cases[] = {
        {"the last 8-bit tile with BSCALE 2", false, "t2.fits", {value_card("BSCALE", "2")},
         "read_data: Error: image [t2.fits] is scaled (BSCALE = 2, BZERO = 0)" + unscaled},
        {"the first 8-bit tile as signed bytes", false, "t1.fits", {value_card("BZERO", "-128")},
         "read_data: Error: image [t1.fits] is scaled (BSCALE = 1, BZERO = -128)" + unscaled},
        {"the last 16-bit tile with BSCALE 2", true, "t2.fits", {value_card("BSCALE", "2")},
         "fill up combined with image 0\nread_data: Error: image [t2.fits] is scaled (BSCALE = 2, BZERO = 0)" +
             unscaled},
        {"a 16-bit tile of unsigned values", true, "t1.fits", {value_card("BZERO", "32768")},
         "read_data: Error: image [t1.fits] is scaled (BSCALE = 1, BZERO = 32768)" + unscaled},
        {"both scaling cards", false, "t2.fits", {value_card("BSCALE", "0.5"), value_card("BZERO", "1")},
         "read_data: Error: image [t2.fits] is scaled (BSCALE = 0.5, BZERO = 1)" + unscaled},
        {"BZERO given twice, the last not 0", true, "t2.fits", {value_card("BZERO", "0"), value_card("BZERO", "5")},
         "fill up combined with image 0\nread_data: Error: image [t2.fits] is scaled (BSCALE = 1, BZERO = 5)" +
             unscaled},
        {"BSCALE given twice, the last not 1", false, "t1.fits",
         {value_card("BSCALE", "1"), value_card("BSCALE", "4")},
         "read_data: Error: image [t1.fits] is scaled (BSCALE = 4, BZERO = 0)" + unscaled},
    };
    for (const Case &c : cases) {
        for (const char *geom : {"tiles.tbl", "list"}) {
            SCOPED_TRACE(std::string(c.name) + " in " + geom);
            Merge run;
            if (c.sixteen) sixteen_bit_tiles(run);
            append_cards(run.dir.file(c.tile), c.cards);
            const auto before = folder_snapshot(run.dir.path());
            const auto r = run.go(geom, {"-o", "out.fits"});
            EXPECT_EQ(r.status, 64);
            EXPECT_TRUE(ends_with(r.out, c.out + refused)) << r.out;
            EXPECT_EQ(folder_snapshot(run.dir.path()), before);
        }
    }

    // Scaling cards that leave CFITSIO's scaling the identity change nothing: the tiles are
    // pasted as stored, and a pasted 3 reads back as 3.
    struct Identity {
        const char *name;
        std::vector<std::string> cards;
    } identities[] = {
        {"BSCALE 1 and BZERO 0", {value_card("BSCALE", "1.0"), value_card("BZERO", "0.0")}},
        {"BZERO given twice, the last 0", {value_card("BZERO", "5"), value_card("BZERO", "0")}},
    };
    for (const Identity &c : identities) {
        SCOPED_TRACE(c.name);
        Merge run;
        sixteen_bit_tiles(run);
        append_cards(run.dir.file("t2.fits"), c.cards);
        const auto r = run.go("list", {"-o", "out.fits"});
        ASSERT_EQ(r.status, 0) << r.out;
        const auto image = tessel_test::read_image(run.dir.file("out.fits"));
        ASSERT_EQ(image.pixels.size(), static_cast<size_t>(NX * NY));
        for (int y = 0; y < NY; ++y)
            for (int x = 0; x < NX; ++x) EXPECT_EQ(image.pixels[static_cast<size_t>(y * NX + x)], x < 6 ? 1 : 3);
    }
}

// A table line that never ends (a FIF or tile table of /dev/zero, or one whose rows run into
// endless bytes) ends the run with the reader's line and the step's error, in bounded memory;
// an image list holds no line longer than a path.
TEST(FlagmergeRefusal, TableLinesThatNeverEndAreRefused)
{
    ScratchDir aside;  // the endless inputs, apart from the folder that must stay as it was
    ASSERT_EQ(symlink("/dev/zero", aside.file("zero.tbl").c_str()), 0);
    const modulefixture::EndlessPipe tiles(aside.file("tiles.tbl"),
                                           geometry_table("Tile_id", {{"1", "6", "8", "0", "0", "t1.fits"},
                                                                      {"2", "6", "8", "6", "0", "t2.fits"}}));
    struct Case {
        const char *name;
        std::string fif, geom;
        std::string tail;
    } cases[] = {
        {"FIF of /dev/zero", "/dev/zero", "tiles.tbl",
         kEndlessLine + "\n read_fif_input table error: open ifile = /dev/zero\n" +
             failed(0x11, "FOPEN_FAILED", 0x04, "FIF_READ")},
        {"tile table of /dev/zero", "fif.tbl", aside.file("zero.tbl"),
         kEndlessLine + "\n read_geom_input table error: open ifile = " + aside.file("zero.tbl") + "\n" +
             failed(0x11, "FOPEN_FAILED", 0x05, "READ_GEOM")},
        {"tile table whose rows run into a line without end", "fif.tbl", tiles.path(),
         kEndlessLine + "\n read_geom_input table error: Read Data\n" + failed(0x1a, "TABLE_READ", 0x05, "READ_GEOM")},
        {"tile table whose OUTPUT_DIR runs on for 64 MB", "fif.tbl", "dir.tbl",
         "read_geom: Error: OUTPUT_DIR of dir.tbl is longer than the table reader holds\n" +
             failed(0x19, "INCRT_PARAMS", 0x05, "READ_GEOM")},
        {"image list of /dev/zero", "fif.tbl", "/dev/zero",
         "read_geom: Error: line 1 of the image list is longer than 254 characters\n" +
             failed(0x19, "INCRT_PARAMS", 0x05, "READ_GEOM")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Merge run;
        if (c.geom == "dir.tbl")
            tessel_test::write_runs(run.dir.file("dir.tbl"),
                                    {{"\\char OUTPUT_DIR = ", tessel_test::kLongLine, 'd'},
                                     {"\n" + geometry_table("Tile_id", {{"1", "6", "8", "0", "0", "t1.fits"}})}});
        const auto before = folder_snapshot(run.dir.path());
        auto r = tessel_test::run(tessel_test::program("tessel_flagmerge"), {"-f", c.fif, "-g", c.geom, "-o", "out.fits"},
                                  run.dir.path(), tessel_test::small_memory(60));
        r.out = mask(r.out);
        EXPECT_EQ(r.status, 64);
        EXPECT_TRUE(ends_with(r.out, c.tail)) << r.out;
        EXPECT_EQ(r.out.find(kEndlessLine), r.out.rfind(kEndlessLine));  // said once
        EXPECT_EQ(folder_snapshot(run.dir.path()), before);
    }
}

// A line longer than the table reader holds reads as the line cut at its limit: a FIF with a
// comment line of 64 MB and a tile table with a comment line and a row of 64 MB give the full
// frame that the same tables with those lines cut give, in a small address space.
TEST(FlagmergeRefusal, LongTableLinesReadAsCutAtTheLimit)
{
    using tessel_test::Run;
    const std::size_t cut = TBL_LINE_MAX;
    const std::string names = geometry_table("Tile_id", {});
    const std::string row1 = geometry_table("Tile_id", {{"1", "6", "8", "0", "0", "t1.fits"}}).substr(names.size());
    const std::string row2 = geometry_table("Tile_id", {{"2", "6", "8", "6", "0", "t2.fits"}}).substr(names.size());
    const std::string row1_text = row1.substr(0, row1.size() - 1);
    auto go = [&](bool whole, std::vector<double> *pixels) {
        Merge m;
        const std::size_t big = tessel_test::kLongLine;
        tessel_test::write_runs(m.dir.file("fif.tbl"), {{"\\ ", whole ? big : cut - 2, 'c'}, {"\n" + fif_table(NX, NY)}});
        tessel_test::write_runs(m.dir.file("long.tbl"), {{"\\ ", whole ? big : cut - 2, 'c'},
                                                        {"\n" + names + row1_text, whole ? big : cut - row1_text.size()},
                                                        {"\n" + row2}});
        auto r = tessel_test::run(tessel_test::program("tessel_flagmerge"),
                                  {"-f", "fif.tbl", "-g", "long.tbl", "-o", "out.fits"}, m.dir.path(),
                                  whole ? tessel_test::small_memory(60) : tessel_test::Limits{});
        r.out = mask(r.out);
        if (tessel_test::file_exists(m.dir.file("out.fits")))
            *pixels = tessel_test::read_image(m.dir.file("out.fits")).pixels;
        return r;
    };
    std::vector<double> whole_pixels, held_pixels;
    const auto whole = go(true, &whole_pixels), held = go(false, &held_pixels);
    EXPECT_EQ(held.status, 0) << held.out;
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_EQ(whole.out, held.out);
    EXPECT_EQ(whole_pixels, held_pixels);
    EXPECT_EQ(whole_pixels.size(), static_cast<std::size_t>(NX * NY));
}
