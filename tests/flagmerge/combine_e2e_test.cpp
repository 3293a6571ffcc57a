// The real tessel_flagmerge on small FIF tables, tile tables, image lists and tile images:
// whole console output, exit status, and the full-frame image's pixels and header.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <fitsio.h>

#include "merge_fixture.h"
#include "testsupport.h"

using namespace merge_test;
using tessel_test::Card;
using tessel_test::int_card;
using tessel_test::ScratchDir;
using tessel_test::text_card;
using tessel_test::write_file;

namespace {

// Runs the real tessel_flagmerge as a separate program in scratch folders and compares its console
// text, exit status and full-frame image with what the tests work out themselves. Tile records are
// the common source: write_tile turns them into FITS files, tile_table or list_file names those
// files for the program, and expected_frame pastes the same records in memory. Merge supplies the
// folder, the FIF table and the usual command line. The order of the tiles matters, since later
// ones win an overlap and the last one supplies the output header. Tests that need a memory or
// file size limit start the program through /bin/sh instead.
constexpr int NX = 12, NY = 8;  // the FIF of every case

// One tile image to write: its box in the FIF and its pixels (plane after plane).
struct Tile {
    // Bare file name; the folder is added by write_tile and list_file, and stated once for the
    // whole table by tile_table.
    std::string name;
    int bitpix;  // 8 or 16
    int w, h, planes;
    // Zero-based place of the tile's first pixel in the FIF. A tile fits while xoff and yoff are
    // not negative, xoff + w <= NX and yoff + h <= NY.
    int xoff, yoff;
    // Must hold w * h * planes values, x fastest. An int carries both the unsigned 8-bit 255 and
    // the signed 16-bit -32768 until write_tile narrows it.
    std::vector<int> pixels;
    std::vector<Card> more;  // header cards besides the offsets
};

// Pixel value of a tile, distinct for every tile, plane and place; some are 0.
std::vector<int> pattern(int seed, int w, int h, int planes)
{
    // With seed 2, the pixel x = 1, y = 0 is 21 in plane 0 and 26 in plane 1. The largest value
    // the 8-bit tiles get from here is 51 (seed 2, plane 4, x + y = 11), so narrowing to a byte
    // loses nothing. Bigger seeds or tiles have to stay below 256 for that to hold.
    std::vector<int> v;
    for (int p = 0; p < planes; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) v.push_back((x + y) % 3 == 0 ? 0 : seed * 10 + p * 5 + x + y);
    return v;
}

void write_tile(const std::string &dir, const Tile &t)
{
    const std::string path = dir + "/" + t.name;
    // The offsets go into the header even if a table will state them too, because a plain list
    // file has no other place for them.
    std::vector<Card> cards = offsets(t.xoff, t.yoff, t.more);
    if (t.bitpix == 16) {
        // A plane count of 1 is passed as 0 to get a 2-D image. Higher counts still make a cube,
        // which the failure case of a 16-bit image with three planes depends on.
        write_i16_cube(path, t.w, t.h, t.planes > 1 ? t.planes : 0,
                       std::vector<short>(t.pixels.begin(), t.pixels.end()), cards);
    } else {
        // This branch takes every bitpix other than 16, so a tile of another type must be written
        // by the test itself, as FailuresWriteNoImage does for its 32-bit one.
        write_u8_cube(path, t.w, t.h, t.planes, std::vector<unsigned char>(t.pixels.begin(), t.pixels.end()), cards);
    }
}

// The full frame the tiles make: later tiles overwrite earlier ones, uncovered pixels are 0.
std::vector<double> expected_frame(const std::vector<Tile> &tiles, int planes)
{
    // Each tile must lie inside the frame and have at least `planes` planes, as no index is
    // checked. For a tile at offset 7, 0, its pixel x = 0, y = 7 of plane 4 goes to (4 * 8 + 0 +
    // 7) * 12 + 7 = 475, inside the 480 values of a five-plane frame.
    std::vector<double> f(static_cast<size_t>(NX) * NY * planes, 0.0);
    for (const Tile &t : tiles)
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < t.h; ++y)
                for (int x = 0; x < t.w; ++x)
                    f[(static_cast<size_t>(p) * NY + t.yoff + y) * NX + t.xoff + x] =
                        t.pixels[(static_cast<size_t>(p) * t.h + y) * t.w + x];
    return f;
}

std::string tile_table(const std::string &dir, const std::vector<Tile> &tiles)
{
    // The folder stands in OUTPUT_DIR with its closing slash, since the rows carry bare file
    // names.
    std::string t = "\\char OUTPUT_DIR = " + dir + "/\n\\int NumTiles = " + std::to_string(tiles.size()) +
                    "\n"
                    "|Tile_id|ImageX|ImageY| OffsetX | OffsetY |   filename     |\n"
                    "| int   | int  |  int |   int   |    int  |   char         |\n";
    int id = 1;
    for (const Tile &x : tiles) {
        char buf[200];
        // The field widths keep each number under its column between the bars of the header lines,
        // so a width changed here must be changed there as well.
        std::snprintf(buf, sizeof buf, "%8d %6d %6d %9d %9d  %-s\n", id++, x.w, x.h, x.xoff, x.yoff, x.name.c_str());
        t += buf;
    }
    return t;
}

std::string list_file(const std::string &dir, const std::vector<Tile> &tiles)
{
    // Full paths, one per line, in the order the program is to paste them. An empty vector gives
    // an empty file.
    std::string t;
    for (const Tile &x : tiles) t += dir + "/" + x.name + "\n";
    return t;
}

// Replaces every @ by the scratch folder.
std::string at(const std::string &text, const std::string &dir)
{
    // Expected texts can be written before the scratch folder exists, with @ in place of its path.
    std::string s = text;
    // The search starts again from the beginning after each replacement, so the folder path itself
    // must hold no @ or the loop would not end.
    for (size_t k; (k = s.find('@')) != std::string::npos;) s.replace(k, 1, dir);
    return s;
}

// The whole card of a keyword, blanks at its end removed; "" when missing.
std::string card_of(const tessel_test::FitsImage &img, const std::string &key)
{
    // The character after the key has to be a blank, '=' or the end of the card, so that CRPIX1
    // does not match a longer keyword starting with the same letters. The first matching card
    // wins, and the loop works on a copy because it strips the blanks.
    for (std::string c : img.cards)
        if (c.compare(0, key.size(), key) == 0 && (c.size() == key.size() || c[key.size()] == ' ' || c[key.size()] == '=')) {
            while (!c.empty() && c.back() == ' ') c.pop_back();
            return c;
        }
    return "";
}

std::vector<std::string> comments(const tessel_test::FitsImage &img)
{
    std::vector<std::string> v;
    for (std::string c : img.cards)
        if (c.compare(0, 8, "COMMENT ") == 0) {
            while (!c.empty() && c.back() == ' ') c.pop_back();
            // A blank COMMENT card shrinks to 7 characters once its blanks are gone. Taking the
            // smaller of its size and 8 then yields an empty text, where substr(8) would throw.
            v.push_back(c.substr(std::min<size_t>(c.size(), 8)));
        }
    return v;
}

// Working place of one test. The FIF table is written on construction, so a test that needs
// another frame size overwrites fif.tbl before it starts the program.
struct Merge {
    ScratchDir dir;
    Merge() { write_file(dir.file("fif.tbl"), fif_table(NX, NY)); }
    // Runs the program on a geometry file of the scratch folder, with `more` placed after the
    // usual arguments. Every call writes to the same full.fits, so a result must be read before
    // the next call. The returned text is already masked and can be compared whole.
    tessel_test::RunResult go(const std::string &geom, std::vector<std::string> more = {})
    {
        std::vector<std::string> args = {"-f", dir.file("fif.tbl"), "-g", dir.file(geom), "-o", dir.file("full.fits")};
        args.insert(args.end(), more.begin(), more.end());
        auto r = tessel_test::run(tessel_test::program("tessel_flagmerge"), args, dir.path());
        r.out = mask(r.out);
        return r;
    }
};

// Covers the 16-bit path: overlap order, the replaced output file, and which header cards come
// from the FIF table and which from the last tile. At frame column 5, row 2 tile a has 17 and tile
// b 21, so 21 must remain. At column 8, row 5 b's 27 gives way to a 0 of c, which shows that zeros
// are pasted like any other value.
TEST(MergeCombine, SixteenBitTilesFromAList)
{
    Merge m;
    // b overlaps a (its zeros overwrite a's values); c ends at the FIF's last column and row.
    std::vector<Tile> tiles = {
        {"a.fits", 16, 6, 4, 1, 0, 0, pattern(1, 6, 4, 1), {text_card("ONLYA", "first")}},
        {"b.fits", 16, 6, 4, 1, 4, 2, pattern(2, 6, 4, 1), {}},
        {"c.fits", 16, 6, 4, 1, 6, 4, pattern(3, 6, 4, 1),
         {int_card("USEBIT", 5, "Use_Bit_Pattern - bits used in coaddition"), int_card("CRPIX1", 99),
          text_card("CTYPE1", "GLON-CAR")}},
    };
    // The lowest 16-bit value has to come through unchanged. It lands at column 6, row 4, where it
    // also replaces b's 24.
    tiles[2].pixels[0] = -32768;
    for (const Tile &t : tiles) write_tile(m.dir.path(), t);
    // The template's own COMMENT cards stay.
    {
        // CFITSIO calls return at once when the status is already set, so a single check after the
        // close covers all three. The file must be closed before the program opens it.
        int st = 0;
        fitsfile *f = nullptr;
        fits_open_file(&f, m.dir.file("c.fits").c_str(), READWRITE, &st);
        fits_write_comment(f, "made for the test", &st);
        fits_close_file(f, &st);
        ASSERT_EQ(st, 0);
    }
    write_file(m.dir.file("tiles.lst"), list_file(m.dir.path(), tiles));
    // An existing output is replaced.
    write_file(m.dir.file("full.fits"), "old contents\n");

    auto r = m.go("tiles.lst");
    EXPECT_EQ(r.out, banner() + fif_cards(NX, NY) +
                         "fill up combined with image 0\n"
                         "fill up combined with image 1\n"
                         "fill up combined with image 2\n"
                         "num pixs 96\n" +
                         succeeded());
    EXPECT_EQ(r.status, 0);

    auto img = tessel_test::read_image(m.dir.file("full.fits"));
    EXPECT_EQ(img.bitpix, 16);
    EXPECT_EQ(img.naxes, (std::vector<long>{NX, NY}));
    auto want = expected_frame(tiles, 1);
    // Checks the expectation itself: only c reaches row 7, and it starts at column 6.
    EXPECT_EQ(want[7 * NX + 0], 0.0);  // no tile covers the lower left corner's row 7
    EXPECT_EQ(img.pixels, want);

    EXPECT_EQ(card_of(img, "NAXIS1"), "NAXIS1  =                   12 /  Axis Length");
    EXPECT_EQ(card_of(img, "NAXIS2"), "NAXIS2  =                    8 /  Axis Length");
    EXPECT_EQ(card_of(img, "BITPIX"), "BITPIX  =                   16 / Bits per pixel- BYTE");
    // Tile c carries CRPIX1 = 99 and CTYPE1 = GLON-CAR, so 150.5 here and RA---TAN below show that
    // the values of the FIF table replace those of the template tile.
    EXPECT_EQ(img.value("CRPIX1"), "150.5");
    EXPECT_EQ(img.value("CRPIX2"), "100.5");
    EXPECT_EQ(img.value("CRVAL1"), "10.5");
    EXPECT_EQ(img.value("CRVAL2"), "-20.25");
    EXPECT_EQ(img.value("CDELT1"), "-0.001");
    EXPECT_EQ(img.value("CROTA2"), "0.");
    EXPECT_EQ(card_of(img, "CTYPE1"), "CTYPE1  = 'RA---TAN'           / RA projection type");
    EXPECT_EQ(card_of(img, "CTYPE2"), "CTYPE2  = 'DEC--TAN'           / DEC projection type");
    EXPECT_EQ(card_of(img, "CRPIX1"), "CRPIX1  =                150.5 / Reference pixel along axis 1");
    // A card the FIF table does not set is kept from the last tile.
    EXPECT_EQ(img.value("USEBIT"), "5");
    // The offsets place a tile within the frame and have no meaning for the full frame, so they
    // must not be copied along with the template's other cards.
    EXPECT_FALSE(img.has("OFFSET_X"));
    EXPECT_FALSE(img.has("OFFSET_Y"));
    EXPECT_FALSE(img.has("ONLYA"));  // the header comes from the last tile only
    // The template's COMMENT cards (CFITSIO's two, then the test's), then the module's two.
    auto com = comments(img);
    ASSERT_EQ(com.size(), 5u);
    EXPECT_EQ(com[2], "made for the test");
    EXPECT_EQ(com[3], "TESSEL_FLAGMERGE Module Version 1.7 image created");
    // The time differs from run to run, so only its length is checked; 24 characters is the length
    // of a ctime text without its newline.
    EXPECT_EQ(com[4].size(), 24u);  // the local creation time
    auto v = tessel_test::fitsverify(m.dir.file("full.fits"));
    EXPECT_TRUE(v.first) << v.second;
}

// A tile list line may end in blanks, as it may begin with them: the file is the name without them,
// and the run is the run of the list without them.
TEST(MergeCombine, TileListLinesEndingInBlanks)
{
    Merge m;
    std::vector<Tile> tiles = {
        {"a.fits", 16, 6, 4, 1, 0, 0, pattern(1, 6, 4, 1), {}},
        {"b.fits", 16, 6, 4, 1, 4, 2, pattern(2, 6, 4, 1), {}},
    };
    for (const Tile &t : tiles) write_tile(m.dir.path(), t);
    write_file(m.dir.file("plain.lst"), list_file(m.dir.path(), tiles));
    // Blanks stand before and after the first name and after the second, so both ends of a line
    // are tried.
    write_file(m.dir.file("blanks.lst"), "  " + m.dir.file("a.fits") + "  \n" + m.dir.file("b.fits") + " \n");
    auto plain = m.go("plain.lst");
    ASSERT_EQ(plain.status, 0) << plain.out;
    // Has to be read now, because the next run replaces full.fits.
    const auto want = tessel_test::read_image(m.dir.file("full.fits")).pixels;
    auto r = m.go("blanks.lst");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(tessel_test::read_image(m.dir.file("full.fits")).pixels, want);
}

// Covers the 8-bit path with five planes. The two tiles lie side by side, columns 0 to 6 and 7 to
// 11, but t1 has only five rows, which leaves rows 5 to 7 below it uncovered in every plane.
TEST(MergeCombine, EightBitCubesFromATileTable)
{
    Merge m;
    std::vector<Tile> tiles = {
        {"t1.fits", 8, 7, 5, 5, 0, 0, pattern(1, 7, 5, 5), {}},
        {"t2.fits", 8, 5, 8, 5, 7, 0, pattern(2, 5, 8, 5), {int_card("PLN1BIT", 3, "bit number stored in plane 1")}},
    };
    // The highest 8-bit value, which would come back negative if the bytes were taken as signed.
    tiles[1].pixels[1] = 255;
    for (const Tile &t : tiles) write_tile(m.dir.path(), t);
    write_file(m.dir.file("tiles.tbl"), tile_table(m.dir.path(), tiles));

    auto r = m.go("tiles.tbl");
    // The count covers all planes: 12 * 8 * 5 = 480. Unlike 16-bit tiles, 8-bit ones print no
    // "fill up" line.
    EXPECT_EQ(r.out, banner() + fif_cards(NX, NY) + "num pixs 480\n" + succeeded());
    EXPECT_EQ(r.status, 0);
    auto img = tessel_test::read_image(m.dir.file("full.fits"));
    EXPECT_EQ(img.bitpix, 8);
    EXPECT_EQ(img.naxes, (std::vector<long>{NX, NY, 5}));
    EXPECT_EQ(img.pixels, expected_frame(tiles, 5));
    EXPECT_EQ(img.pixels[7 * NX + 0], 0.0);  // below t1, in every plane
    EXPECT_EQ(img.pixels[4 * NX * NY + 7 * NX + 0], 0.0);
    EXPECT_EQ(card_of(img, "BITPIX"), "BITPIX  =                    8 / Bits per pixel- BYTE");
    // PLN1BIT is in t2 only, the last tile, whose header is the template.
    EXPECT_EQ(img.value("PLN1BIT"), "3");
    EXPECT_FALSE(img.has("OFFSET_X"));
    auto v = tessel_test::fitsverify(m.dir.file("full.fits"));
    EXPECT_TRUE(v.first) << v.second;
}

// Fixes the complete text of a run with -v, so any change to a message or to the order of the
// steps shows up here.
TEST(MergeCombine, VerboseRun)
{
    Merge m;
    // One row of two pixels in each of two planes, with one nonzero value per plane, keeps the
    // pixel trace down to two lines. Zeros are pasted without a trace line.
    std::vector<Tile> tiles = {{"v.fits", 8, 2, 1, 2, 3, 5, {0, 7, 9, 0}, {}}};
    write_tile(m.dir.path(), tiles[0]);
    write_file(m.dir.file("v.lst"), list_file(m.dir.path(), tiles));
    auto r = m.go("v.lst", {"-v"});
    const std::string v = m.dir.file("v.fits");
    // In the trace, the value 7 sits in plane 0 at x = 1 of a tile with offset 3, 5, so its index
    // in the frame plane is 5 * 12 + 3 + 1 = 64. The 9 of plane 1 has x = 0 and index 63. The "!"
    // before the output name is CFITSIO's sign to replace an existing file.
    EXPECT_EQ(r.out, at(banner() +
                            "tessel_flagmerge_parse_args: Input Namelist File = \t\n"
                            "tessel_flagmerge_parse_args: FIF Input Table File = \t@/fif.tbl\n"
                            "tessel_flagmerge_parse_args: Image Geom Input Table File = \t@/v.lst\n"
                            "tessel_flagmerge_parse_args: Output Image File = \t@/full.fits\n"
                            "tessel_flagmerge_parse_args: I_Verbose = \t\t\t1\n"
                            " fif_updat_table: FIF input filename = @/fif.tbl\n"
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
                            "NAXIS1 = 12 \n"
                            "NAXIS2 = 8 \n" +
                            fif_cards(NX, NY) +
                            " read_geom_table: GEOM input filename = @/v.lst\n"
                            "reading image header [@/v.fits]\n"
                            "im 0 size 2 1 off 3 5\n"
                            "FIF pixs 12.000000 8.000000\n"
                            "xoff yoff 3 5 size 2 1 \n"
                            "read_data: Reading input data from FITS file @/v.fits\n"
                            "image @/v.fits size x = 2 y = 1\n"
                            "k i j im_indx comb_indx  0 1 0 1 64 7 \n"
                            "k i j im_indx comb_indx  1 0 0 0 63 9 \n"
                            "in file[@/v.fits]\n"
                            "outfile[!@/full.fits]\n"
                            "num pixs 192\n" +
                            succeeded(true),
                        m.dir.path()));
    EXPECT_EQ(r.status, 0);
    auto img = tessel_test::read_image(m.dir.file("full.fits"));
    EXPECT_EQ(img.pixels, expected_frame(tiles, 2));
}

// Each case must end with status 64 and leave no full.fits. The "fill up" lines in the expected
// texts tell how many 16-bit tiles were pasted before the bad one stopped the run. The limits are
// tried closely: offset 9 plus width 4 is 13, one more than the 12 columns.
TEST(MergeCombine, FailuresWriteNoImage)
{
    const std::string fif = fif_cards(NX, NY);
    const std::string combine_failed = "tessel_flagmerge Error Message      ";
    struct Case {
        const char *name;
        std::vector<Tile> tiles;
        // Picks the geometry file, and with it whether the offsets are taken from the table or
        // from the tile headers.
        std::string geom;  // "list", "table", or "empty"
        std::string out;   // after the FIF cards; @ stands for the scratch folder
    } cases[] = {
        {"one column beyond the FIF",
         {{"a.fits", 16, 4, 4, 1, 0, 0, pattern(1, 4, 4, 1), {}}, {"b.fits", 16, 4, 4, 1, 9, 0, pattern(2, 4, 4, 1), {}}},
         "table",
         "fill up combined with image 0\n"
         "image [@/b.fits] size exceeds the FIF size.\n " +
             failed(0x1f, "IMAGE_OUT_OF_FIF", 0x11, "COMPUTE_RESULTS")},
        {"negative offset", {{"a.fits", 16, 4, 4, 1, 0, -1, pattern(1, 4, 4, 1), {}}}, "list",
         "image [@/a.fits] size exceeds the FIF size.\n " + failed(0x1f, "IMAGE_OUT_OF_FIF", 0x11, "COMPUTE_RESULTS")},
        {"BITPIX other than the first image's",
         {{"a.fits", 16, 4, 4, 1, 0, 0, pattern(1, 4, 4, 1), {}}, {"b.fits", 8, 4, 4, 2, 4, 0, pattern(2, 4, 4, 2), {}}},
         "list",
         "fill up combined with image 0\n"
         "image [@/b.fits] has BITPIX 8, the first tile image 16\n" +
             failed(0x1b, "BIT_ERROR", 0x11, "COMPUTE_RESULTS")},
        {"plane count other than the first image's",
         {{"a.fits", 8, 4, 4, 5, 0, 0, pattern(1, 4, 4, 5), {}}, {"b.fits", 8, 4, 4, 3, 4, 0, pattern(2, 4, 4, 3), {}}},
         "table",
         "image [@/b.fits] has 3 planes, the first tile image 5\n" +
             failed(0x1c, "UNMATCHED DIMS IN INPUT FITS FILES", 0x11, "COMPUTE_RESULTS")},
        {"16-bit image of three planes",
         {{"a.fits", 16, 4, 4, 1, 0, 0, pattern(1, 4, 4, 1), {}}, {"b.fits", 16, 4, 4, 3, 4, 0, pattern(2, 4, 4, 3), {}}},
         "table",
         "fill up combined with image 0\n"
         "image [@/b.fits] has 3 planes; 16-bit tile images have one\n" +
             failed(0x1c, "UNMATCHED DIMS IN INPUT FITS FILES", 0x11, "COMPUTE_RESULTS")},
        {"read failure of the third of five images",
         {{"a.fits", 16, 2, 2, 1, 0, 0, pattern(1, 2, 2, 1), {}},
          {"b.fits", 16, 2, 2, 1, 2, 0, pattern(2, 2, 2, 1), {}},
          {"c.fits", 32, 2, 2, 1, 4, 0, {}, {}},
          {"d.fits", 16, 2, 2, 1, 6, 0, pattern(4, 2, 2, 1), {}},
          {"e.fits", 16, 2, 2, 1, 8, 0, pattern(5, 2, 2, 1), {}}},
         "list",
         "fill up combined with image 0\nfill up combined with image 1\n" +
             failed(0x1b, "BIT_ERROR", 0x14, "READ_DATA")},
        {"tile whose pixels are cut short",
         {{"cut.fits", 8, 10, 8, 3, 0, 0, pattern(2, 10, 8, 3), {}}},
         "list",
         failed(0x12, "COULDNOTREAD", 0x14, "READ_DATA")},
        {"no images", {}, "empty",
         "Output: Error in opening input image []\n" + failed(0x11, "FOPEN_FAILED", 0x1f, "OUTPUT")},
    };
    // Each pass builds a new Merge, so no output or tile of an earlier case can affect the check
    // that full.fits is absent.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Merge m;
        for (const Tile &t : c.tiles) {
            // The 32-bit tile has no pixel vector; write_filled gives it a constant value. It
            // still gets proper offsets, so that its pixel type is what fails and not its place.
            if (t.bitpix == 32)
                write_filled(m.dir.file(t.name), LONG_IMG, t.w, t.h, 1.0, offsets(t.xoff, t.yoff));
            else
                write_tile(m.dir.path(), t);
            // A cut tile keeps its header and a few bytes of its pixels.
            if (t.name == "cut.fits") {
                // The tile has 10 * 8 * 3 = 240 bytes of pixels after a header record of 2880
                // bytes. Keeping 100 of them cuts it within the second plane, so the header still
                // reads well and the failure comes from reading pixels.
                ASSERT_EQ(truncate(m.dir.file(t.name).c_str(), 2880 + 100), 0);
            }
        }
        // Name for both the "list" and the "empty" case; the latter writes a file of no bytes.
        std::string geom = "tiles.lst";
        if (c.geom == "table") {
            geom = "tiles.tbl";
            write_file(m.dir.file(geom), tile_table(m.dir.path(), c.tiles));
        } else {
            write_file(m.dir.file(geom), c.geom == "empty" ? "" : list_file(m.dir.path(), c.tiles));
        }
        auto r = m.go(geom);
        EXPECT_EQ(r.out, banner() + fif + at(c.out, m.dir.path()));
        EXPECT_EQ(r.status, 64);
        EXPECT_FALSE(tessel_test::file_exists(m.dir.file("full.fits")));
    }
}

// Under AddressSanitizer an allocation too large for memory aborts the program unless
// the sanitizer is told to return null as the plain allocator does; the programs run
// by the test inherit this setting.
class AllocationsMayFail {
public:
    AllocationsMayFail()
    {
        // The text is copied into old_ before setenv runs, because changing the environment may
        // invalidate the pointer getenv returned.
        const char *old = std::getenv("ASAN_OPTIONS");
        had_ = old != nullptr;
        if (had_) old_ = old;
        // Options already set are kept and joined with a colon: "a=1" becomes
        // "a=1:allocator_may_return_null=1". With none set, no colon is put in front.
        setenv("ASAN_OPTIONS", (old_ + (old_.empty() ? "" : ":") + "allocator_may_return_null=1").c_str(), 1);
    }
    // Puts the variable back when the test's scope ends, also after an early return, so later
    // tests run with the environment they would have had.
    ~AllocationsMayFail()
    {
        if (had_)
            setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }

private:
    // Tells a variable that was set but empty from one that was not set. The first is restored as
    // empty, the second removed.
    bool had_ = false;
    std::string old_;
};

// Each pixel type reports the failed allocation with its own text, so both are run. The tile
// itself is small and valid, which leaves the frame size as the only cause.
TEST(MergeCombine, CanvasThatCannotBeAllocated)
{
    // A frame of (2^31 - 1)^2 pixels: no canvas plane of that size can be allocated.
    constexpr int BIG = 2147483647;
    struct Case {
        const char *name;
        Tile tile;
        std::string out;  // after the FIF cards
    } cases[] = {
        {"8-bit planes", {"a.fits", 8, 2, 2, 3, 0, 0, pattern(1, 2, 2, 3), {}},
         "Error in allocating memory for output Images 0\n" + failed(0x71, "MALLOC_FAILED", 0x11, "COMPUTE_RESULTS")},
        {"16-bit plane", {"a.fits", 16, 2, 2, 1, 0, 0, pattern(1, 2, 2, 1), {}},
         "Error in allocating memory for SP Combined Image\n" +
             failed(0x71, "MALLOC_FAILED", 0x11, "COMPUTE_RESULTS")},
    };
    // Must exist before the first run, since a child process takes its environment at the start.
    AllocationsMayFail may_fail;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Merge m;
        // Replaces the 12 x 8 table that Merge wrote when it was constructed.
        write_file(m.dir.file("fif.tbl"), fif_table(BIG, BIG));
        write_tile(m.dir.path(), c.tile);
        write_file(m.dir.file("a.lst"), list_file(m.dir.path(), {c.tile}));
        auto r = m.go("a.lst");
        EXPECT_EQ(r.out, banner() + fif_cards(BIG, BIG) + c.out);
        EXPECT_EQ(r.status, 64);
        EXPECT_FALSE(tessel_test::file_exists(m.dir.file("full.fits")));
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro under AddressSanitizer, while Clang answers through __has_feature.
constexpr bool UNDER_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// __has_feature is called in an #if of its own, because a preprocessor without it could not parse
// the call even behind a defined() test on the same line.
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif
#else
constexpr bool UNDER_ASAN = false;
#endif

// The 8-bit canvas planes go to the file through one buffer of all planes. In a run
// whose address space holds the canvas but not that buffer too, the output step says so
// after the pixel count.
TEST(MergeCombine, EightBitOutputBufferThatCannotBeAllocated)
{
    if (UNDER_ASAN) GTEST_SKIP() << "AddressSanitizer needs more address space than this run may have";
    // The canvas of 4 * 144,000,000 = 576,000,000 bytes fits under the limit of 1,073,741,824, but
    // with a second buffer of that size the total is 1,152,000,000. A smaller SIDE could let both
    // fit, and the run would then succeed.
    constexpr int SIDE = 12000;  // four planes of 144,000,000 bytes
    Merge m;
    write_file(m.dir.file("fif.tbl"), fif_table(SIDE, SIDE));
    const Tile tile = {"a.fits", 8, 2, 2, 4, 0, 0, pattern(1, 2, 2, 4), {}};
    write_tile(m.dir.path(), tile);
    write_file(m.dir.file("a.lst"), list_file(m.dir.path(), {tile}));
    // 1 GiB of address space: the program and its 576,000,000-byte canvas fit, a second copy does not.
    auto r = tessel_test::run("/bin/sh",
                              {"-c", "ulimit -v 1048576 && exec \"$0\" \"$@\"", tessel_test::program("tessel_flagmerge"),
                               "-f", "fif.tbl", "-g", "a.lst", "-o", "full.fits"},
                              m.dir.path());
    // This run bypasses Merge::go, so the clock readings are masked here. The pixel count comes
    // before the error, which shows that combining was finished when the output step failed.
    EXPECT_EQ(mask(r.out), banner() + fif_cards(SIDE, SIDE) + "num pixs 576000000\n" +
                               "Error in allocating memory for 8 bits output  \n" +
                               failed(0x71, "MALLOC_FAILED", 0x1f, "OUTPUT"));
    // The shell execs the program after setting the limit, so this is the program's own status.
    EXPECT_EQ(r.status, 64);
    EXPECT_FALSE(tessel_test::file_exists(m.dir.file("full.fits")));
}

// A full-frame image that cannot be written whole (here: past the file size limit of the
// run) is reported and not left behind.
TEST(MergeCombine, OutputThatCannotBeWrittenWhole)
{
    constexpr int SIDE = 400;  // 320,000 bytes of 16-bit pixels
    Merge m;
    write_file(m.dir.file("fif.tbl"), fif_table(SIDE, SIDE));
    const Tile tile = {"a.fits", 16, 2, 2, 1, 0, 0, pattern(1, 2, 2, 1), {}};
    write_tile(m.dir.path(), tile);
    write_file(m.dir.file("a.lst"), list_file(m.dir.path(), {tile}));
    // Files of at most 51,200 bytes; the signal for a longer one is ignored, so the write fails.
    auto r = tessel_test::run("/bin/sh",
                              {"-c", "trap '' XFSZ && ulimit -f 100 && exec \"$0\" \"$@\"",
                               tessel_test::program("tessel_flagmerge"), "-f", "fif.tbl", "-g", "a.lst", "-o",
                               "full.fits"},
                              m.dir.path());
    // The message is the one for writing, not for creating: the limit lets the file be started,
    // but 51,200 bytes cannot hold the 320,000 of pixels.
    EXPECT_EQ(mask(r.out), banner() + fif_cards(SIDE, SIDE) + "fill up combined with image 0\nnum pixs 160000\n" +
                               "Error in writing output image\n" + failed(0x1e, "WRITE_DATA", 0x1f, "OUTPUT"));
    EXPECT_EQ(r.status, 64);
    // The output was already begun when the write failed, so the program has to remove the partial
    // file.
    EXPECT_FALSE(tessel_test::file_exists(m.dir.file("full.fits")));
}

// Input and output names all come from the namelist given with -n, as no other argument is passed.
TEST(MergeCombine, NamelistNamesEverything)
{
    Merge m;
    // Fills the last corner exactly: 9 + 3 = 12 columns and 6 + 2 = 8 rows, the farthest a tile of
    // this size may go.
    std::vector<Tile> tiles = {{"a.fits", 16, 3, 2, 1, 9, 6, pattern(1, 3, 2, 1), {}}};
    write_tile(m.dir.path(), tiles[0]);
    write_file(m.dir.file("a.lst"), m.dir.file("a.fits") + "\n");
    // The last item stands right before the closing marker, without a comma.
    write_file(m.dir.file("run.nml"), "&TESSELFLAGMERGEIN\n FIF_IN = 'fif.tbl',\n GEOM_IN = 'a.lst',\n"
                                      " IMAGE_OUT_FITS = 'nl.fits' &END\n");
    auto r = tessel_test::run(tessel_test::program("tessel_flagmerge"), {"-n", "run.nml"}, m.dir.path());
    // banner(false) leaves out the line that is printed only when -n is absent.
    EXPECT_EQ(mask(r.out), banner(false) + fif_cards(NX, NY) + "fill up combined with image 0\nnum pixs 96\n" +
                               succeeded());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tessel_test::read_image(m.dir.file("nl.fits")).pixels, expected_frame(tiles, 1));
}

// The tile is valid and gets pasted, so the "fill up" line appears, but creating the file fails
// before the pixel count is printed.
TEST(MergeCombine, OutputThatCannotBeCreated)
{
    Merge m;
    write_tile(m.dir.path(), {"a.fits", 16, 2, 2, 1, 0, 0, pattern(1, 2, 2, 1), {}});
    write_file(m.dir.file("a.lst"), m.dir.file("a.fits") + "\n");
    // Without -o and IMAGE_OUT_FITS the name to create is "!" alone.
    write_file(m.dir.file("run.nml"), "&TESSELFLAGMERGEIN\n FIF_IN = 'fif.tbl',\n GEOM_IN = 'a.lst'\n&END\n");
    struct Case {
        const char *name;
        // The second case gives -o together with -n, so the output name missing from the namelist
        // comes from the command line.
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"empty output name", {"-n", "run.nml"}, "Output: Error in creating output image [!]\n"},
        {"missing folder", {"-n", "run.nml", "-o", "no/such/dir/x.fits"},
         "Output: Error in creating output image [!no/such/dir/x.fits]\n"},
    };
    // All cases share one folder, since a run that cannot create its output leaves the inputs as
    // they were.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = tessel_test::run(tessel_test::program("tessel_flagmerge"), c.args, m.dir.path());
        EXPECT_EQ(mask(r.out), banner(false) + fif_cards(NX, NY) + "fill up combined with image 0\n" + c.out +
                                   failed(0x11, "FOPEN_FAILED", 0x1f, "OUTPUT"));
        EXPECT_EQ(r.status, 64);
    }
}

}  // namespace
