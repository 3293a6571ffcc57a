// tessel_flagstack end to end: mask images written with CFITSIO, the real program, outputs read back.
#include <gtest/gtest.h>

#include <random>

#include <fitsio.h>

#include "coadd_fixture.h"
#include "fitsfixture.h"
#include "testsupport.h"

using coadd_test::Box;
using tessel_test::FitsImage;
using tessel_test::ScratchDir;

namespace {

// The tile table copies this text unchanged, as each line begins with a backslash, and kFrameLines
// repeats its numbers, so the two must change together. The reference pixel is the frame centre:
// (30 + 1) / 2 = 15.5 and (20 + 1) / 2 = 10.5.
const char kFif[] =
    "\\char title = end-to-end frame\n"
    "\\int NAXIS1 = 30\n"
    "\\int NAXIS2 = 20\n"
    "\\real CRVAL1 = 150.0\n"
    "\\real CRVAL2 = 2.5\n"
    "\\real CRPIX1 = 15.5\n"
    "\\real CRPIX2 = 10.5\n"
    "\\real CDELT1 = -0.0002\n"
    "\\real CDELT2 = 0.0002\n"
    "\\real CROTA2 = 0.0\n";

// The frame step's lines for kFif.
const char kFrameLines[] =
    "NAXIS   =                    2                                                 \n"
    "NAXIS1  =                   30                                                 \n"
    "NAXIS2  =                   20                                                 \n"
    "CRVAL1  =  150.000000000000000                                                 \n"
    "CRVAL2  =    2.500000000000000                                                 \n"
    "CRPIX1  =   15.500000000000000                                                 \n"
    "CRPIX2  =   10.500000000000000                                                 \n"
    "CDELT1  =   -0.000200000000000                                                 \n"
    "CDELT2  =    0.000200000000000                                                 \n"
    "CROTA2  =    0.000000000000000                                                 \n"
    "CTYPE1  = 'RA--TAN'                                                            \n"
    "CTYPE2  = 'DEC-TAN'                                                            \n"
    "EPOCH   =    0.000000000000000                                                 \n"
    "EQUINOX =                 2000                                                 \n";

// Three masks over a 30 x 20 frame cut into 3 x 2 tiles of 10 x 10; tiles 3 and 6 have none.
struct Fixture {
    ScratchDir dir;
    // A Box is x offset, y offset, width, height. The second image spans x 6 to 15 and y 4 to 15,
    // so it touches tiles 1, 2, 4 and 5; the first reaches tiles 1 and 2 and the third tiles 4 and
    // 5.
    std::vector<Box> images = {Box{0, 0, 12, 9}, Box{6, 4, 10, 12}, Box{2, 12, 17, 8}};
    std::vector<std::vector<short>> pix;
    // Must match the -tx 10 and -ty 10 that args() passes, since the reference results are
    // computed from these boxes.
    std::vector<Box> tiles = coadd_test::grid(30, 20, 3, 2);

    Fixture()
    {
        tessel_test::write_file(dir.file("fif.tbl"), kFif);
        std::string geom = "\\char OUTPUT_DIR = " + dir.path() + "/\n"
                           "|image_id|ImageX|ImageY|OffsetX|OffsetY|filename   |\n"
                           "|int     |int   |int   |int    |int    |char       |\n";
        // The fixed seed and the standard's exact definition of mt19937 make the pixels the same
        // in each run.
        std::mt19937 rng(7);
        for (size_t k = 0; k < images.size(); ++k) {
            const Box &b = images[k];
            std::vector<short> v(static_cast<size_t>(b.xsize) * b.ysize);
            // About a third of the pixels are zero. The others keep bits 0, 1, 2, 3, 5 and 15 of
            // the draw, so bits outside the -b selection occur too, and bit 15 makes the value
            // negative.
            for (short &s : v) s = static_cast<short>(rng() % 3 == 0 ? 0 : rng() & 0x802f);
            pix.push_back(v);
            std::string name = "mask" + std::to_string(k + 1) + ".fits";
            std::vector<tessel_test::Card> cards;
            // The first mask alone carries these cards, yet the test finds them in tiles it does
            // not touch, such as tile 4: the first image serves as header template.
            if (k == 0)
                cards = {tessel_test::text_card("TELESCOP", "TESSEL"), tessel_test::int_card("CHNLNUM", 3)};
            tessel_test::write_i16_image(dir.file(name), b.xsize, b.ysize, v, cards);
            char row[128];
            // The widths keep the values between the bars of the heading: the name starts at
            // column 40, right after the bar at column 39, and "mask1.fits" fills its ten
            // characters exactly.
            std::snprintf(row, sizeof row, " %7zu  %5d  %5d  %6d  %6d  %-10s\n", k + 1, b.xsize, b.ysize, b.xoff,
                          b.yoff, name.c_str());
            geom += row;
        }
        tessel_test::write_file(dir.file("geom.tbl"), geom);
    }

    // `more` goes last, so an option given again there takes the place of the fixed one; the
    // missing-folder case repeats -to that way.
    std::vector<std::string> args(std::vector<std::string> more) const
    {
        std::vector<std::string> a = {"-f",  dir.file("fif.tbl"), "-g",  dir.file("geom.tbl"), "-to",
                                      dir.file("tiles.tbl"),      "-ti", dir.file("assoc.txt"), "-tx", "10",
                                      "-ty", "10"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
};

// The console with its two clock lines made constant.
std::string steady(const std::string &out)
{
    std::string s;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t e = out.find('\n', pos);
        std::string line = out.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        if (line.rfind("Processing time ", 0) == 0) line = "Processing time <now>";
        if (line.rfind("Time = ", 0) == 0) line = "Time = <cpu>";
        s += line + "\n";
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    return s;
}

// Builds the complete expected console text. `middle` holds the lines of the co-addition step and
// `report` the error lines, empty on success; <dir> stays as a placeholder until with_dir() fills
// it in. The 6 params and 1 keyword are the columns and the OUTPUT_DIR line of geom.tbl.
std::string console(const std::string &middle, const std::string &report, int code)
{
    return std::string("Pipeline Module TESSEL_FLAGSTACK Version 2.6\nProcessing time <now>\n\n"
                       "tessel_flagstack_parse_namelist: Information only: Namelist not specified.\n") + kFrameLines +
           " Number of params in table file = 6\n Number of keywords = 1\nindx 1 dir [<dir>/]\n" + middle + report +
           "Time = <cpu>\nexit code " + std::to_string(code) + "\n";
}

// The search restarts at the beginning after each replacement, so `dir` must not contain "<dir>"
// itself or the loop would not end.
std::string with_dir(std::string s, const std::string &dir)
{
    for (size_t p; (p = s.find("<dir>")) != std::string::npos;) s.replace(p, 5, dir);
    return s;
}

TEST(EndToEnd, BothOutputs)
{
    Fixture fx;
    // 39 is 32 + 4 + 2 + 1, so bits 0, 1, 2 and 5 are selected and the multi-plane image has four
    // planes.
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"),
                              fx.args({"-b", "39", "-mp", "-sp", fx.dir.file("sp"), "-o", fx.dir.file("mp"), "-mn",
                                       "2", "-mf", "0.5"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(steady(r.out), with_dir(console("min 2 frac 0.500000\n", "", 0), fx.dir.path()));

    coadd_test::Ref ref = coadd_test::reference(fx.tiles, fx.images, fx.pix, 39, 0, 2, 0.5f);
    const std::string d = fx.dir.path() + "/";
    std::string rows, mp_list, sp_list, assoc;
    // Images per tile, from the overlaps of the three boxes with the 10 x 10 grid. A zero means
    // that the tile gets no image file, table row, list entry or association line.
    const int counts[6] = {2, 2, 0, 2, 2, 0};
    for (int t = 0; t < 6; ++t) {
        char mp[64], sp[64], row[128];
        std::snprintf(mp, sizeof mp, "mp_Tile_%03d_Image.fits", t + 1);
        std::snprintf(sp, sizeof sp, "sp_Tile_%03d_Image.fits", t + 1);
        if (counts[t] == 0) {
            EXPECT_FALSE(tessel_test::file_exists(d + mp));
            continue;
        }
        std::snprintf(row, sizeof row, "%8d %6d %6d %9d %9d  %s\n", t + 1, 10, 10, fx.tiles[t].xoff,
                      fx.tiles[t].yoff, mp);
        rows += row;
        mp_list += d + mp + "\n";
        sp_list += d + sp + "\n";
        assoc += std::to_string(t + 1) + "," + std::to_string(counts[t]) + "\n";
        FitsImage m = tessel_test::read_image(d + mp);
        ASSERT_EQ(m.naxes, (std::vector<long>{10, 10, 4})) << mp;
        for (size_t i = 0; i < m.pixels.size(); ++i) ASSERT_EQ(m.pixels[i], ref.planes[t][i]) << mp << " " << i;
        EXPECT_EQ(m.value("TELESCOP"), "TESSEL");
        EXPECT_EQ(m.value("CHNLNUM"), "3");
        EXPECT_EQ(m.value("OFFSET_X"), std::to_string(fx.tiles[t].xoff));
        EXPECT_EQ(m.value("OFFSET_Y"), std::to_string(fx.tiles[t].yoff));
        // The tile's reference pixel is the frame's less the tile offset: tile 2 starts at x 10,
        // giving 15.5 - 10 = 5.5.
        EXPECT_DOUBLE_EQ(std::stod(m.value("CRPIX1")), 15.5 - fx.tiles[t].xoff);
        EXPECT_DOUBLE_EQ(std::stod(m.value("CRPIX2")), 10.5 - fx.tiles[t].yoff);
        EXPECT_EQ(m.value("USEBIT"), "39");
        // Plane numbers start at 1 and follow the selected bits upwards, so plane 4 holds bit 5,
        // not bit 3.
        EXPECT_EQ(m.value("PLN4BIT"), "5");
        auto v = tessel_test::fitsverify(d + mp);
        EXPECT_TRUE(v.first) << v.second;
        FitsImage s = tessel_test::read_image(d + sp);
        ASSERT_EQ(s.naxes, (std::vector<long>{10, 10})) << sp;
        for (size_t i = 0; i < s.pixels.size(); ++i) ASSERT_EQ(s.pixels[i], ref.sp[t][i]) << sp << " " << i;
        v = tessel_test::fitsverify(d + sp);
        EXPECT_TRUE(v.first) << v.second;
    }
    EXPECT_EQ(tessel_test::read_file(fx.dir.file("tiles.tbl")),
              std::string(kFif) + "\\char OUTPUT_DIR = " + d + "\n\\int NumTiles = 6\n" +
                  "|Tile_id|ImageX|ImageY| OffsetX | OffsetY |                              filename                  "
                  "                |\n"
                  "| int   | int  |  int |   int   |    int  |                                char                    "
                  "                |\n" +
                  rows);
    std::string a = tessel_test::read_file(fx.dir.file("assoc.txt"));
    // The second line is skipped because it holds the creation time; the comparison resumes after
    // its line feed.
    size_t l1 = a.find('\n'), l2 = a.find('\n', l1 + 1);
    EXPECT_EQ(a.substr(0, l1 + 1), "Tessel-flagstacker Version 2.6\n");
    EXPECT_EQ(a.substr(l2 + 1), "FIF_file = " + fx.dir.file("fif.tbl") + "\nTile#,#Images,Image_indices\n" + assoc);
    EXPECT_EQ(tessel_test::read_file(fx.dir.file("mp_Tiles_List")), mp_list);
    EXPECT_EQ(tessel_test::read_file(fx.dir.file("sp_Tiles_List")), sp_list);
}

// The traced run (-v) takes the per-pixel path: same images, and its trace lines in order.
TEST(EndToEnd, VerboseGivesTheSameImages)
{
    Fixture fx;
    // Without -mp or -sp the program falls back to multi-plane images, and -b 7 gives them three
    // planes. -fr corresponds to the frac argument 1 in the reference call below.
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"),
                              fx.args({"-v", "-b", "7", "-fr", "-o", fx.dir.file("mp")}));
    EXPECT_EQ(r.status, 0);
    // nt counts tiles from 0, so "nt 2 nimgs 0" is the empty tile 3.
    for (const char *line : {"plane 3 num 2\n", "min 1 frac 0.000000\n", "nt 2 nimgs 0\n", "nt 4 nimgs 2\n",
                             "Tile 5 start end  =  90 98\n", "End tile = 5 98 0\n",
                             "tessel_flagstack_exit: Memory Deallocated.\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    EXPECT_LT(r.out.find("nt 0 nimgs 2\n"), r.out.find("nt 1 nimgs 2\n"));
    // The per-pixel line shows the pixel index in hexadecimal, then in decimal.
    size_t k = r.out.find("\nk ");
    ASSERT_NE(k, std::string::npos);
    std::string line = r.out.substr(k + 1, r.out.find('\n', k + 1) - k - 1);
    int bit = -1, pos = -1, marked = -1, covg = -1, coadd = -1;
    unsigned hex = 0;
    float frac = -1;
    // A result of 7 means that each conversion succeeded, so none of the start values is left in
    // the variables checked below.
    ASSERT_EQ(std::sscanf(line.c_str(), "k %d %x %d marked %d covg %d frac %f coadd [%d]", &bit, &hex, &pos, &marked,
                          &covg, &frac, &coadd),
              7)
        << line;
    EXPECT_EQ(static_cast<int>(hex), pos);
    EXPECT_GT(marked, 0);
    coadd_test::Ref ref = coadd_test::reference(fx.tiles, fx.images, fx.pix, 7, 1, 1, 0.0f);
    for (int t : {0, 1, 3, 4}) {
        char mp[64];
        std::snprintf(mp, sizeof mp, "mp_Tile_%03d_Image.fits", t + 1);
        FitsImage m = tessel_test::read_image(fx.dir.file(mp));
        for (size_t i = 0; i < m.pixels.size(); ++i) ASSERT_EQ(m.pixels[i], ref.planes[t][i]) << mp << " " << i;
    }
}

// Mask 1, the header template, written again as a cube of `planes` planes: its first plane
// holds the mask, the others the largest value, which no tile may show.
void write_template_cube(const std::string &path, const Box &b, const std::vector<short> &mask, int planes)
{
    int st = 0;
    fitsfile *f = nullptr;
    fits_create_file(&f, ("!" + path).c_str(), &st);
    long naxes[3] = {b.xsize, b.ysize, planes};
    fits_create_img(f, SHORT_IMG, 3, naxes, &st);
    fits_update_key(f, TSTRING, "TELESCOP", const_cast<char *>("TESSEL"), nullptr, &st);
    std::vector<short> all(mask);
    all.resize(mask.size() * static_cast<size_t>(planes), 0x7fff);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(all.size()), all.data(), &st);
    fits_close_file(f, &st);
    ASSERT_EQ(st, 0) << path;
}

// A single-plane tile is a 2-D 16-bit image whatever the shape of the first mask, whose
// header the tiles take: tessel_flagmerge pastes them back. Multi-plane tiles are cubes of
// the chosen bits' planes in every case.
TEST(EndToEnd, SinglePlaneTilesAreTwoDimensionalWhateverTheTemplate)
{
    for (int planes : {0, 1, 2, 3}) {
        SCOPED_TRACE(planes == 0 ? std::string("2-D template") : std::to_string(planes) + "-plane cube template");
        Fixture fx;
        if (planes > 0) write_template_cube(fx.dir.file("mask1.fits"), fx.images[0], fx.pix[0], planes);
        const std::string templ = tessel_test::read_image(fx.dir.file("mask1.fits")).cards[2];  // its NAXIS card
        auto r = tessel_test::run(tessel_test::program("tessel_flagstack"),
                                  fx.args({"-b", "39", "-mp", "-sp", fx.dir.file("sp"), "-o", fx.dir.file("mp"),
                                           "-mn", "2", "-mf", "0.5"}));
        ASSERT_EQ(r.status, 0) << r.out;
        coadd_test::Ref ref = coadd_test::reference(fx.tiles, fx.images, fx.pix, 39, 0, 2, 0.5f);
        for (int t : {0, 1, 3, 4}) {
            char mp[64], sp[64];
            std::snprintf(mp, sizeof mp, "mp_Tile_%03d_Image.fits", t + 1);
            std::snprintf(sp, sizeof sp, "sp_Tile_%03d_Image.fits", t + 1);
            FitsImage s = tessel_test::read_image(fx.dir.file(sp));
            EXPECT_EQ(s.bitpix, 16) << sp;
            ASSERT_EQ(s.naxes, (std::vector<long>{10, 10})) << sp;
            EXPECT_EQ(s.value("NAXIS"), "2") << sp;
            EXPECT_FALSE(s.has("NAXIS3")) << sp;
            // NAXIS keeps its place and its comment.
            EXPECT_EQ(s.cards[2].substr(0, 8), "NAXIS   ") << sp;
            EXPECT_EQ(s.cards[2].substr(31), templ.substr(31)) << sp;
            for (size_t i = 0; i < s.pixels.size(); ++i) ASSERT_EQ(s.pixels[i], ref.sp[t][i]) << sp << " " << i;
            auto v = tessel_test::fitsverify(fx.dir.file(sp));
            EXPECT_TRUE(v.first) << v.second;
            FitsImage m = tessel_test::read_image(fx.dir.file(mp));
            ASSERT_EQ(m.naxes, (std::vector<long>{10, 10, 4})) << mp;
            for (size_t i = 0; i < m.pixels.size(); ++i) ASSERT_EQ(m.pixels[i], ref.planes[t][i]) << mp << " " << i;
        }
        auto merged = tessel_test::run(tessel_test::program("tessel_flagmerge"),
                                       {"-f", fx.dir.file("fif.tbl"), "-g", fx.dir.file("sp_Tiles_List"), "-o",
                                        fx.dir.file("full.fits")});
        ASSERT_EQ(merged.status, 0) << merged.out;
        FitsImage full = tessel_test::read_image(fx.dir.file("full.fits"));
        ASSERT_EQ(full.naxes, (std::vector<long>{30, 20}));
        for (int t : {0, 1, 3, 4})
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 10; ++x)
                    ASSERT_EQ(full.pixels[static_cast<size_t>((fx.tiles[t].yoff + y) * 30 + fx.tiles[t].xoff + x)],
                              ref.sp[t][static_cast<size_t>(y * 10 + x)])
                        << t << " " << x << " " << y;
    }
}

struct Failure {
    const char *name;
    // Runs after the fixture has written the inputs and before the program starts. A plain
    // function pointer accepts lambdas without captures.
    void (*spoil)(Fixture &);
    std::vector<std::string> extra;  // further options
    std::string middle;              // console lines of the step, <dir> the scratch folder
    const char *report;
    std::vector<const char *> present, absent;
};

// The 230 characters of the last case overflow the name limit: with the 20 of
// "_Tile_001_Image.fits" they make 250, and the scratch path comes on top.
const Failure kFailures[] = {
    {"unreadable_mask_in_tile_4",
     [](Fixture &fx) {
         std::string p = fx.dir.file("mask3.fits");
         // The 17 x 8 mask needs 272 data bytes after its 2880-byte header, and 3000 bytes leave
         // 120. Tiles 1 and 2 do not use this mask and are finished before tile 4 fails.
         tessel_test::write_file(p, tessel_test::read_file(p).substr(0, 3000));
     },
     {},
     "Warnng: No output type was specified. Setting to multi plane output image\nmin 1 frac 0.000000\n",
     "tessel_flagstack Error Message      0x0012: COULDNOTREAD.\n"
     "tessel_flagstack Error in Function  0x0014: READ_DATA.\n",
     {"flagstack_Tile_001_Image.fits", "flagstack_Tile_002_Image.fits"},
     {"flagstack_Tile_004_Image.fits", "flagstack_Tile_005_Image.fits"}},
    {"tile_table_folder_missing", [](Fixture &) {}, {"-to", "<dir>/none/tiles.tbl", "-mp"},
     "Error in opening Output Tile Table File <dir>/none/tiles.tbl\n",
     "tessel_flagstack Error Message      0x0011: FOPEN_FAILED.\n"
     "tessel_flagstack Error in Function  0x0011: COMPUTE_RESULTS.\n",
     {},
     {"assoc.txt", "flagstack_Tiles_List", "flagstack_Tile_001_Image.fits"}},
    {"prefix_too_long", [](Fixture &) {}, {"-mp", "-o", "<dir>/" + std::string(230, 'x')},
     "Error: output file names built from prefix <dir>/" + std::string(230, 'x') + " exceed 255 characters\n",
     "tessel_flagstack Error Message      0x0019: INCRT_PARAMS.\n"
     "tessel_flagstack Error in Function  0x0011: COMPUTE_RESULTS.\n",
     {},
     {"tiles.tbl", "assoc.txt"}},
};

// gtest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Failure; without it a failing case would be printed as raw bytes.
void PrintTo(const Failure &f, std::ostream *os) { *os << f.name; }

class Failures : public testing::TestWithParam<Failure> {};

TEST_P(Failures, ReportedAndStopped)
{
    const Failure &f = GetParam();
    Fixture fx;
    f.spoil(fx);
    std::vector<std::string> extra;
    for (std::string a : f.extra) extra.push_back(with_dir(a, fx.dir.path()));
    // The scratch folder is the working directory because cases without -o write under the
    // relative prefix "flagstack".
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), fx.args(extra), fx.dir.path());
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(steady(r.out), with_dir(console(f.middle, f.report, 64), fx.dir.path()));
    for (const char *p : f.present) EXPECT_TRUE(tessel_test::file_exists(fx.dir.file(p))) << p;
    for (const char *p : f.absent) EXPECT_FALSE(tessel_test::file_exists(fx.dir.file(p))) << p;
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EndToEnd, Failures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure> &info) { return info.param.name; });

}  // namespace
