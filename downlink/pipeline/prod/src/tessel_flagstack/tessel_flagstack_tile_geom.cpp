#include "tessel_flagstack.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int TILE_BAD_SIZE = 0x170019;
constexpr int TILE_BAD_FRAME = 0x170015;
constexpr int TILE_NO_MEMORY = 0x170071;

// Tiles along one axis of n pixels for a requested size ts (0: the axis is one tile).
struct AxisSplit {
    int count, size, last;
};

// Requested size truncated toward zero; a size past the int range is wider than any
// frame, so it stands as INT_MAX (one tile) instead of an undefined conversion.
int requested_size(float size)
{
    if (size >= static_cast<float>(INT_MAX)) return INT_MAX;
    return static_cast<int>(size);
}

// Rounds n / ts to a whole count, then shares the axis out again, the last tile taking the
// leftover pixels, so the sizes add up to n. For n = 1003 and ts = 280, the remainder 163 exceeds
// 140, giving 4 tiles: three of 250 and one of 253.
AxisSplit split_axis(int n, int ts)
{
    // Also keeps the divisions below valid: ts = 0 would divide by zero, and n = 100 with ts = 300
    // would leave a count of 0.
    if (ts == 0 || ts > n) return {1, n, n};
    int count = n / ts;
    if (n % ts > ts / 2) ++count;  // a remainder of exactly half a tile does not round up
    int size = n / count;
    return {count, size, size + n % count};
}

}  // namespace

void tessel_flagstack_tile_geom(QMV_Constants *constants, QMV_Fnames *, Status *status, WorldCoor *wcs)
{
    if (status->I_status != 0) return;
    QMV_Constants &c = *constants;

    if (c.TileMax_X < 0 || c.TileMax_Y < 0) {
        std::printf("Negative input for tile size\n");
        status->I_status = TILE_BAD_SIZE;
        return;
    }
    if (std::isnan(c.TileMax_X) || std::isnan(c.TileMax_Y)) {
        std::printf("Input for tile size is not a number\n");
        status->I_status = TILE_BAD_SIZE;
        return;
    }
    if (!wcs) {
        std::printf("tile_geom: Error: no sky coordinate record of the FIF\n");
        status->I_status = TILE_BAD_FRAME;
        return;
    }
    const int nx = static_cast<int>(wcs->nxpix);
    const int ny = static_cast<int>(wcs->nypix);
    const int tsx = requested_size(c.TileMax_X);
    const int tsy = requested_size(c.TileMax_Y);
    if (status->I_Verbose) std::printf("nx ny %d %d tsizex y %d %d\n", nx, ny, tsx, tsy);
    // A frame without pixels has no tiles to cut; the co-addition would size buffers from it.
    if (nx < 1 || ny < 1) {
        std::printf("tile_geom: Error: FIF size %d x %d has no pixels\n", nx, ny);
        status->I_status = TILE_BAD_FRAME;
        return;
    }

    AxisSplit xs{1, nx, 0}, ys{1, ny, 0};
    if (tsx != 0 || tsy != 0) {
        xs = split_axis(nx, tsx);
        ys = split_axis(ny, tsy);
    }
    const long long total = static_cast<long long>(xs.count) * ys.count;

    c.Num_Xtiles = xs.count;
    c.Num_Ytiles = ys.count;
    if (status->I_Verbose) std::printf("num tiles x y total = %d %d %lld\n", xs.count, ys.count, total);
    if (total > INT_MAX) {
        std::printf("tile_geom: Error: memory allocation error\n");
        status->I_status = TILE_NO_MEMORY;
        return;
    }
    c.Num_Tiles = static_cast<int>(total);
    // The exit step releases these with free().
    c.Tile_Xsize = static_cast<int *>(std::calloc(total, sizeof(int)));
    c.Tile_Ysize = static_cast<int *>(std::calloc(total, sizeof(int)));
    c.Tile_Xoff = static_cast<int *>(std::calloc(total, sizeof(int)));
    c.Tile_Yoff = static_cast<int *>(std::calloc(total, sizeof(int)));
    if (!c.Tile_Xsize || !c.Tile_Ysize || !c.Tile_Xoff || !c.Tile_Yoff) {
        std::printf("tile_geom: Error: memory allocation error\n");
        status->I_status = TILE_NO_MEMORY;
        return;
    }
    if (status->I_Verbose) std::printf("size = %d %d lastsize = %d %d\n", xs.size, ys.size, xs.last, ys.last);

    if (c.Num_Tiles == 1) {
        c.Tile_Xsize[0] = nx;
        c.Tile_Ysize[0] = ny;
        return;
    }
    int yoff = 0;
    for (int j = 0; j < ys.count; ++j) {
        const int height = (j == ys.count - 1) ? ys.last : ys.size;
        for (int i = 0; i < xs.count; ++i) {
            const int t = j * xs.count + i;
            c.Tile_Xsize[t] = (i == xs.count - 1) ? xs.last : xs.size;
            c.Tile_Ysize[t] = height;
            c.Tile_Xoff[t] = i * xs.size;
            c.Tile_Yoff[t] = yoff;
            if (status->I_Verbose)
                std::printf("#x %d #y %d loc %d: Xsiz Ysiz %d %d Xoff Yoff =  %d %d\n", i, j, t, c.Tile_Xsize[t],
                            c.Tile_Ysize[t], c.Tile_Xoff[t], c.Tile_Yoff[t]);
        }
        yoff += height;
    }
}

void get_tile_img_pixs(int trace, long long tx1, long long tx2, long long ty1, long long ty2, long long ix1,
                       long long ix2, long long iy1, long long iy2, int *found, int *tile_x1, int *tile_y1,
                       int *tile_x2, int *tile_y2, int *img_x1, int *img_y1, int *img_x2, int *img_y2)
{
    auto within = [](long long v, long long lo, long long hi) { return lo <= v && v <= hi; };
    const bool x_spans = ix1 < tx1 && ix2 > tx2;  // image wider than the tile on both sides
    const bool y_spans = iy1 < ty1 && iy2 > ty2;
    int chk[11] = {};
    chk[0] = within(ix1, tx1, tx2) && within(iy1, ty1, ty2);
    chk[1] = within(ix2, tx1, tx2) && within(iy1, ty1, ty2);
    chk[2] = within(ix1, tx1, tx2) && within(iy2, ty1, ty2);
    chk[3] = within(ix2, tx1, tx2) && within(iy2, ty1, ty2);
    chk[4] = (x_spans && iy1 <= ty1 && ty2 <= iy2) || (y_spans && ix1 <= tx1 && tx2 <= ix2);
    chk[7] = x_spans && !chk[4] && ty1 <= iy1 && iy2 <= ty2;
    chk[5] = x_spans && !chk[4] && !chk[7] && within(ty1, iy1, iy2);
    chk[6] = x_spans && !chk[4] && !chk[7] && !chk[5] && within(ty2, iy1, iy2);
    chk[8] = y_spans && !chk[4] && within(tx1, ix1, ix2);
    chk[9] = y_spans && !chk[4] && !chk[8] && within(tx2, ix1, ix2);
    chk[10] = y_spans && !chk[4] && !chk[8] && !chk[9] && tx1 <= ix1 && ix2 <= tx2;

    bool any = false;
    for (int v : chk) any = any || v;
    if (!any) return;
    *found = 1;

    // The shared pixels: the intersection of the two boxes. Each window position lies within the
    // tile or the image, so it is as exact in int as the boxes' own positions.
    const long long x1 = std::max(ix1, tx1), x2 = std::min(ix2, tx2);
    const long long y1 = std::max(iy1, ty1), y2 = std::min(iy2, ty2);
    *tile_x1 = static_cast<int>(x1 - tx1);
    *tile_y1 = static_cast<int>(y1 - ty1);
    *tile_x2 = static_cast<int>(x2 - tx1);
    *tile_y2 = static_cast<int>(y2 - ty1);
    *img_x1 = static_cast<int>(x1 - ix1);
    *img_y1 = static_cast<int>(y1 - iy1);
    *img_x2 = static_cast<int>(x2 - ix1);
    *img_y2 = static_cast<int>(y2 - iy1);
    if (trace)
        std::printf("chks= %d %d %d %d %d %d %d %d %d %d %d \n", chk[0], chk[1], chk[2], chk[3], chk[4], chk[5],
                    chk[6], chk[7], chk[8], chk[9], chk[10]);
}
