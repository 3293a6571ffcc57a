#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "tessel_flagstack.h"

using flagstack_test::capture_stdout;

namespace {

// Records as main holds them, with a frame of nx x ny pixels.
struct Grid {
    // The records start out empty because the failure tests expect a null Tile_Xsize and a zero
    // Num_Tiles, and the destructor passes these pointers to free even when run() allocated
    // nothing.
    QMV_Constants c{};
    QMV_Fnames f{};
    Status s{};
    WorldCoor wcs{};
    Grid(int nx, int ny, float tsx, float tsy)
    {
        wcs.nxpix = nx;
        wcs.nypix = ny;
        c.TileMax_X = tsx;
        c.TileMax_Y = tsy;
    }
    // The tile arrays belong to the Grid once run() has filled them. Copying a Grid would make two
    // destructors free the same arrays, so keep one object per case.
    ~Grid()
    {
        std::free(c.Tile_Xsize);
        std::free(c.Tile_Ysize);
        std::free(c.Tile_Xoff);
        std::free(c.Tile_Yoff);
    }
    std::string run() { return capture_stdout([&] { tessel_flagstack_tile_geom(&c, &f, &s, &wcs); }); }
    std::vector<int> widths() const { return row(c.Tile_Xsize, 0); }
    std::vector<int> xoffs() const { return row(c.Tile_Xoff, 0); }
    std::vector<int> heights() const { return column(c.Tile_Ysize); }
    std::vector<int> yoffs() const { return column(c.Tile_Yoff); }
    // Tiles lie row after row in one flat array, so tile (i, j) is at j * Num_Xtiles + i. The
    // slice is valid only once the arrays exist and j is below Num_Ytiles.
    std::vector<int> row(const int *a, int j) const
    {
        return std::vector<int>(a + j * c.Num_Xtiles, a + (j + 1) * c.Num_Xtiles);
    }
    // Takes the first tile of each row, which is enough for heights and y offsets that are shared
    // along a row. With 2 x 3 tiles it reads entries 0, 2 and 4.
    std::vector<int> column(const int *a) const
    {
        std::vector<int> v;
        for (int j = 0; j < c.Num_Ytiles; ++j) v.push_back(a[j * c.Num_Xtiles]);
        return v;
    }
};

// The lengths of widths and heights double as the expected tile counts in x and y, so a new case
// needs one entry per column and one per row.
struct GridCase {
    const char *name;
    int nx, ny;
    float tsx, tsy;
    std::vector<int> widths, xoffs, heights, yoffs;
};

}  // namespace

TEST(TileGrid, SplitsEachAxis)
{
    const GridCase cases[] = {
        {"defaults give one tile", 1000, 800, 0, 0, {1000}, {0}, {800}, {0}},
        {"thirds", 1000, 100, 300, 0, {333, 333, 334}, {0, 333, 666}, {100}, {0}},
        {"remainder above half rounds up", 1000, 100, 350, 0, {333, 333, 334}, {0, 333, 666}, {100}, {0}},
        {"remainder of exactly half does not", 1000, 100, 400, 0, {500, 500}, {0, 500}, {100}, {0}},
        {"tile as wide as the frame", 1000, 100, 1000, 0, {1000}, {0}, {100}, {0}},
        {"tile wider than the frame", 1000, 100, 5000, 0, {1000}, {0}, {100}, {0}},
        {"last column takes the remainder", 1001, 100, 500, 0, {500, 501}, {0, 500}, {100}, {0}},
        {"size truncates toward zero", 450, 100, 299.9f, 0, {225, 225}, {0, 225}, {100}, {0}},
        {"300 leaves 450 whole", 450, 100, 300, 0, {450}, {0}, {100}, {0}},
        {"x 0 and y set: x is one tile", 1000, 300, 0, 100, {1000}, {0}, {100, 100, 100}, {0, 100, 200}},
        {"y 0 and x set: y is one tile", 300, 1000, 100, 0, {100, 100, 100}, {0, 100, 200}, {1000}, {0}},
        {"both axes", 1000, 1001, 300, 500, {333, 333, 334}, {0, 333, 666}, {500, 501}, {0, 500}},
        {"size past the int range is one tile", 1000, 300, 1e30f, 100, {1000}, {0}, {100, 100, 100}, {0, 100, 200}},
        {"infinite size is one tile", 300, 1000, 100, INFINITY, {100, 100, 100}, {0, 100, 200}, {1000}, {0}},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Grid g(k.nx, k.ny, k.tsx, k.tsy);
        EXPECT_EQ(g.run(), "");
        ASSERT_EQ(g.s.I_status, 0);
        EXPECT_EQ(g.c.Num_Xtiles, static_cast<int>(k.widths.size()));
        EXPECT_EQ(g.c.Num_Ytiles, static_cast<int>(k.heights.size()));
        EXPECT_EQ(g.c.Num_Tiles, g.c.Num_Xtiles * g.c.Num_Ytiles);
        EXPECT_EQ(g.widths(), k.widths);
        EXPECT_EQ(g.xoffs(), k.xoffs);
        EXPECT_EQ(g.heights(), k.heights);
        EXPECT_EQ(g.yoffs(), k.yoffs);
        // Every row of tiles has the same columns.
        for (int j = 1; j < g.c.Num_Ytiles; ++j) {
            EXPECT_EQ(g.row(g.c.Tile_Xsize, j), k.widths);
            EXPECT_EQ(g.row(g.c.Tile_Xoff, j), k.xoffs);
        }
    }
}

// The trace fixes the numbering: loc is x + 2 * y here, so x 1, y 2 is tile 5 with offsets 100 and
// 200.
TEST(TileGrid, NumbersTilesRowByRowWithVerboseTrace)
{
    Grid g(200, 300, 100, 100);
    g.s.I_Verbose = 1;
    EXPECT_EQ(g.run(), "nx ny 200 300 tsizex y 100 100\n"
                       "num tiles x y total = 2 3 6\n"
                       "size = 100 100 lastsize = 100 100\n"
                       "#x 0 #y 0 loc 0: Xsiz Ysiz 100 100 Xoff Yoff =  0 0\n"
                       "#x 1 #y 0 loc 1: Xsiz Ysiz 100 100 Xoff Yoff =  100 0\n"
                       "#x 0 #y 1 loc 2: Xsiz Ysiz 100 100 Xoff Yoff =  0 100\n"
                       "#x 1 #y 1 loc 3: Xsiz Ysiz 100 100 Xoff Yoff =  100 100\n"
                       "#x 0 #y 2 loc 4: Xsiz Ysiz 100 100 Xoff Yoff =  0 200\n"
                       "#x 1 #y 2 loc 5: Xsiz Ysiz 100 100 Xoff Yoff =  100 200\n");
    EXPECT_EQ(g.s.I_status, 0);
}

// A grid of one tile has its own trace: lastsize is printed as 0 0 and no line per tile follows,
// though the arrays still hold the full frame size.
TEST(TileGrid, OneTileVerboseTrace)
{
    Grid g(640, 480, 0, 0);
    g.s.I_Verbose = 1;
    EXPECT_EQ(g.run(), "nx ny 640 480 tsizex y 0 0\n"
                       "num tiles x y total = 1 1 1\n"
                       "size = 640 480 lastsize = 0 0\n");
    EXPECT_EQ(g.c.Tile_Xsize[0], 640);
    EXPECT_EQ(g.c.Tile_Ysize[0], 480);
}

TEST(TileGrid, Failures)
{
    struct Case {
        const char *name;
        int nx, ny;
        float tsx, tsy;
        std::string out;
        int status;
    } cases[] = {
        {"negative x", 100, 100, -1, 10, "Negative input for tile size\n", 0x170019},
        {"negative y", 100, 100, 10, -0.5f, "Negative input for tile size\n", 0x170019},
        {"x not a number", 100, 100, NAN, 10, "Input for tile size is not a number\n", 0x170019},
        {"y not a number", 100, 100, 10, -NAN, "Input for tile size is not a number\n", 0x170019},
        {"frame without pixels", 0, 100, 10, 10, "tile_geom: Error: FIF size 0 x 100 has no pixels\n", 0x170015},
        {"more tiles than a count can hold", 100000, 100000, 1, 1, "tile_geom: Error: memory allocation error\n",
         0x170071},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        Grid g(k.nx, k.ny, k.tsx, k.tsy);
        EXPECT_EQ(g.run(), k.out);
        EXPECT_EQ(g.s.I_status, k.status);
        EXPECT_EQ(g.c.Tile_Xsize, nullptr);
        EXPECT_EQ(g.c.Num_Tiles, 0);
    }
}

// The sizes are negative on purpose: if the inputs were still examined, a message would be printed
// and the status replaced. Silence and the old status show that the earlier failure is tested
// first.
TEST(TileGrid, DoesNothingAfterAnEarlierFailure)
{
    Grid g(100, 100, -1, -1);
    g.s.I_status = 0x040006;
    EXPECT_EQ(g.run(), "");
    EXPECT_EQ(g.s.I_status, 0x040006);
    EXPECT_EQ(g.c.Tile_Xsize, nullptr);
}

TEST(TileImageOverlap, Windows)
{
    struct Case {
        const char *name;
        long long tile[4], image[4];  // first column, last column, first row, last row
        bool found;
        int tile_win[4], img_win[4];  // first column, first row, last column, last row
        const char *chks;
    } cases[] = {
        {"image on the tile", {0, 99, 0, 99}, {0, 99, 0, 99}, true, {0, 0, 99, 99}, {0, 0, 99, 99},
         "1 1 1 1 0 0 0 0 0 0 0"},
        {"shared edge column", {100, 199, 0, 99}, {0, 100, 0, 99}, true, {0, 0, 0, 99}, {100, 0, 100, 99},
         "0 1 0 1 0 0 0 0 0 0 0"},
        {"diagonal neighbour", {100, 199, 100, 199}, {0, 99, 0, 99}, false, {}, {}, nullptr},
        {"image over the whole tile", {100, 199, 100, 199}, {0, 299, 0, 299}, true, {0, 0, 99, 99},
         {100, 100, 199, 199}, "0 0 0 0 1 0 0 0 0 0 0"},
        {"wide strip inside in y", {100, 199, 100, 199}, {0, 299, 120, 150}, true, {0, 20, 99, 50},
         {100, 0, 199, 30}, "0 0 0 0 0 0 0 1 0 0 0"},
        {"wide strip over the first rows", {100, 199, 100, 199}, {0, 299, 50, 150}, true, {0, 0, 99, 50},
         {100, 50, 199, 100}, "0 0 0 0 0 1 0 0 0 0 0"},
        {"wide strip over the last rows", {100, 199, 100, 199}, {0, 299, 150, 250}, true, {0, 50, 99, 99},
         {100, 0, 199, 49}, "0 0 0 0 0 0 1 0 0 0 0"},
        {"tall strip over the first columns", {100, 199, 100, 199}, {50, 150, 0, 299}, true, {0, 0, 50, 99},
         {50, 100, 100, 199}, "0 0 0 0 0 0 0 0 1 0 0"},
        {"tall strip over the last columns", {100, 199, 100, 199}, {150, 250, 0, 299}, true, {50, 0, 99, 99},
         {0, 100, 49, 199}, "0 0 0 0 0 0 0 0 0 1 0"},
        {"tall strip inside in x", {100, 199, 100, 199}, {120, 150, 0, 299}, true, {20, 0, 50, 99},
         {0, 100, 30, 199}, "0 0 0 0 0 0 0 0 0 0 1"},
        {"image inside the tile", {0, 999, 0, 999}, {10, 19, 20, 39}, true, {10, 20, 19, 39}, {0, 0, 9, 19},
         "1 1 1 1 0 0 0 0 0 0 0"},
        {"image past the frame's corner", {0, 99, 0, 99}, {-10, 9, -5, 4}, true, {0, 0, 9, 4}, {10, 5, 19, 9},
         "0 0 0 1 0 0 0 0 0 0 0"},
        {"image wholly outside", {0, 99, 0, 99}, {500, 599, 0, 99}, false, {}, {}, nullptr},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        int found = 0;
        int w[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
        std::string out = capture_stdout([&] {
            get_tile_img_pixs(1, k.tile[0], k.tile[1], k.tile[2], k.tile[3], k.image[0], k.image[1], k.image[2],
                              k.image[3], &found, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]);
        });
        EXPECT_EQ(found, k.found ? 1 : 0);
        if (k.found) {
            EXPECT_EQ(std::vector<int>(w, w + 4), std::vector<int>(k.tile_win, k.tile_win + 4));
            EXPECT_EQ(std::vector<int>(w + 4, w + 8), std::vector<int>(k.img_win, k.img_win + 4));
            EXPECT_EQ(out, std::string("chks= ") + k.chks + " \n");
        } else {
            EXPECT_EQ(std::vector<int>(w, w + 8), std::vector<int>(8, -7)) << "windows written without overlap";
            EXPECT_EQ(out, "");
        }
    }
}

// A call without overlap leaves the flag as it was, so a caller must zero it before each call
// whose own result matters.
TEST(TileImageOverlap, FoundFlagIsNeverCleared)
{
    int found = 1, a, b, c, d, e, f, g, h;
    std::string out = capture_stdout([&] {
        get_tile_img_pixs(0, 0, 9, 0, 9, 20, 29, 20, 29, &found, &a, &b, &c, &d, &e, &f, &g, &h);
        // The second call does overlap, which shows that the missing trace comes from the switch
        // being 0 and not from the lack of a match.
        int again = 0;
        get_tile_img_pixs(0, 0, 9, 0, 9, 0, 9, 0, 9, &again, &a, &b, &c, &d, &e, &f, &g, &h);
        EXPECT_EQ(again, 1);
    });
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out, "") << "no trace line without the trace switch";
}
