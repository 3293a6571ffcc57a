// Tile grids and the expected co-addition, written straight from the rules.
#include <algorithm>

#include "coadd_fixture.h"

namespace coadd_test {

// Tiles are listed row by row, x running fastest. The last column and row absorb the division
// remainder: nx 37 with gx 3 gives widths 12, 12 and 13.
std::vector<Box> grid(int nx, int ny, int gx, int gy)
{
    std::vector<Box> tiles;
    int sx = nx / gx, sy = ny / gy;
    for (int j = 0; j < gy; ++j)
        for (int i = 0; i < gx; ++i)
            tiles.push_back(Box{i * sx, j * sy, i == gx - 1 ? nx - i * sx : sx, j == gy - 1 ? ny - j * sy : sy});
    return tiles;
}

// Reference of the rules straight from their definition, over FIF pixels.
Ref reference(const std::vector<Box> &tiles, const std::vector<Box> &images,
              const std::vector<std::vector<short>> &pix, int ubp, int frac, int min_num, float min_frac)
{
    std::vector<int> bits;
    // Bit 15, the sign bit, never gets a plane. Ascending order fixes the plane order: ubp 5 puts
    // bit 0 in plane 0 and bit 2 in plane 1.
    for (int b = 0; b < 15; ++b)
        if (ubp & (1 << b)) bits.push_back(b);
    Ref ref;
    for (const Box &t : tiles) {
        // The box starts inverted, so a tile that no image touches skips the pixel loops and stays
        // all zero.
        int bx1 = 1 << 30, by1 = 1 << 30, bx2 = -1, by2 = -1;
        for (const Box &im : images) {
            int x1 = std::max(t.xoff, im.xoff), x2 = std::min(t.xoff + t.xsize, im.xoff + im.xsize) - 1;
            int y1 = std::max(t.yoff, im.yoff), y2 = std::min(t.yoff + t.ysize, im.yoff + im.ysize) - 1;
            if (x1 > x2 || y1 > y2) continue;
            // Pixels inside this joint box are evaluated even where no image covers them; in
            // percent mode they get 101, while those outside keep 0.
            bx1 = std::min(bx1, x1), bx2 = std::max(bx2, x2), by1 = std::min(by1, y1), by2 = std::max(by2, y2);
        }
        const size_t n = static_cast<size_t>(t.xsize) * t.ysize;
        std::vector<unsigned char> planes(n * bits.size(), 0);
        std::vector<short> sp(n, 0);
        for (int y = by1; y <= by2; ++y)
            for (int x = bx1; x <= bx2; ++x) {
                std::vector<short> vals;
                for (size_t k = 0; k < images.size(); ++k) {
                    const Box &im = images[k];
                    if (x >= im.xoff && x < im.xoff + im.xsize && y >= im.yoff && y < im.yoff + im.ysize)
                        vals.push_back(pix[k][static_cast<size_t>(y - im.yoff) * im.xsize + (x - im.xoff)]);
                }
                const size_t i = static_cast<size_t>(y - t.yoff) * t.xsize + (x - t.xoff);
                for (size_t p = 0; p < bits.size(); ++p) {
                    // Negative values enter none of the three counts; zeros count only in any, the
                    // coverage.
                    int marked = 0, pos = 0, any = 0;
                    for (short v : vals) {
                        if (v > 0) ++pos;
                        if (v >= 0) ++any;
                        if (v >= 0 && (v & (1 << bits[p]))) ++marked;
                    }
                    int code;
                    if (!frac) {
                        code = std::min(marked, 255);
                    } else {
                        float f = pos ? static_cast<float>(marked) / static_cast<float>(pos) * 100.0f : 0.0f;
                        // Truncating and adding one keeps 0 for no marks: 1 of 3 gives 34, exactly
                        // half gives 51.
                        code = pos == 0 || f >= 100.0f ? 101 : f == 0.0f ? 0 : static_cast<int>(f + 1.0f);
                    }
                    planes[p * n + i] = static_cast<unsigned char>(code);
                    // Both thresholds are inclusive. With min_num 0, any > 0 keeps uncovered
                    // pixels clear and avoids dividing by zero.
                    if (marked >= min_num && any > 0 &&
                        static_cast<float>(marked) / static_cast<float>(any) >= min_frac)
                        sp[i] = static_cast<short>(sp[i] | (1 << bits[p]));
                }
            }
        ref.planes.push_back(planes);
        ref.sp.push_back(sp);
    }
    return ref;
}

}  // namespace coadd_test
