// The tiled mask chain end to end: the real tessel_flagstack co-adds two masks into tiles,
// then the real tessel_flagmerge pastes its tiles back into the full frame, once from the
// tile table (multi-plane counts) and once from the single-plane list file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "merge_fixture.h"
#include "testsupport.h"

using namespace merge_test;
using tessel_test::ScratchDir;
using tessel_test::write_file;

namespace {

constexpr int NX = 12, NY = 8;

struct Mask {
    std::string name;
    int w, h, xoff, yoff;
    std::vector<short> pixels;
};

TEST(MergeChain, TilesOfFlagstackGiveBackTheFullFrame)
{
    ScratchDir dir;
    write_file(dir.file("fif.tbl"), fif_table(NX, NY));
    std::vector<Mask> masks = {{"m1.fits", 7, 5, 1, 1, {}}, {"m2.fits", 6, 6, 5, 2, {}}};
    for (size_t m = 0; m < masks.size(); ++m) {
        Mask &k = masks[m];
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x) k.pixels.push_back(static_cast<short>((x * 3 + y * 5 + m) % 8));
        tessel_test::write_i16_image(dir.file(k.name), k.w, k.h, k.pixels);
    }
    std::string geom = "\\char OUTPUT_DIR = " + dir.path() + "/\n"
                       "|image_id|ImageX|ImageY|OffsetX|OffsetY|filename    |\n"
                       "|int     |int   |int   |int    |int    |char        |\n";
    for (size_t m = 0; m < masks.size(); ++m) {
        char buf[200];
        std::snprintf(buf, sizeof buf, " %8zu %6d %6d %7d %7d %-12s\n", m + 1, masks[m].w, masks[m].h,
                      masks[m].xoff, masks[m].yoff, masks[m].name.c_str());
        geom += buf;
    }
    write_file(dir.file("geom.tbl"), geom);

    // Bits 0 and 2, tiles of 5 x 4 pixels, both kinds of tile image.
    auto stack = tessel_test::run(tessel_test::program("tessel_flagstack"),
                                  {"-f", "fif.tbl", "-g", "geom.tbl", "-to", "tiles.tbl", "-ti", "tile_img.txt", "-b",
                                   "5", "-tx", "5", "-ty", "4", "-mp", "-o", dir.file("ms"), "-sp", dir.file("sp")},
                                  dir.path());
    ASSERT_EQ(stack.status, 0) << stack.out;

    // Counts of the masks that have each chosen bit, per FIF pixel.
    const int bits[2] = {0, 2};
    std::vector<double> counts(static_cast<size_t>(NX) * NY * 2, 0.0), single(static_cast<size_t>(NX) * NY, 0.0);
    for (const Mask &k : masks)
        for (int y = 0; y < k.h; ++y)
            for (int x = 0; x < k.w; ++x)
                for (int p = 0; p < 2; ++p)
                    if (k.pixels[static_cast<size_t>(y) * k.w + x] & (1 << bits[p])) {
                        const size_t at = static_cast<size_t>(k.yoff + y) * NX + k.xoff + x;
                        counts[static_cast<size_t>(p) * NX * NY + at] += 1;
                        single[at] = static_cast<double>(static_cast<int>(single[at]) | (1 << bits[p]));
                    }

    auto merged = tessel_test::run(tessel_test::program("tessel_flagmerge"),
                                   {"-f", "fif.tbl", "-g", "tiles.tbl", "-o", "full.fits"}, dir.path());
    EXPECT_EQ(mask(merged.out), banner() + fif_cards(NX, NY) + "num pixs 192\n" + succeeded());
    EXPECT_EQ(merged.status, 0);
    auto full = tessel_test::read_image(dir.file("full.fits"));
    EXPECT_EQ(full.bitpix, 8);
    EXPECT_EQ(full.naxes, (std::vector<long>{NX, NY, 2}));
    EXPECT_EQ(full.pixels, counts);
    EXPECT_EQ(full.value("CRPIX1"), "150.5");
    EXPECT_EQ(full.value("USEBIT"), "5");
    EXPECT_FALSE(full.has("OFFSET_X"));
    auto v = tessel_test::fitsverify(dir.file("full.fits"));
    EXPECT_TRUE(v.first) << v.second;

    // The single-plane list names the tiles with their directory; their offsets are in their headers.
    const std::string list = tessel_test::read_file(dir.file("sp_Tiles_List"));
    std::string fills;
    int n = 0;
    for (char c : list)
        if (c == '\n') fills += "fill up combined with image " + std::to_string(n++) + "\n";
    ASSERT_GT(n, 1);
    auto sp = tessel_test::run(tessel_test::program("tessel_flagmerge"),
                               {"-f", "fif.tbl", "-g", "sp_Tiles_List", "-o", "sp.fits"}, dir.path());
    EXPECT_EQ(mask(sp.out), banner() + fif_cards(NX, NY) + fills + "num pixs 96\n" + succeeded());
    EXPECT_EQ(sp.status, 0);
    auto img = tessel_test::read_image(dir.file("sp.fits"));
    EXPECT_EQ(img.bitpix, 16);
    EXPECT_EQ(img.pixels, single);
    v = tessel_test::fitsverify(dir.file("sp.fits"));
    EXPECT_TRUE(v.first) << v.second;
}

}  // namespace
