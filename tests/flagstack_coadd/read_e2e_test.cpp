// tessel_flagstack end to end where its mask reads can go wrong: a traced run after a failed read,
// image lists whose lines end in blanks, runs under a low open-file limit, and positions past 2^24.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <fitsio.h>

#include "fitsfixture.h"
#include "modulefixture.h"
#include "testsupport.h"

using tessel_test::FitsImage;
using tessel_test::ScratchDir;

namespace {

std::string fif_table(long nx, long ny)
{
    return "\\int NAXIS1 = " + std::to_string(nx) + "\n\\int NAXIS2 = " + std::to_string(ny) +
           "\n\\real CRVAL1 = 150.0\n\\real CRVAL2 = 2.5\n\\real CRPIX1 = 20.5\n\\real CRPIX2 = 15.5\n"
           "\\real CDELT1 = -0.0002\n\\real CDELT2 = 0.0002\n\\real CROTA2 = 0.0\n";
}

struct Mask {
    std::string name;
    int w, h, xoff, yoff;
};

// A geometry table without keywords, so that its paths are the names as written (relative to the
// folder the program runs in).
std::string geometry_table(const std::vector<Mask> &masks)
{
    std::vector<std::vector<std::string>> rows;
    for (const Mask &m : masks)
        rows.push_back({std::to_string(rows.size() + 1), std::to_string(m.w), std::to_string(m.h),
                        std::to_string(m.xoff), std::to_string(m.yoff), m.name});
    return modulefixture::geometry_table("image_id", rows);
}

std::vector<short> values(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<short> v(static_cast<size_t>(n));
    for (short &s : v) s = static_cast<short>(rng() % 4 == 0 ? 0 : rng() & 0x7fff);
    return v;
}

// The pixels of every file the run wrote into `out` (images) or its text (other files), by name;
// the association file without its creation time.
std::vector<std::pair<std::string, std::string>> outputs(const ScratchDir &dir, const std::vector<std::string> &names)
{
    std::vector<std::pair<std::string, std::string>> v;
    for (const std::string &n : names) {
        const std::string path = dir.file(n);
        if (!tessel_test::file_exists(path)) {
            v.emplace_back(n, "<none>");
            continue;
        }
        if (n.size() > 5 && n.compare(n.size() - 5, 5, ".fits") == 0) {
            FitsImage img = tessel_test::read_image(path);
            std::string s;
            for (double p : img.pixels) s += std::to_string(static_cast<long>(p)) + " ";
            v.emplace_back(n, s);
        } else {
            std::string t = tessel_test::read_file(path);
            const size_t at = t.find("CreationDateTime = ");
            if (at != std::string::npos) t.erase(at, t.find('\n', at) - at);
            v.emplace_back(n, t);
        }
    }
    return v;
}

// The case: a 40 x 30 frame, a.fits a 25 x 20 header without data at (0, 0), b.fits a plain
// 25 x 20 mask at (5, 5). The traced run reads b's window after a's read failed: it is left 0, the
// trace goes on, and the run ends with the read failure, its text files begun.
TEST(ReadEndToEnd, TracedRunAfterAFailedRead)
{
    ScratchDir dir;
    tessel_test::write_file(dir.file("fif.tbl"), fif_table(40, 30));
    tessel_test::write_file(dir.file("a.fits"),
                            tessel_test::hdu_bytes({tessel_test::card("SIMPLE", "T"), tessel_test::card("BITPIX", "16"),
                                                    tessel_test::card("NAXIS", "2"), tessel_test::card("NAXIS1", "25"),
                                                    tessel_test::card("NAXIS2", "20")}));
    tessel_test::write_i16_image(dir.file("b.fits"), 25, 20, std::vector<short>(500, 5));
    tessel_test::write_file(dir.file("geom.tbl"), geometry_table({{"a.fits", 25, 20, 0, 0}, {"b.fits", 25, 20, 5, 5}}));
    ASSERT_EQ(::system(("mkdir -p '" + dir.file("out") + "'").c_str()), 0);
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"),
                              {"-f", "fif.tbl", "-g", "geom.tbl", "-to", "out/t.tbl", "-ti", "out/ti.txt", "-o",
                               "out/fs", "-b", "7", "-v"},
                              dir.path());
    EXPECT_EQ(r.status, 64);
    for (const char *line : {"im 1 open 0\n", "img 1 use 500\n", "im 1 ti_xmin,max 0 29 ti_ymin,max 0 24\n",
                             "i 29 j 24 im 1 m 499 pix 0\n", "Tile 1 start end  =  960 989\n", "End tile = 1 989 0\n",
                             "tessel_flagstack Error Message      0x0012: COULDNOTREAD.\n"
                             "tessel_flagstack Error in Function  0x0014: READ_DATA.\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    EXPECT_EQ(r.out.find("read_data: Reading input data from FITS file b.fits"), std::string::npos)
        << "no read after the failed one";
    EXPECT_NE(r.out.find("exit code 64\n"), std::string::npos);
    const std::string ti = tessel_test::read_file(dir.file("out/ti.txt"));
    EXPECT_EQ(ti.compare(0, 31, "Tessel-flagstacker Version 2.6\n"), 0) << ti;
    EXPECT_NE(ti.find("FIF_file = fif.tbl\nTile#,#Images,Image_indices\n"), std::string::npos) << ti;
    EXPECT_FALSE(tessel_test::file_exists(dir.file("out/fs_Tile_001_Image.fits")));
}

// An image list line may end in blanks, as it may begin with them: the file is the name without them.
TEST(ReadEndToEnd, ImageListLinesEndingInBlanks)
{
    ScratchDir dir;
    tessel_test::write_file(dir.file("fif.tbl"), fif_table(30, 20));
    const std::vector<Mask> masks = {{"L.fits", 12, 9, 0, 0}, {"M.fits", 10, 12, 6, 4}};
    for (size_t k = 0; k < masks.size(); ++k) {
        const Mask &m = masks[k];
        const std::vector<tessel_test::Card> offsets = {tessel_test::int_card("MINTOFFX", m.xoff),
                                                        tessel_test::int_card("MINTOFFY", m.yoff)};
        tessel_test::write_i16_image(dir.file(m.name), m.w, m.h, values(m.w * m.h, static_cast<unsigned>(k)), offsets);
    }
    // Each line loses its line feed, and then its blanks at either end.
    tessel_test::write_file(dir.file("blanks.lst"), "L.fits  \n  M.fits \n");
    tessel_test::write_file(dir.file("plain.lst"), "L.fits\nM.fits\n");
    std::vector<std::vector<std::pair<std::string, std::string>>> got;
    for (const char *list : {"plain.lst", "blanks.lst"}) {
        const std::string prefix = std::string(list).substr(0, 5);
        auto r = tessel_test::run(tessel_test::program("tessel_flagstack"),
                                  {"-f", "fif.tbl", "-g", list, "-to", prefix + ".tbl", "-ti", prefix + ".txt", "-tx",
                                   "10", "-ty", "10", "-b", "4095", "-o", prefix},
                                  dir.path());
        EXPECT_EQ(r.status, 0) << list << "\n" << r.out;
        std::vector<std::string> names;
        for (int t = 1; t <= 6; ++t) {
            char n[64];
            std::snprintf(n, sizeof n, "%s_Tile_%03d_Image.fits", prefix.c_str(), t);
            names.push_back(n);
        }
        auto v = outputs(dir, names);
        for (auto &p : v) p.first.erase(0, prefix.size());
        got.push_back(v);
    }
    EXPECT_EQ(got[0], got[1]);
}

// Runs under a low open-file limit give what an unlimited run gives, down to the least limit the
// build before the speed work ran at: the standard three, the text outputs, and a tile image with
// its header template.
enum Storage { PLAIN16, BYTES, GZIP };

struct LimitCase {
    const char *name;
    int nmasks, size, frame, tile;
    bool sp;
    long files;
    Storage storage;
};

// A mask as the library writes it: 16-bit, 8-bit (values cut to their low byte, which the pixels
// of `values` hold), or 16-bit compressed with gzip (the library compresses a name ending in .gz).
void write_mask(const std::string &path, int w, int h, const std::vector<short> &v, Storage storage)
{
    int st = 0;
    fitsfile *f = nullptr;
    fits_create_file(&f, ("!" + path).c_str(), &st);
    long naxes[2] = {w, h};
    fits_create_img(f, storage == BYTES ? BYTE_IMG : SHORT_IMG, 2, naxes, &st);
    fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(v.size()), const_cast<short *>(v.data()), &st);
    fits_close_file(f, &st);
    ASSERT_EQ(st, 0) << path;
}

const LimitCase kLimits[] = {
    {"twelve_masks_nine_tiles", 12, 40, 100, 34, false, 8, PLAIN16},
    {"twelve_masks_nine_tiles_with_sp", 12, 40, 100, 34, true, 9, PLAIN16},
    {"twelve_masks_at_14", 12, 40, 100, 34, false, 14, PLAIN16},
    {"twelve_masks_at_16_with_sp", 12, 40, 100, 34, true, 16, PLAIN16},
    {"three_hundred_masks_at_8", 300, 40, 100, 34, false, 8, PLAIN16},
    {"three_hundred_masks_at_16_with_sp", 300, 40, 100, 34, true, 16, PLAIN16},
    {"three_hundred_masks_at_9_with_sp", 300, 40, 100, 34, true, 9, PLAIN16},
    {"twelve_byte_masks_at_8", 12, 40, 100, 34, false, 8, BYTES},
    {"twelve_byte_masks_at_16", 12, 40, 100, 34, false, 16, BYTES},
    {"three_hundred_gzip_masks_at_9_with_sp", 300, 40, 100, 34, true, 9, GZIP},
    {"three_hundred_gzip_masks_at_16", 300, 40, 100, 34, false, 16, GZIP},
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class LowOpenFileLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(LowOpenFileLimit, RunsAsWithout)
{
    const LimitCase &lc = GetParam();
    ScratchDir dir;
    tessel_test::write_file(dir.file("fif.tbl"), fif_table(lc.frame, lc.frame));
    std::mt19937 rng(17);
    std::vector<Mask> masks;
    for (int k = 0; k < lc.nmasks; ++k) {
        Mask m{"m" + std::to_string(k) + (lc.storage == GZIP ? ".fits.gz" : ".fits"), lc.size, lc.size,
               static_cast<int>(rng() % static_cast<unsigned>(lc.frame - lc.size)),
               static_cast<int>(rng() % static_cast<unsigned>(lc.frame - lc.size))};
        std::vector<short> v = values(m.w * m.h, static_cast<unsigned>(k));
        if (lc.storage == BYTES)
            for (short &x : v) x = static_cast<short>(x & 0xff);
        write_mask(dir.file(m.name), m.w, m.h, v, lc.storage);
        masks.push_back(m);
    }
    tessel_test::write_file(dir.file("geom.tbl"), geometry_table(masks));
    std::vector<std::vector<std::pair<std::string, std::string>>> got;
    for (long files : {0L, lc.files}) {
        const std::string p = files ? "low" : "any";
        std::vector<std::string> args = {"-f",  "fif.tbl", "-g",  "geom.tbl",          "-to", p + ".tbl", "-ti",
                                         p + ".txt", "-tx", std::to_string(lc.tile), "-ty", std::to_string(lc.tile),
                                         "-b", "4391", "-mp", "-o", p};
        if (lc.sp) {
            args.push_back("-sp");
            args.push_back(p + "sp");
        }
        tessel_test::Limits limits;
        limits.files = files;
        auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), args, dir.path(), limits);
        EXPECT_EQ(r.status, 0) << p << "\n" << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        std::vector<std::string> names = {".tbl", "_Tiles_List"};
        for (int t = 1; t <= 9; ++t) {
            char n[64];
            std::snprintf(n, sizeof n, "_Tile_%03d_Image.fits", t);
            names.push_back(n);
            if (lc.sp) names.push_back(std::string("sp") + n);
        }
        for (std::string &n : names) n = p + n;
        auto v = outputs(dir, names);
        for (auto &o : v) o.first.erase(0, p.size());
        // The lists and the table name the run's own files.
        for (auto &o : v)
            for (size_t at; (at = o.second.find(p + "_Tile_")) != std::string::npos;)
                o.second.replace(at, p.size(), "P");
        got.push_back(v);
    }
    EXPECT_EQ(got[0], got[1]);
}

INSTANTIATE_TEST_SUITE_P(ReadEndToEnd, LowOpenFileLimit, testing::ValuesIn(kLimits),
                         [](const testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

// A frame past 2^24 pixels wide: a 1000 x 1 mask at x offsets just past 2^24 lands in its tiles
// with every pixel in its place, counted exactly as the rules say.
TEST(ReadEndToEnd, OffsetsPast2To24)
{
    for (int xoff : {16777217, 16777218, 16777219, 16777500}) {
        SCOPED_TRACE(xoff);
        ScratchDir dir;
        const long nx = 16779000;
        tessel_test::write_file(dir.file("fif.tbl"), fif_table(nx, 1));
        std::vector<short> v(1000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<short>((i * 7) % 3 == 0 ? 1 : 2);
        tessel_test::write_i16_image(dir.file("m.fits"), 1000, 1, v);
        tessel_test::write_file(dir.file("geom.tbl"), geometry_table({{"m.fits", 1000, 1, xoff, 0}}));
        auto r = tessel_test::run(tessel_test::program("tessel_flagstack"),
                                  {"-f", "fif.tbl", "-g", "geom.tbl", "-to", "t.tbl", "-ti", "ti.txt", "-b", "1",
                                   "-tx", "1000", "-o", "fs"},
                                  dir.path());
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
        // Tiles of 1000 pixels: the mask meets tiles xoff / 1000 and the one after it.
        for (int t : {xoff / 1000, xoff / 1000 + 1}) {
            char name[64];
            std::snprintf(name, sizeof name, "fs_Tile_%03d_Image.fits", t + 1);
            FitsImage img = tessel_test::read_image(dir.file(name));
            ASSERT_EQ(img.naxes, (std::vector<long>{1000, 1, 1})) << name;
            for (int x = 0; x < 1000; ++x) {
                const long fx = static_cast<long>(t) * 1000 + x;
                const long i = fx - xoff;
                const double want = i >= 0 && i < 1000 ? v[static_cast<size_t>(i)] & 1 : 0;
                ASSERT_EQ(img.pixels[static_cast<size_t>(x)], want) << name << " column " << x;
            }
        }
    }
}

}  // namespace
