// The co-addition step on records filled as the input steps leave them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <sys/resource.h>

#include <fitsio.h>

#include "coadd_fixture.h"
#include "fitsfixture.h"
#include "testsupport.h"

using coadd_test::Box;
using coadd_test::Ref;
using coadd_test::reference;
using coadd_test::StepRun;
using tessel_test::FitsImage;
using tessel_test::ScratchDir;

namespace {

const char kFif[] =
    "\\char title = test frame\n"
    "\\int NAXIS1 = 40\n"
    "\\ a comment line that is rather longer than seventy-eight characters, so it must be copied whole\n"
    "|  x  |\n"
    "| int |\n"
    "   1\n";

// Points the run's outputs into `dir`.
void outputs_in(StepRun &r, const ScratchDir &dir, const std::string &prefix = "m")
{
    tessel_test::write_file(dir.file("fif.tbl"), kFif);
    std::snprintf(r.fnames.CP_Fname_FIF_In, QMV_TEXT, "%s", dir.file("fif.tbl").c_str());
    std::snprintf(r.fnames.CP_Fname_Tile_Tbl, QMV_TEXT, "%s", dir.file("tiles.tbl").c_str());
    std::snprintf(r.fnames.CP_Fname_Tile_Img, QMV_TEXT, "%s", dir.file("assoc.txt").c_str());
    std::snprintf(r.c.Prefix, QMV_TEXT, "%s", dir.file(prefix).c_str());
}

void verified(const std::string &path)
{
    auto v = tessel_test::fitsverify(path);
    EXPECT_TRUE(v.first) << path << ": " << v.second;
}

// One pixel stack: the images' values at tile pixel 0 of a 3 x 1 tile; a further image of value 0
// at pixel 2 widens the bounding box over pixel 1, which no image covers.
struct RuleCase {
    const char *name;
    std::vector<short> values;
    int ubp, frac, min_num;
    float min_frac;
    std::vector<int> planes_at0;  // one value per chosen bit
    int sp_at0;
    std::vector<int> planes_at1;  // the uncovered pixel
};

std::vector<short> repeat(short v, int n) { return std::vector<short>(static_cast<size_t>(n), v); }

const RuleCase kRules[] = {
    {"count_two_of_three", {1, 1, 0}, 1, 0, 2, 0.5f, {2}, 1, {0}},
    {"percent_of_positive_only", {1, 1, 0}, 1, 1, 2, 0.7f, {101}, 0, {101}},
    {"percent_half", {3, 1}, 2, 1, 1, 0.0f, {51}, 2, {101}},
    {"percent_zero", {2, 4}, 1, 1, 1, 0.0f, {0}, 0, {101}},
    {"percent_third", {1, 2, 2}, 1, 1, 1, 0.0f, {34}, 1, {101}},
    {"two_planes_ascending", {5, 1, 4}, 5, 0, 1, 0.0f, {2, 2}, 5, {0, 0}},
    {"sign_bit_counts_nowhere", {static_cast<short>(0x8003), 1}, 3, 0, 1, 0.0f, {1, 0}, 1, {0, 0}},
    {"sign_bit_not_in_coverage", {static_cast<short>(0x8001), 1, 0}, 1, 0, 1, 0.5f, {1}, 1, {0}},
    {"min_fraction_not_reached", {1, 0, 0, 0}, 1, 0, 1, 0.3f, {1}, 0, {0}},
    {"min_number_not_reached", {1, 1, 0}, 1, 0, 3, 0.0f, {2}, 0, {0}},
    {"min_number_zero_sets_covered", {0, 2}, 1, 0, 0, 0.0f, {0}, 1, {0}},
    {"fraction_equal_is_enough", {1, 1, 0, 0}, 1, 0, 1, 0.5f, {2}, 1, {0}},
    {"no_bit_chosen", {7, 7}, 0, 0, 1, 0.0f, {}, 0, {}},
    {"bit_fifteen_only", {7, 7}, 0x8000, 0, 1, 0.0f, {}, 0, {}},
    {"count_saturates", repeat(1, 300), 1, 0, 1, 0.0f, {255}, 1, {0}},
    {"percent_many_images", repeat(3, 300), 3, 1, 300, 1.0f, {101, 101}, 3, {101, 101}},
};

void PrintTo(const RuleCase &c, std::ostream *os) { *os << c.name; }

class Rules : public testing::TestWithParam<std::tuple<RuleCase, int>> {};

TEST_P(Rules, PixelValues)
{
    const RuleCase &rc = std::get<0>(GetParam());
    const int verbose = std::get<1>(GetParam());
    ScratchDir dir;
    std::vector<Box> images;
    std::vector<std::string> paths;
    for (size_t k = 0; k < rc.values.size(); ++k) {
        paths.push_back(dir.file("im" + std::to_string(k) + ".fits"));
        tessel_test::write_i16_image(paths.back(), 1, 1, {rc.values[k]});
        images.push_back(Box{0, 0, 1, 1});
    }
    paths.push_back(dir.file("far.fits"));
    tessel_test::write_i16_image(paths.back(), 1, 1, {0});
    images.push_back(Box{2, 0, 1, 1});

    StepRun r(3, 1, 1.0, 1.0, {Box{0, 0, 3, 1}}, images, paths);
    outputs_in(r, dir);
    r.c.UBP = static_cast<int16_t>(rc.ubp);
    r.c.MP = 1;
    r.c.SP = 1;
    std::snprintf(r.c.SP_Prefix, QMV_TEXT, "%s", dir.file("s").c_str());
    r.c.Frac = rc.frac;
    r.c.Min_Num = rc.min_num;
    r.c.Min_Frac = rc.min_frac;
    r.status.I_Verbose = verbose;
    r.run();
    ASSERT_EQ(r.status.I_status, 0) << r.out;

    FitsImage mp = tessel_test::read_image(dir.file("m_Tile_001_Image.fits"));
    ASSERT_EQ(mp.naxes, (std::vector<long>{3, 1, static_cast<long>(rc.planes_at0.size())}));
    for (size_t p = 0; p < rc.planes_at0.size(); ++p) {
        EXPECT_EQ(mp.pixels[p * 3 + 0], rc.planes_at0[p]) << "plane " << p;
        EXPECT_EQ(mp.pixels[p * 3 + 1], rc.planes_at1[p]) << "plane " << p;
    }
    FitsImage sp = tessel_test::read_image(dir.file("s_Tile_001_Image.fits"));
    ASSERT_EQ(sp.pixels.size(), 3u);
    EXPECT_EQ(sp.pixels[0], rc.sp_at0);
    EXPECT_EQ(sp.pixels[1], 0);
    verified(dir.file("m_Tile_001_Image.fits"));
    verified(dir.file("s_Tile_001_Image.fits"));
}

INSTANTIATE_TEST_SUITE_P(CoAdd, Rules, testing::Combine(testing::ValuesIn(kRules), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<std::tuple<RuleCase, int>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_traced" : "_fast");
                         });

struct RandomCase {
    const char *name;
    unsigned seed;
    int ubp, frac, min_num;
    float min_frac;
};
const RandomCase kRandom[] = {
    {"counts", 1, 0x7fff, 0, 1, 0.0f},
    {"percent", 2, 0x1235, 1, 2, 0.25f},
    {"thresholds", 3, 0x00ff, 0, 2, 0.5f},
    {"negative_pattern", 4, -1, 1, 1, 0.0f},
    {"some_counts", 5, 0x1127, 0, 1, 0.0f},
};

void PrintTo(const RandomCase &c, std::ostream *os) { *os << c.name; }

class Random : public testing::TestWithParam<std::tuple<RandomCase, int>> {};

// Images of one case and the tiles of their frame.
struct Scene {
    int nx = 0, ny = 0;
    std::vector<Box> tiles, images;
    std::vector<std::vector<short>> pix;
    std::vector<std::string> paths;
};

// Runs the step on the scene with the case's options and compares every tile image with the rules;
// a tile without an image must have nothing to show.
void expect_rules(const Scene &sc, const RandomCase &rc, int verbose, const ScratchDir &dir)
{
    Ref ref = reference(sc.tiles, sc.images, sc.pix, static_cast<int16_t>(rc.ubp), rc.frac, rc.min_num,
                        rc.min_frac);
    StepRun r(sc.nx, sc.ny, 10.0, 12.0, sc.tiles, sc.images, sc.paths);
    outputs_in(r, dir);
    r.c.UBP = static_cast<int16_t>(rc.ubp);
    r.c.MP = 1;
    r.c.SP = 1;
    std::snprintf(r.c.SP_Prefix, QMV_TEXT, "%s", dir.file("s").c_str());
    r.c.Frac = rc.frac;
    r.c.Min_Num = rc.min_num;
    r.c.Min_Frac = rc.min_frac;
    r.status.I_Verbose = verbose;
    r.run();
    ASSERT_EQ(r.status.I_status, 0) << r.out.substr(0, 4000);
    for (size_t t = 0; t < sc.tiles.size(); ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "m_Tile_%03zu_Image.fits", t + 1);
        bool any = false;
        for (unsigned char v : ref.planes[t]) any = any || v;
        if (!tessel_test::file_exists(dir.file(name))) {
            EXPECT_FALSE(any) << name;
            continue;
        }
        FitsImage mp = tessel_test::read_image(dir.file(name));
        ASSERT_EQ(mp.pixels.size(), ref.planes[t].size()) << name;
        for (size_t i = 0; i < mp.pixels.size(); ++i)
            ASSERT_EQ(mp.pixels[i], ref.planes[t][i]) << name << " element " << i;
        std::snprintf(name, sizeof name, "s_Tile_%03zu_Image.fits", t + 1);
        FitsImage sp = tessel_test::read_image(dir.file(name));
        ASSERT_EQ(sp.pixels.size(), ref.sp[t].size()) << name;
        for (size_t i = 0; i < sp.pixels.size(); ++i) ASSERT_EQ(sp.pixels[i], ref.sp[t][i]) << name << " " << i;
    }
}

// Overlapping images of random sizes and values, some reaching into several tiles or none.
TEST_P(Random, MatchesTheRules)
{
    const RandomCase &rc = std::get<0>(GetParam());
    const int verbose = std::get<1>(GetParam());
    ScratchDir dir;
    std::mt19937 rng(rc.seed);
    const int nx = 37, ny = 29;
    Scene sc{nx, ny, coadd_test::grid(nx, ny, 3, 2), {}, {}, {}};
    auto &images = sc.images;
    auto &pix = sc.pix;
    auto &paths = sc.paths;
    const int nimg = verbose ? 5 : 40;  // more than 15 windows meet in a block
    for (int k = 0; k < nimg; ++k) {
        Box b{static_cast<int>(rng() % 30), static_cast<int>(rng() % 22), 1 + static_cast<int>(rng() % 16),
              1 + static_cast<int>(rng() % 12)};
        b.xsize = std::min(b.xsize, nx - b.xoff);
        b.ysize = std::min(b.ysize, ny - b.yoff);
        std::vector<short> v(static_cast<size_t>(b.xsize) * b.ysize);
        for (short &s : v) s = static_cast<short>(rng() % 5 == 0 ? 0 : rng() & 0xffff);
        paths.push_back(dir.file("im" + std::to_string(k) + ".fits"));
        tessel_test::write_i16_image(paths.back(), b.xsize, b.ysize, v);
        images.push_back(b);
        pix.push_back(v);
    }
    expect_rules(sc, rc, verbose, dir);
}

// Writes an image of the given storage type holding the 16-bit values `v` (CFITSIO converts them).
void write_stored(const std::string &path, int bitpix, int nx, int ny, const std::vector<short> &v)
{
    int fstat = 0;
    fitsfile *f = nullptr;
    fits_create_file(&f, ("!" + path).c_str(), &fstat);
    long naxes[2] = {nx, ny};
    fits_create_img(f, bitpix, 2, naxes, &fstat);
    if (bitpix == SHORT_IMG) {
        // Explicit neutral scaling changes nothing.
        double zero = 0.0, scale = 1.0;
        fits_update_key(f, TDOUBLE, "BZERO", &zero, nullptr, &fstat);
        fits_update_key(f, TDOUBLE, "BSCALE", &scale, nullptr, &fstat);
    }
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(v.size()), const_cast<short *>(v.data()), &fstat);
    fits_close_file(f, &fstat);
    ASSERT_EQ(fstat, 0) << path;
}

// Images of odd sizes that reach past every edge of the frame, stored as 16-bit, 8-bit, 32-bit and
// unsigned 16-bit integers, so that windows taken straight from the file and converted ones meet in
// one block; more than 15 meet at some pixels.
TEST_P(Random, MixedStorageAndFrameEdges)
{
    const RandomCase &rc = std::get<0>(GetParam());
    const int verbose = std::get<1>(GetParam());
    ScratchDir dir;
    std::mt19937 rng(rc.seed + 100);
    const int nx = 41, ny = 23;
    Scene sc{nx, ny, coadd_test::grid(nx, ny, 2, 2), {}, {}, {}};
    auto &images = sc.images;
    auto &pix = sc.pix;
    auto &paths = sc.paths;
    const int kinds[4] = {SHORT_IMG, BYTE_IMG, LONG_IMG, USHORT_IMG};
    for (int k = 0; k < 48; ++k) {
        Box b{static_cast<int>(rng() % (nx + 6)) - 6, static_cast<int>(rng() % (ny + 6)) - 6,
              1 + 2 * static_cast<int>(rng() % 9), 1 + 2 * static_cast<int>(rng() % 7)};
        const int bitpix = kinds[k % 4];
        std::vector<short> v(static_cast<size_t>(b.xsize) * b.ysize);
        for (short &s : v) {
            const unsigned r = rng();
            s = static_cast<short>(r % 4 == 0 ? 0 : r >> 16);
            if (bitpix == BYTE_IMG) s = static_cast<short>(s & 0xff);
            if (bitpix == USHORT_IMG) s = static_cast<short>(s & 0x7fff);
        }
        paths.push_back(dir.file("im" + std::to_string(k) + ".fits"));
        write_stored(paths.back(), bitpix, b.xsize, b.ysize, v);
        images.push_back(b);
        pix.push_back(v);
    }
    expect_rules(sc, rc, verbose, dir);
}

// Windows of large images, read band by band as the combination reaches them, past the frame's
// edges and meeting small read and converted ones.
// The traced run copies every window, so only the plain run is tried.
class Large : public testing::TestWithParam<RandomCase> {};

// The scene of large windows and `nsmall` further small plain ones at random places.
Scene large_scene(const RandomCase &rc, const ScratchDir &dir, int nsmall)
{
    std::mt19937 rng(rc.seed + 200);
    const int nx = 701, ny = 301;
    Scene sc{nx, ny, coadd_test::grid(nx, ny, 2, 1),
             {Box{-20, 10, 601, 280}, Box{201, -50, 399, 401}, Box{330, 100, 41, 23}, Box{340, 90, 17, 31},
              Box{600, 250, 150, 90}},
             {}, {}};
    std::vector<int> kinds = {SHORT_IMG, SHORT_IMG, SHORT_IMG, BYTE_IMG, LONG_IMG};
    for (int k = 0; k < nsmall; ++k) {
        sc.images.push_back(Box{static_cast<int>(rng() % 720) - 10, static_cast<int>(rng() % 320) - 10,
                                5 + static_cast<int>(rng() % 60), 5 + static_cast<int>(rng() % 90)});
        kinds.push_back(SHORT_IMG);
    }
    for (size_t k = 0; k < sc.images.size(); ++k) {
        const Box &b = sc.images[k];
        std::vector<short> v(static_cast<size_t>(b.xsize) * b.ysize);
        for (short &s : v) {
            const unsigned r = rng();
            s = static_cast<short>(r % 3 == 0 ? 0 : r >> 16);
            if (kinds[k] == BYTE_IMG) s = static_cast<short>(s & 0xff);
        }
        sc.paths.push_back(dir.file("im" + std::to_string(k) + ".fits"));
        write_stored(sc.paths.back(), kinds[k], b.xsize, b.ysize, v);
        sc.pix.push_back(v);
    }
    return sc;
}

TEST_P(Large, WindowsMeetSmallOnes)
{
    ScratchDir dir;
    expect_rules(large_scene(GetParam(), dir, 0), GetParam(), 0, dir);
}

// Small plain windows are read band by band while their files stay open; past the bound on open
// files (a share of the descriptor limit) the rest are read whole beside them, with the same result.
TEST_P(Large, FewOpenFilesGiveTheSameResult)
{
    ScratchDir dir;
    Scene sc = large_scene(GetParam(), dir, 60);
    struct Limit {
        struct rlimit old {};
        ~Limit() { setrlimit(RLIMIT_NOFILE, &old); }
    } limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit.old), 0);
    struct rlimit few = limit.old;
    few.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    expect_rules(sc, GetParam(), 0, dir);
}

// A plain mask whose header runs past the records read at first is opened by the library instead.
TEST_P(Large, LongHeaderReadAsWell)
{
    ScratchDir dir;
    Scene sc = large_scene(GetParam(), dir, 12);
    for (size_t k : {size_t{2}, size_t{6}}) {
        int fstat = 0;
        fitsfile *f = nullptr;
        fits_open_file(&f, sc.paths[k].c_str(), READWRITE, &fstat);
        for (int i = 0; i < 300; ++i) fits_write_comment(f, "a long history of this mask", &fstat);
        fits_close_file(f, &fstat);
        ASSERT_EQ(fstat, 0);
    }
    expect_rules(sc, GetParam(), 0, dir);
}

// Wide windows, more than 15 of them over much of the frame, with edges at every column offset.
TEST_P(Large, ManyWideWindowsMeet)
{
    ScratchDir dir;
    const RandomCase &rc = GetParam();
    std::mt19937 rng(rc.seed + 300);
    Scene sc{203, 37, coadd_test::grid(203, 37, 2, 1), {}, {}, {}};
    for (int k = 0; k < 24; ++k) {
        const Box b{k % 17 - 3, static_cast<int>(rng() % 9) - 4, 120 + static_cast<int>(rng() % 80),
                    20 + static_cast<int>(rng() % 20)};
        std::vector<short> v(static_cast<size_t>(b.xsize) * b.ysize);
        for (short &s : v) {
            const unsigned r = rng();
            s = static_cast<short>(r % 3 == 0 ? 0 : r >> 16);
        }
        sc.paths.push_back(dir.file("im" + std::to_string(k) + ".fits"));
        write_stored(sc.paths.back(), k % 5 == 4 ? LONG_IMG : SHORT_IMG, b.xsize, b.ysize, v);
        sc.images.push_back(b);
        sc.pix.push_back(v);
    }
    expect_rules(sc, rc, 0, dir);
}

INSTANTIATE_TEST_SUITE_P(CoAdd, Large, testing::ValuesIn(kRandom),
                         [](const testing::TestParamInfo<RandomCase> &info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(CoAdd, Random, testing::Combine(testing::ValuesIn(kRandom), testing::Values(0, 1)),
                         [](const testing::TestParamInfo<std::tuple<RandomCase, int>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_traced" : "_fast");
                         });

}  // namespace
