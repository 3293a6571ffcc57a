// Per-tile co-addition of the chosen mask bits, with the tile table, association file and lists.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tessel_flagstack.h"

namespace {

constexpr int kMaxBit = 14;  // bit 15 is the sign bit and never chosen
constexpr size_t kStripPixels = 8192;  // pixels of one block of the combination
constexpr int kBlockWidth = 4096;  // wider than most tiles: a block takes whole rows, so each plane is written in long runs
constexpr long kMaxOpenFiles = 1000;  // images held open for the tile or later tiles, at most
// Descriptors the run opens beside the held images at any one time: a tile image and its header
// template while a tile is written, one file while a window is read.
constexpr long kSpareFiles = 2;
// Memory the library's opens of masks it converts may hold while kept for later tiles.
constexpr long long kKeptLibraryBytes = 256LL << 20;
constexpr int kBandRows = 128;  // tile rows whose window rows are read together, staying in cache
constexpr size_t kSlack = 16;  // spare values at either end of a window store

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

template <class T>
[[nodiscard]] bool zeroed(std::vector<T> &v, size_t n)
{
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Makes `v` hold at least n elements, keeping its storage when it is large enough. Its contents
// are not kept: the old storage goes before the new one is taken, so nothing is copied.
template <class T>
[[nodiscard]] bool grown(std::vector<T> &v, size_t n)
{
    if (v.size() >= n) return true;
    std::vector<T>().swap(v);
    try {
        v.resize(n);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// Clears the pixels of a W x H image outside the box [x1, x2] x [y1, y2] (inclusive, inside it).
template <class T>
void clear_outside(T *img, int W, int H, int x1, int y1, int x2, int y2)
{
    const size_t w = static_cast<size_t>(W);
    std::fill(img, img + static_cast<size_t>(y1) * w, T{0});
    for (int y = y1; y <= y2; ++y) {
        T *row = img + static_cast<size_t>(y) * w;
        std::fill(row, row + x1, T{0});
        std::fill(row + x2 + 1, row + W, T{0});
    }
    std::fill(img + static_cast<size_t>(y2 + 1) * w, img + static_cast<size_t>(H) * w, T{0});
}

// Percentage code of a multi-plane pixel: 0, 1 to 100, or 101 for 100 % and for no coverage.
unsigned char percent_code(unsigned marked, unsigned covered)
{
    if (covered == 0) return 101;
    float f = static_cast<float>(marked) / static_cast<float>(covered) * 100.0f;
    if (f == 0.0f) return 0;
    if (f >= 100.0f) return 101;
    return static_cast<unsigned char>(static_cast<int>(f + 1.0f));
}

unsigned char count_code(unsigned marked) { return marked > 255 ? 255 : static_cast<unsigned char>(marked); }

bool single_plane_set(unsigned marked, unsigned covered, const QMV_Constants *c)
{
    if (static_cast<long>(marked) < c->Min_Num || covered == 0) return false;
    return static_cast<float>(marked) / static_cast<float>(covered) >= c->Min_Frac;
}

// A window of the current tile: tile-relative box (inclusive) and its row-major pixels.
struct Window {
    int x1, y1, x2, y2;
    const short *pix;
    size_t stride;  // pixels from one row to the next
    bool swapped;   // values in file byte order (rows taken from the file as they lie)
    int row0;       // tile row of the row at pix
    // A window whose rows are read band by band as the combination reaches them: its open file and
    // the window's first column and row in the image (stride is the image's width). Null otherwise.
    const RawSource *src;
    int ix1, iy1;
    int image;  // index of the window's image
};

// Tile and image boxes of one pair as get_tile_img_pixs takes them.
struct Overlap {
    int found = 0;
    int tx1 = 0, ty1 = 0, tx2 = 0, ty2 = 0;  // tile-relative
    int ix1 = 0, iy1 = 0, ix2 = 0, iy2 = 0;  // image-relative
};

// Pixels of an image w pixels wide from the window's first pixel to its last: its rows in the file.
size_t row_span(const Overlap &o, int w)
{
    return static_cast<size_t>(o.iy2 - o.iy1) * static_cast<size_t>(w) + static_cast<size_t>(o.ix2 - o.ix1 + 1);
}

// The boxes' last columns and rows are offset + size - 1, in integers wide enough for any int fields.
Overlap overlap(int trace, const QMV_Constants *c, int t, int k)
{
    Overlap o;
    const long long tx0 = c->Tile_Xoff[t], ty0 = c->Tile_Yoff[t];
    const long long tx1 = tx0 + c->Tile_Xsize[t] - 1, ty1 = ty0 + c->Tile_Ysize[t] - 1;
    const long long ix0 = c->Img_Xoff[k], iy0 = c->Img_Yoff[k];
    const long long ix1 = ix0 + c->Img_Xsize[k] - 1, iy1 = iy0 + c->Img_Ysize[k] - 1;
    get_tile_img_pixs(trace, tx0, tx1, ty0, ty1, ix0, ix1, iy0, iy1, &o.found, &o.tx1, &o.ty1, &o.tx2, &o.ty2,
                      &o.ix1, &o.iy1, &o.ix2, &o.iy2);
    return o;
}

// Lookup tables of the per-pixel rules for tiles of few images, indexed [covered][marked].
struct RuleTables {
    unsigned n = 0;  // images of the tile; tables hold (n + 1)^2 entries when n <= kMaxTable
    std::vector<unsigned char> percent, single;
    static constexpr unsigned kMaxTable = 255;
};

[[nodiscard]] bool make_tables(RuleTables &rt, unsigned nimgs, const QMV_Constants *c)
{
    rt.n = nimgs;
    if (nimgs > RuleTables::kMaxTable) {
        rt.percent.clear();
        rt.single.clear();
        return true;
    }
    const size_t side = nimgs + 1;
    if (!zeroed(rt.percent, side * side) || !zeroed(rt.single, side * side)) return false;
    for (unsigned cov = 0; cov <= nimgs; ++cov)
        for (unsigned m = 0; m <= nimgs; ++m) {
            rt.percent[cov * side + m] = percent_code(m, cov);
            rt.single[cov * side + m] = single_plane_set(m, cov, c) ? 1 : 0;
        }
    return true;
}

// With a threshold of one image and no fraction, a bit is set wherever some image has it, so
// the single-plane pixels are set whole from the OR of the values.
bool single_plane_whole(const QMV_Constants *c) { return c->Min_Num == 1 && c->Min_Frac <= 0.0f; }

// Reads the rows of the band-read windows that meet tile rows r0..r1; false after storing a failure.
using BandFetch = std::function<bool(int r0, int r1)>;

// Row kernel of the combination: coverage counts and, per bit, a 4-bit counter. Bit b of a value
// lands in nibble b / 4 of lane b % 4, so one add per lane counts four bits at once; a nibble holds
// up to kNibbleWindows windows before it must be emptied. Negative values (bit 15) count nowhere.
constexpr int kNibbleWindows = 15;
constexpr size_t kByteWindows = 255;

#define TESSEL_INLINE inline __attribute__((always_inline))

// Cover: count the coverage of both rules; AnyBits: OR the values for the single-plane image;
// Swap: the values are big-endian; NL: lanes that hold a chosen bit, lane j being (u >> sj) & 0x1111.
template <class Counter, bool Cover, bool AnyBits, bool Swap, int NL>
TESSEL_INLINE void add_row(Counter *__restrict pos, Counter *__restrict any, unsigned short *__restrict l0,
                           unsigned short *__restrict l1, unsigned short *__restrict l2,
                           unsigned short *__restrict l3, const int *sh, unsigned short *__restrict any_bits,
                           const short *__restrict src, int n)
{
    // Lanes are 0 to 3: with the counts known that small the shifts stay 16-bit wide.
    const int s0 = sh[0] & 3, s1 = sh[1] & 3, s2 = sh[2] & 3, s3 = sh[3] & 3;
    for (int x = 0; x < n; ++x) {
        const unsigned short raw = static_cast<unsigned short>(src[x]);
        const short v = static_cast<short>(Swap ? static_cast<unsigned short>((raw >> 8) | (raw << 8)) : raw);
        if constexpr (Cover) {
            pos[x] = static_cast<Counter>(pos[x] + (v > 0));
            any[x] = static_cast<Counter>(any[x] + (v >= 0));
        }
        const unsigned short u = v < 0 ? 0 : static_cast<unsigned short>(v);
        if constexpr (NL > 0) l0[x] = static_cast<unsigned short>(l0[x] + ((u >> s0) & 0x1111u));
        if constexpr (NL > 1) l1[x] = static_cast<unsigned short>(l1[x] + ((u >> s1) & 0x1111u));
        if constexpr (NL > 2) l2[x] = static_cast<unsigned short>(l2[x] + ((u >> s2) & 0x1111u));
        if constexpr (NL > 3) l3[x] = static_cast<unsigned short>(l3[x] + ((u >> s3) & 0x1111u));
        if constexpr (AnyBits) any_bits[x] = static_cast<unsigned short>(any_bits[x] | u);
    }
}

// The nibble lanes that hold chosen bits: lane l counts bits l, l + 4, l + 8 and l + 12.
struct LaneSet {
    int n = 0;
    int lane[4] = {0, 0, 0, 0};
};

template <class Counter, bool Cover, bool AnyBits, bool Swap>
TESSEL_INLINE void add_row_lanes(const LaneSet &ls, Counter *__restrict pos, Counter *__restrict any,
                                 unsigned short *const *lane, size_t off, unsigned short *__restrict any_bits,
                                 const short *__restrict src, int n)
{
    unsigned short *l[4];
    for (int j = 0; j < 4; ++j) l[j] = lane[ls.lane[j]] + off;
    switch (ls.n) {
    case 0:
        add_row<Counter, Cover, AnyBits, Swap, 0>(pos, any, l[0], l[1], l[2], l[3], ls.lane, any_bits, src, n);
        break;
    case 1:
        add_row<Counter, Cover, AnyBits, Swap, 1>(pos, any, l[0], l[1], l[2], l[3], ls.lane, any_bits, src, n);
        break;
    case 2:
        add_row<Counter, Cover, AnyBits, Swap, 2>(pos, any, l[0], l[1], l[2], l[3], ls.lane, any_bits, src, n);
        break;
    case 3:
        add_row<Counter, Cover, AnyBits, Swap, 3>(pos, any, l[0], l[1], l[2], l[3], ls.lane, any_bits, src, n);
        break;
    default:
        add_row<Counter, Cover, AnyBits, Swap, 4>(pos, any, l[0], l[1], l[2], l[3], ls.lane, any_bits, src, n);
    }
}

template <class Counter, bool Cover, bool AnyBits>
TESSEL_INLINE void add_row_of(bool swap, const LaneSet &ls, Counter *__restrict pos, Counter *__restrict any,
                              unsigned short *const *lane, size_t off, unsigned short *__restrict any_bits,
                              const short *__restrict src, int n)
{
    if (swap)
        add_row_lanes<Counter, Cover, AnyBits, true>(ls, pos, any, lane, off, any_bits, src, n);
    else
        add_row_lanes<Counter, Cover, AnyBits, false>(ls, pos, any, lane, off, any_bits, src, n);
}

// Empties a nibble lane (bits l, l + 4, l + 8, l + 12) into the byte lanes of bits l and l + 8
// (`lo`) and of bits l + 4 and l + 12 (`hi`).
TESSEL_INLINE void add_bytes(unsigned short *__restrict lo, unsigned short *__restrict hi,
                             const unsigned short *__restrict lane, size_t n)
{
    for (size_t x = 0; x < n; ++x) {
        lo[x] = static_cast<unsigned short>(lo[x] + (lane[x] & 0x0F0Fu));
        hi[x] = static_cast<unsigned short>(hi[x] + ((lane[x] >> 4) & 0x0F0Fu));
    }
}

// Adds nibble `shift` of `lane` to the wide counts and leaves the lane alone.
template <class Counter>
TESSEL_INLINE void add_nibbles(Counter *__restrict wide, const unsigned short *__restrict lane, int shift, size_t n)
{
    for (size_t x = 0; x < n; ++x) wide[x] = static_cast<Counter>(wide[x] + ((lane[x] >> shift) & 15u));
}

// Working rows of the combination, kept from one tile to the next so that no tile allocates them again.
template <class Counter>
struct Scratch {
    RuleTables rt;
    std::vector<Counter> cov_pos, cov_any, wide, count;
    std::vector<unsigned short> lanes, any_bits, byte_lanes;
};

// Combination without trace for the runs that need coverage (percentages, single-plane
// thresholds) or write no planes, block by block of the bounding box (blocks small enough to stay
// in cache and to meet few windows): each window's pixels are visited once. Counter holds the
// tile's image count. planes: n_planes planes of plane_size bytes in one block (MP); sp: the
// single-plane image (SP).
template <class Counter>
[[nodiscard]] TESSEL_INLINE bool combine_blocks(const QMV_Constants *c, const std::vector<int> &bits,
                                              const std::vector<Window> &wins, int W, size_t plane_size, int bx1,
                                              int by1, int bx2, int by2, unsigned char *planes, short *sp,
                                              Scratch<Counter> &ws, const BandFetch &fetch)
{
    const bool mp = c->MP != 0, sp_on = c->SP == 1, frac = c->Frac != 0;
    RuleTables &rt = ws.rt;
    if (!make_tables(rt, static_cast<unsigned>(wins.size()), c)) return false;
    const bool tables = !rt.percent.empty();
    const size_t side = rt.n + 1;
    // With no fraction threshold the single-plane rule needs only the count and some coverage.
    const bool count_only = c->Min_Frac <= 0.0f && c->Min_Num <= 65535;
    const Counter min_num = static_cast<Counter>(std::max(0, std::min(c->Min_Num, 65535)));
    const size_t nbits = bits.size();
    const bool many = wins.size() > static_cast<size_t>(kNibbleWindows);

    const int block_w = std::min(bx2 - bx1 + 1, kBlockWidth);
    const int block_h = static_cast<int>(std::max<size_t>(1, kStripPixels / static_cast<size_t>(block_w)));
    const size_t n = static_cast<size_t>(block_w) * static_cast<size_t>(block_h);
    std::vector<Counter> &cov_pos = ws.cov_pos, &cov_any = ws.cov_any, &wide = ws.wide, &count = ws.count;
    std::vector<unsigned short> &lanes = ws.lanes, &any_bits = ws.any_bits;
    if (!zeroed(cov_pos, n) || !zeroed(cov_any, n) || !zeroed(lanes, 4 * n) || !zeroed(count, n) ||
        !zeroed(any_bits, n) || !zeroed(wide, many ? n * nbits : 0))
        return false;
    unsigned short *lane[4] = {lanes.data(), lanes.data() + n, lanes.data() + 2 * n, lanes.data() + 3 * n};
    // A single-plane image set whole comes from the OR of the values.
    const bool sp_any = sp_on && single_plane_whole(c);
    unsigned short chosen = 0;
    for (int b : bits) chosen = static_cast<unsigned short>(chosen | (1u << b));
    // Coverage counts serve only the percentages and the single-plane thresholds.
    const bool cover = (mp && frac) || (sp_on && !sp_any);
    bool lane_used[4] = {false, false, false, false};
    for (int b : bits) lane_used[b & 3] = true;
    LaneSet ls;
    for (int l = 0; l < 4; ++l)
        if (lane_used[l]) ls.lane[ls.n++] = l;
    // Byte lane j holds the counts of bit j (low byte) and bit j + 8 (high byte).
    std::vector<unsigned short> &byte_lanes = ws.byte_lanes;
    if (!zeroed(byte_lanes, many ? 8 * n : 0)) return false;
    unsigned short *byte_lane[8];
    for (int l = 0; l < 8; ++l) byte_lane[l] = many ? byte_lanes.data() + l * n : nullptr;

    // Bands of whole block rows: the rows of the windows read band by band are read before the band.
    const int band_h = block_h * std::max(1, kBandRows / block_h);
    for (int r0 = by1; r0 <= by2; r0 += block_h) {
        if ((r0 - by1) % band_h == 0 && fetch && !fetch(r0, std::min(by2, r0 + band_h - 1))) return false;
        for (int c0 = bx1; c0 <= bx2; c0 += block_w) {
            const int r1 = std::min(by2, r0 + block_h - 1), c1 = std::min(bx2, c0 + block_w - 1);
            const int cw = c1 - c0 + 1;
            const size_t sn = static_cast<size_t>(r1 - r0 + 1) * static_cast<size_t>(cw);
            if (cover) {
                std::fill(cov_pos.begin(), cov_pos.begin() + sn, Counter{0});
                std::fill(cov_any.begin(), cov_any.begin() + sn, Counter{0});
            }
            for (int j = 0; j < ls.n; ++j) std::fill(lane[ls.lane[j]], lane[ls.lane[j]] + sn, 0);
            if (sp_any) std::fill(any_bits.begin(), any_bits.begin() + sn, 0);
            // Past 15 windows the nibbles are emptied into 8-bit fields (up to 255 windows), past
            // that into one wide count per bit.
            size_t meeting = 0;
            for (const Window &w : wins)
                meeting += w.y1 <= r1 && w.y2 >= r0 && w.x1 <= c1 && w.x2 >= c0;
            const bool use_bytes = meeting > static_cast<size_t>(kNibbleWindows) && meeting <= kByteWindows;
            bool in_wide = false, in_bytes = false;
            auto empty_lanes = [&]() {
                if (use_bytes) {
                    if (!in_bytes)
                        for (int j = 0; j < ls.n; ++j) {
                            std::fill(byte_lane[ls.lane[j]], byte_lane[ls.lane[j]] + sn, 0);
                            std::fill(byte_lane[ls.lane[j] + 4], byte_lane[ls.lane[j] + 4] + sn, 0);
                        }
                    for (int j = 0; j < ls.n; ++j)
                        add_bytes(byte_lane[ls.lane[j]], byte_lane[ls.lane[j] + 4], lane[ls.lane[j]], sn);
                    in_bytes = true;
                } else {
                    for (size_t j = 0; j < nbits; ++j) {
                        if (!in_wide) std::fill(wide.begin() + j * n, wide.begin() + j * n + sn, Counter{0});
                        add_nibbles(wide.data() + j * n, lane[bits[j] & 3], 4 * (bits[j] >> 2), sn);
                    }
                    in_wide = true;
                }
                for (int j = 0; j < ls.n; ++j) std::fill(lane[ls.lane[j]], lane[ls.lane[j]] + sn, 0);
            };
            int in_lanes = 0;
            for (const Window &w : wins) {
                const int ya = std::max(w.y1, r0), yb = std::min(w.y2, r1);
                const int xa = std::max(w.x1, c0), xb = std::min(w.x2, c1);
                if (ya > yb || xa > xb) continue;
                if (in_lanes == kNibbleWindows) {
                    empty_lanes();
                    in_lanes = 0;
                }
                ++in_lanes;
                for (int y = ya; y <= yb; ++y) {
                    const size_t off = static_cast<size_t>(y - r0) * cw + (xa - c0);
                    const short *src = w.pix + static_cast<size_t>(y - w.row0) * w.stride + (xa - w.x1);
                    Counter *cp = cov_pos.data() + off, *ca = cov_any.data() + off;
                    unsigned short *ab = any_bits.data() + off;
                    const int nx = xb - xa + 1;
                    if (cover && sp_any)
                        add_row_of<Counter, true, true>(w.swapped, ls, cp, ca, lane, off, ab, src, nx);
                    else if (cover)
                        add_row_of<Counter, true, false>(w.swapped, ls, cp, ca, lane, off, ab, src, nx);
                    else if (sp_any)
                        add_row_of<Counter, false, true>(w.swapped, ls, cp, ca, lane, off, ab, src, nx);
                    else
                        add_row_of<Counter, false, false>(w.swapped, ls, cp, ca, lane, off, ab, src, nx);
                }
            }
            if (in_wide || in_bytes) empty_lanes();
            if (sp_any)
                for (int y = r0; y <= r1; ++y) {
                    const unsigned short *a = any_bits.data() + static_cast<size_t>(y - r0) * cw;
                    short *out = sp + static_cast<size_t>(y) * W + c0;
                    for (int x = 0; x < cw; ++x) out[x] = static_cast<short>(a[x] & chosen);
                }
            if (!mp && (!sp_on || sp_any)) continue;

            for (size_t j = 0; j < nbits; ++j) {
                const int b = bits[j];
                // This bit's count over the block.
                const Counter *m = count.data();
                if (in_wide) {
                    m = wide.data() + j * n;
                } else if (in_bytes) {
                    const unsigned short *l = byte_lane[b & 7];
                    const int shift = 8 * (b >> 3);
                    Counter *mc = count.data();
                    for (size_t x = 0; x < sn; ++x) mc[x] = static_cast<Counter>((l[x] >> shift) & 255u);
                } else {
                    const unsigned short *l = lane[b & 3];
                    const int shift = 4 * (b >> 2);
                    Counter *mc = count.data();
                    for (size_t x = 0; x < sn; ++x) mc[x] = static_cast<Counter>((l[x] >> shift) & 15u);
                }
                const short bit = static_cast<short>(1 << b);
                for (int y = r0; y <= r1; ++y) {
                    const size_t s0 = static_cast<size_t>(y - r0) * cw;
                    const size_t i0 = static_cast<size_t>(y) * W + c0;
                    const Counter *mr = m + s0, *cp = cov_pos.data() + s0, *ca = cov_any.data() + s0;
                    if (mp) {
                        unsigned char *out = planes + j * plane_size + i0;
                        if (!frac)
                            for (int x = 0; x < cw; ++x) out[x] = count_code(mr[x]);
                        else if (tables)
                            for (int x = 0; x < cw; ++x) out[x] = rt.percent[cp[x] * side + mr[x]];
                        else
                            for (int x = 0; x < cw; ++x) out[x] = percent_code(mr[x], cp[x]);
                    }
                    if (sp_on && !sp_any) {
                        short *out = sp + i0;
                        if (count_only)
                            for (int x = 0; x < cw; ++x) {
                                const int set = (mr[x] >= min_num) & (ca[x] > 0);
                                out[x] = static_cast<short>(out[x] | (bit & -set));
                            }
                        else if (tables)
                            for (int x = 0; x < cw; ++x) {
                                if (rt.single[ca[x] * side + mr[x]]) out[x] = static_cast<short>(out[x] | bit);
                            }
                        else
                            for (int x = 0; x < cw; ++x) {
                                if (single_plane_set(mr[x], ca[x], c)) out[x] = static_cast<short>(out[x] | bit);
                            }
                    }
                }
            }
        }
    }
    return true;
}

// Count planes straight from the windows: each tile row is taken in groups of 16 pixels, and over
// a group the values of every window meeting it are summed in registers (the 4-bit counters of
// the row kernel above), so that no counter goes to memory between windows. Serves runs whose
// planes hold plain counts and whose single-plane image, if any, is set whole.
namespace rows {

typedef unsigned short U16 __attribute__((vector_size(32)));
typedef short S16 __attribute__((vector_size(32)));
typedef unsigned char U8 __attribute__((vector_size(16)));
typedef unsigned char B32 __attribute__((vector_size(32)));

constexpr int kGroup = 16;

// Lane masks: the 16 values from kEdge + 16 - lo are set in lanes lo and up, those from
// kEdge + 31 - hi in lanes hi and down.
constexpr unsigned short kIn = 0xFFFF;
alignas(64) constexpr unsigned short kEdge[3 * kGroup] = {
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // below the group
    kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn, kIn,  // in it
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    // above it
};

// One window's part of a tile row: its pixels from tile column x1 to x2.
struct Part {
    const short *pix;  // the pixel at x1
    int x1, x2;
    int g1, g2;  // the first and last group it meets
    int f1, f2;  // the first and last group it covers whole (f1 > f2: none)
    bool swapped;
};

// The planes fed by each lane: plane index and the shift of its bit's nibble.
struct Layout {
    int nbits = 0;
    unsigned lanes = 0;  // bit l: lane l holds a chosen bit
    int nplanes[4] = {0, 0, 0, 0};
    int plane[4][4];
    int shift[4][4];
    unsigned short chosen = 0;
};

// Sixteen values of a window at p, negative ones (bit 15) as 0 since they count nowhere.
template <bool Swap>
TESSEL_INLINE void values(U16 &u, const short *p)
{
    U16 b;
    std::memcpy(&b, p, sizeof b);
    // Both bytes of each value trade places: one byte shuffle where the compiler has the builtin both
    // GCC (12 on) and clang take, else lane shifts.
    if constexpr (Swap) {
#if defined(__clang__) || (defined(__GNUC__) && __GNUC__ >= 12)
        const B32 bytes = __builtin_bit_cast(B32, b);
        b = __builtin_bit_cast(U16, __builtin_shufflevector(bytes, bytes, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13,
                                                            12, 15, 14, 17, 16, 19, 18, 21, 20, 23, 22, 25, 24, 27,
                                                            26, 29, 28, 31, 30));
#else
        b = (b >> 8) | (b << 8);
#endif
    }
    const S16 s = __builtin_bit_cast(S16, b);
    const S16 zero = {};
    u = __builtin_bit_cast(U16, s > zero ? s : zero);
}

// The 4-bit counters of the lanes in LM, and the OR of the values.
template <unsigned LM>
struct Sums {
    U16 a0 = {}, a1 = {}, a2 = {}, a3 = {}, any = {};

    TESSEL_INLINE void add(const U16 &u)
    {
        const U16 m = U16{} + static_cast<unsigned short>(0x1111);
        if constexpr ((LM & 1) != 0) a0 += u & m;
        if constexpr ((LM & 2) != 0) a1 += (u >> 1) & m;
        if constexpr ((LM & 4) != 0) a2 += (u >> 2) & m;
        if constexpr ((LM & 8) != 0) a3 += (u >> 3) & m;
        any |= u;
    }
    // Adds the group at tile column x0 of one part. Where the part covers only some of the
    // group, the values about its edge lie in its store (see kSlack) and those outside it are
    // cleared, since 0 counts nothing.
    TESSEL_INLINE void add_part(const Part &p, int x0)
    {
        U16 u;
        const short *src = p.pix + (x0 - p.x1);
        if (p.swapped)
            values<true>(u, src);
        else
            values<false>(u, src);
        if (x0 < p.x1 || x0 + kGroup - 1 > p.x2) {
            const int lo = std::max(p.x1 - x0, 0), hi = std::min(p.x2 - x0, kGroup - 1);
            U16 from, to;
            std::memcpy(&from, kEdge + kGroup - lo, sizeof from);
            std::memcpy(&to, kEdge + 2 * kGroup - 1 - hi, sizeof to);
            u &= from & to;
        }
        add(u);
    }
};

// Writes n (<= 16) counts of one lane's plane from its counters.
TESSEL_INLINE void put_plane(unsigned char *dst, const U16 &a, int shift, int n)
{
    const U16 nib = U16{} + static_cast<unsigned short>(15);
    const U8 out = __builtin_convertvector((a >> shift) & nib, U8);
    std::memcpy(dst, &out, static_cast<size_t>(n));
}

template <unsigned LM>
TESSEL_INLINE void put_lanes(const Layout &lay, const Sums<LM> &s, unsigned char *planes, size_t plane_size,
                             size_t at, int n)
{
    for (int k = 0; (LM & 1) && k < lay.nplanes[0]; ++k)
        put_plane(planes + lay.plane[0][k] * plane_size + at, s.a0, lay.shift[0][k], n);
    for (int k = 0; (LM & 2) && k < lay.nplanes[1]; ++k)
        put_plane(planes + lay.plane[1][k] * plane_size + at, s.a1, lay.shift[1][k], n);
    for (int k = 0; (LM & 4) && k < lay.nplanes[2]; ++k)
        put_plane(planes + lay.plane[2][k] * plane_size + at, s.a2, lay.shift[2][k], n);
    for (int k = 0; (LM & 8) && k < lay.nplanes[3]; ++k)
        put_plane(planes + lay.plane[3][k] * plane_size + at, s.a3, lay.shift[3][k], n);
}

TESSEL_INLINE void put_single(short *sp, const U16 &any, unsigned short chosen, int n)
{
    const U16 v = any & (U16{} + chosen);
    std::memcpy(sp, &v, static_cast<size_t>(n) * sizeof(short));
}

// A group that more than 15 parts meet, pixel by pixel: the nibbles are emptied every 15 parts
// into one count per bit, held at 255 at most since the planes show no more.
__attribute__((noinline)) void group_many(const Layout &lay, const Part *cur, size_t ncur, int x0, int n,
                                          unsigned char *planes, size_t plane_size, size_t at, short *sp)
{
    unsigned short count[kMaxBit + 1][kGroup] = {};
    unsigned short any[kGroup] = {};
    for (size_t i0 = 0; i0 < ncur; i0 += kNibbleWindows) {
        unsigned short lane[4][kGroup] = {};
        for (size_t i = i0; i < std::min(ncur, i0 + kNibbleWindows); ++i) {
            const Part &p = cur[i];
            for (int x = std::max(x0, p.x1); x <= std::min(x0 + n - 1, p.x2); ++x) {
                unsigned short raw = static_cast<unsigned short>(p.pix[x - p.x1]);
                if (p.swapped) raw = static_cast<unsigned short>((raw >> 8) | (raw << 8));
                const unsigned short u = static_cast<short>(raw) < 0 ? 0 : raw;
                for (int l = 0; l < 4; ++l)
                    lane[l][x - x0] = static_cast<unsigned short>(lane[l][x - x0] + ((u >> l) & 0x1111u));
                any[x - x0] = static_cast<unsigned short>(any[x - x0] | u);
            }
        }
        for (int l = 0; l < 4; ++l)
            for (int k = 0; k < lay.nplanes[l]; ++k) {
                unsigned short *to = count[lay.plane[l][k]];
                for (int x = 0; x < n; ++x) {
                    const unsigned sum = to[x] + ((lane[l][x] >> lay.shift[l][k]) & 15u);
                    to[x] = static_cast<unsigned short>(std::min(sum, 255u));
                }
            }
    }
    for (int j = 0; j < lay.nbits; ++j)
        for (int x = 0; x < n; ++x) planes[j * plane_size + at + x] = count_code(count[j][x]);
    if (sp)
        for (int x = 0; x < n; ++x) sp[at + x] = static_cast<short>(any[x] & lay.chosen);
}

// Groups len of them from tile column x0 on, that every part covers whole; Swap: 0 when no
// part's values are swapped, 1 when all are, 2 when some are.
template <unsigned LM, int Swap>
TESSEL_INLINE void run(const Layout &lay, const Part *cur, size_t ncur, int x0, int len, unsigned char *planes,
                       size_t plane_size, size_t at, short *sp)
{
    const short *src[kNibbleWindows];
    bool swapped[kNibbleWindows];
    for (size_t i = 0; i < ncur; ++i) {
        src[i] = cur[i].pix + (x0 - cur[i].x1);
        swapped[i] = cur[i].swapped;
    }
    for (int k = 0; k < len; ++k) {
        Sums<LM> s;
        for (size_t i = 0; i < ncur; ++i) {
            U16 u;
            if (Swap == 1 || (Swap == 2 && swapped[i]))
                values<true>(u, src[i]);
            else
                values<false>(u, src[i]);
            src[i] += kGroup;
            s.add(u);
        }
        put_lanes<LM>(lay, s, planes, plane_size, at, kGroup);
        if (sp) put_single(sp + at, s.any, lay.chosen, kGroup);
        at += kGroup;
    }
}

}  // namespace rows

// The combination by groups, for the lanes in LM. sp: the single-plane image, or null.
template <unsigned LM>
[[nodiscard]] TESSEL_INLINE bool combine_rows_lm(const rows::Layout &lay, const std::vector<Window> &wins, int W,
                                               size_t plane_size, int bx1, int by1, int bx2, int by2,
                                               unsigned char *planes, short *sp, const BandFetch &fetch)
{
    using rows::kGroup;
    std::vector<int> order, band;
    std::vector<rows::Part> parts;
    std::vector<rows::Part> cur;
    try {
        order.resize(wins.size());
        band.reserve(wins.size());
        parts.reserve(wins.size());
        cur.reserve(wins.size());
    } catch (const std::bad_alloc &) {
        return false;
    }
    for (size_t i = 0; i < wins.size(); ++i) order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return wins[a].x1 < wins[b].x1; });
    const int ngroups = (bx2 - bx1 + kGroup) / kGroup, whole_groups = (bx2 - bx1 + 1) / kGroup;
    for (int r0 = by1; r0 <= by2; r0 += kBandRows) {
        const int r1 = std::min(by2, r0 + kBandRows - 1);
        if (fetch && !fetch(r0, r1)) return false;
        band.clear();
        for (int i : order)
            if (wins[i].y1 <= r1 && wins[i].y2 >= r0) band.push_back(i);
        for (int y = r0; y <= r1; ++y) {
            parts.clear();
            for (int i : band) {
                const Window &w = wins[i];
                if (y < w.y1 || y > w.y2) continue;
                const short *row = w.pix + static_cast<size_t>(y - w.row0) * w.stride;
                parts.push_back(rows::Part{row, w.x1, w.x2, (w.x1 - bx1) / kGroup, (w.x2 - bx1) / kGroup,
                                           (w.x1 - bx1 + kGroup - 1) / kGroup, (w.x2 + 1 - bx1) / kGroup - 1,
                                           w.swapped});
            }
            const size_t row_at = static_cast<size_t>(y) * static_cast<size_t>(W);
            size_t next = 0;
            cur.clear();
            for (int g = 0; g < ngroups;) {
                while (next < parts.size() && parts[next].g1 <= g) cur.push_back(parts[next++]);
                const int x0 = bx1 + kGroup * g;
                const size_t at = row_at + static_cast<size_t>(x0);
                // A run of whole groups that every part meets whole, until a part starts or ends.
                int last = whole_groups - 1;
                if (next < parts.size()) last = std::min(last, parts[next].g1 - 1);
                bool whole = cur.size() <= static_cast<size_t>(kNibbleWindows);
                size_t swapped = 0;
                for (const rows::Part &p : cur) {
                    whole = whole && p.f1 <= g;
                    last = std::min(last, p.f2);
                    swapped += p.swapped;
                }
                if (whole && last >= g) {
                    const int len = last - g + 1;
                    if (swapped == cur.size())
                        rows::run<LM, 1>(lay, cur.data(), cur.size(), x0, len, planes, plane_size, at, sp);
                    else if (swapped == 0)
                        rows::run<LM, 0>(lay, cur.data(), cur.size(), x0, len, planes, plane_size, at, sp);
                    else
                        rows::run<LM, 2>(lay, cur.data(), cur.size(), x0, len, planes, plane_size, at, sp);
                    g = last + 1;
                } else {
                    const int n = std::min(kGroup, bx2 - x0 + 1);
                    if (cur.size() <= static_cast<size_t>(kNibbleWindows)) {
                        rows::Sums<LM> s;
                        for (const rows::Part &p : cur) s.add_part(p, x0);
                        // Whole groups store with fixed sizes.
                        if (n == kGroup) {
                            rows::put_lanes<LM>(lay, s, planes, plane_size, at, kGroup);
                            if (sp) rows::put_single(sp + at, s.any, lay.chosen, kGroup);
                        } else {
                            rows::put_lanes<LM>(lay, s, planes, plane_size, at, n);
                            if (sp) rows::put_single(sp + at, s.any, lay.chosen, n);
                        }
                    } else {
                        rows::group_many(lay, cur.data(), cur.size(), x0, n, planes, plane_size, at, sp);
                    }
                    ++g;
                }
                size_t k = 0;
                for (const rows::Part &p : cur)
                    if (p.g2 >= g) cur[k++] = p;
                cur.resize(k);
            }
        }
    }
    return true;
}

template <unsigned LM>
bool combine_rows_plain(const rows::Layout &lay, const std::vector<Window> &wins, int W, size_t plane_size, int bx1,
                     int by1, int bx2, int by2, unsigned char *planes, short *sp, const BandFetch &fetch)
{
    return combine_rows_lm<LM>(lay, wins, W, plane_size, bx1, by1, bx2, by2, planes, sp, fetch);
}

using RowsFn = bool (*)(const rows::Layout &, const std::vector<Window> &, int, size_t, int, int, int, int,
                        unsigned char *, short *, const BandFetch &);

template <unsigned LM>
__attribute__((target("avx2"))) bool combine_rows_avx2(const rows::Layout &lay, const std::vector<Window> &wins,
                                                       int W, size_t plane_size, int bx1, int by1, int bx2, int by2,
                                                       unsigned char *planes, short *sp, const BandFetch &fetch)
{
    return combine_rows_lm<LM>(lay, wins, W, plane_size, bx1, by1, bx2, by2, planes, sp, fetch);
}

template <unsigned... LM>
constexpr std::array<RowsFn, 16> rows_table(bool avx2, std::integer_sequence<unsigned, LM...>)
{
    return {{(avx2 ? &combine_rows_avx2<LM> : &combine_rows_plain<LM>)...}};
}

[[nodiscard]] bool combine_rows(bool avx2, const std::vector<int> &bits, const std::vector<Window> &wins, int W,
                                size_t plane_size, int bx1, int by1, int bx2, int by2, unsigned char *planes,
                                short *sp, const BandFetch &fetch)
{
    rows::Layout lay;
    lay.nbits = static_cast<int>(bits.size());
    for (int j = 0; j < lay.nbits; ++j) {
        const int l = bits[j] & 3;
        lay.chosen = static_cast<unsigned short>(lay.chosen | (1u << bits[j]));
        lay.lanes |= 1u << l;
        lay.plane[l][lay.nplanes[l]] = j;
        lay.shift[l][lay.nplanes[l]++] = 4 * (bits[j] >> 2);
    }
    static const std::array<RowsFn, 16> with_avx2 = rows_table(true, std::make_integer_sequence<unsigned, 16>{});
    static const std::array<RowsFn, 16> plain = rows_table(false, std::make_integer_sequence<unsigned, 16>{});
    return (avx2 ? with_avx2 : plain)[lay.lanes](lay, wins, W, plane_size, bx1, by1, bx2, by2, planes, sp, fetch);
}

// The same combination built twice, for processors with and without AVX2, chosen at run time.
template <class Counter>
__attribute__((target("avx2"))) bool combine_avx2(const QMV_Constants *c, const std::vector<int> &bits,
                                                  const std::vector<Window> &wins, int W, size_t plane_size, int bx1,
                                                  int by1, int bx2, int by2, unsigned char *planes, short *sp,
                                                  Scratch<Counter> &ws, const BandFetch &fetch)
{
    return combine_blocks<Counter>(c, bits, wins, W, plane_size, bx1, by1, bx2, by2, planes, sp, ws, fetch);
}

template <class Counter>
bool combine_plain(const QMV_Constants *c, const std::vector<int> &bits, const std::vector<Window> &wins, int W,
                   size_t plane_size, int bx1, int by1, int bx2, int by2, unsigned char *planes, short *sp,
                   Scratch<Counter> &ws, const BandFetch &fetch)
{
    return combine_blocks<Counter>(c, bits, wins, W, plane_size, bx1, by1, bx2, by2, planes, sp, ws, fetch);
}

template <class Counter>
[[nodiscard]] bool combine_fast(const QMV_Constants *c, const std::vector<int> &bits, const std::vector<Window> &wins,
                                int W, size_t plane_size, int bx1, int by1, int bx2, int by2, unsigned char *planes,
                                short *sp, Scratch<Counter> &ws, const BandFetch &fetch)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // Plain counts, and a single-plane image (if any) set wherever some image has the bit.
    if (c->MP != 0 && c->Frac == 0 && (c->SP != 1 || single_plane_whole(c))) {
        short *spi = c->SP == 1 ? sp : nullptr;
        return combine_rows(avx2, bits, wins, W, plane_size, bx1, by1, bx2, by2, planes, spi, fetch);
    }
    return avx2 ? combine_avx2<Counter>(c, bits, wins, W, plane_size, bx1, by1, bx2, by2, planes, sp, ws, fetch)
                : combine_plain<Counter>(c, bits, wins, W, plane_size, bx1, by1, bx2, by2, planes, sp, ws, fetch);
}

// Per-pixel combination over every image of the list, with the verbose trace lines.
void combine_traced(const QMV_Constants *c, const std::vector<int> &bits, const std::vector<short *> &win_of,
                    std::vector<short> &value, int t, int W, int bx1, int by1, int bx2, int by2,
                    unsigned char **planes, short *sp)
{
    const bool mp = c->MP != 0, sp_on = c->SP == 1, frac = c->Frac != 0;
    const int nimg = static_cast<int>(win_of.size());
    long last_i = 0, last_row = 0;
    for (int r = by1; r <= by2; ++r) {
        for (int col = bx1; col <= bx2; ++col) {
            const long i = static_cast<long>(r) * W + col;
            for (int k = 0; k < nimg; ++k) {
                value[k] = -1;
                if (c->Img_Tiles[t][k] != 1) continue;
                Overlap o = overlap(1, c, t, k);
                if (col >= o.tx1 && col <= o.tx2 && r >= o.ty1 && r <= o.ty2) {
                    const int m = (r - o.ty1) * (o.tx2 - o.tx1 + 1) + (col - o.tx1);
                    value[k] = win_of[k][m];
                    std::printf("i %d j %d im %d m %d pix %d\n", col, r, k, m, value[k]);
                }
            }
            int last_bit = 0;
            unsigned last_marked = 0, last_cov = 0;
            float last_frac = 0.0f;
            int last_value = 0;
            if (mp) {
                for (int p = 0; p < c->n_planes; ++p) {
                    const int b = c->planes[p];
                    unsigned marked = 0, cov = 0;
                    for (int k = 0; k < nimg; ++k) {
                        if (value[k] <= 0) continue;
                        ++cov;
                        std::printf("planes %d k %d nt %d im %d pix %d\n", p, b, t, k, value[k]);
                        if (value[k] & (1 << b)) ++marked;
                    }
                    const unsigned char code = frac ? percent_code(marked, cov) : count_code(marked);
                    planes[p][i] = code;
                    last_bit = b;
                    last_marked = marked;
                    last_cov = cov;
                    last_frac = cov ? static_cast<float>(marked) / static_cast<float>(cov) * 100.0f : 0.0f;
                    last_value = code;
                }
            }
            if (sp_on) {
                for (int b : bits) {
                    unsigned marked = 0, cov = 0;
                    for (int k = 0; k < nimg; ++k) {
                        if (value[k] < 0) continue;
                        ++cov;
                        if (value[k] & (1 << b)) ++marked;
                    }
                    if (single_plane_set(marked, cov, c)) sp[i] = static_cast<short>(sp[i] | (1 << b));
                    last_bit = b;
                    last_marked = marked;
                    last_cov = cov;
                    last_frac = cov ? static_cast<float>(marked) / static_cast<float>(cov) : 0.0f;
                    last_value = 0;
                    for (int p = 0; mp && p < c->n_planes; ++p)
                        if (c->planes[p] == b) last_value = planes[p][i];
                }
            }
            if (last_marked > 0)
                std::printf("k %d %x %d marked %d covg %d frac %f coadd [%d]\n", last_bit,
                            static_cast<unsigned>(i), static_cast<int>(i), static_cast<int>(last_marked),
                            static_cast<int>(last_cov), last_frac, last_value);
            last_i = i;
        }
        last_row = static_cast<long>(r) * W;
    }
    std::printf("Tile %d start end  =  %d %d\n", t + 1, static_cast<int>(last_row), static_cast<int>(last_i));
    std::printf("End tile = %d %d %d\n", t + 1, static_cast<int>(last_i), 0);
}

// Descriptors open in the process now, whatever opened them.
long open_descriptors(long soft)
{
    long n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (const dirent *e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
        return std::max(0L, n - 1);  // the folder's own
    }
    const long top = std::min(soft, 1L << 16);
    for (long fd = 0; fd < top; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++n;
    return n;
}

// Images kept open from one tile to a later one that they overlap too (a plain one's descriptor,
// the library's open of one it converts), closed after their last tile or on any way out of the
// step. No more than the descriptor limit leaves beside the descriptors already open and those the
// run opens beside them (kSpareFiles), each open counting as one descriptor.
struct KeptFiles {
    std::vector<RawSource> src;
    std::vector<int> last_tile;  // per image, the last tile it overlaps
    int open = 0;
    int limit = 0;
    long long lib_bytes = 0;  // memory held by the kept library opens
    void close(RawSource &s)
    {
        if (!s.is_open()) return;
        lib_bytes -= s.lib_bytes;
        s.close();
        --open;
    }
    ~KeptFiles()
    {
        for (RawSource &s : src) s.close();
    }
};

// Releases the run's overlap rows and image paths on every way out of the step.
struct RunBuffers {
    QMV_Constants *c;
    QMV_File_Lists *lists;
    ~RunBuffers()
    {
        if (c->Img_Tiles)
            for (int t = 0; t < c->Num_Tiles; ++t) {
                std::free(c->Img_Tiles[t]);
                c->Img_Tiles[t] = nullptr;
            }
        if (lists->Images)
            for (int k = 0; k < lists->Num_Images; ++k) {
                std::free(lists->Images[k]);
                lists->Images[k] = nullptr;
            }
    }
};

// Bounded name formatting: false when the text does not fit its 256-byte field.
[[nodiscard]] bool tile_name(char *out, const char *prefix, int n)
{
    int len = std::snprintf(out, QMV_TEXT, "!%s_Tile_%3.3d_Image.fits", prefix, n);
    return len >= 0 && len < QMV_TEXT;
}
[[nodiscard]] bool list_name(char *out, const char *prefix)
{
    int len = std::snprintf(out, QMV_TEXT, "%s_Tiles_List", prefix);
    return len >= 0 && len < QMV_TEXT;
}

const char kWriteFailed[] = "Error in writing Output File %s\n";
const char kNameTooLong[] = "Error: output file names built from prefix %s exceed 255 characters\n";

}  // namespace

void tessel_flagstack_compute_results(QMV_Constants *c, QMV_Fnames *fnames, QMV_File_Lists *lists, QMV_Fits *fits,
                                      Status *status, WorldCoor *wcs)
{
    if (status->I_status != 0) return;
    const bool verbose = status->I_Verbose != 0;
    RunBuffers run{c, lists};
    if (c->SP == 0 && c->MP == 0) {
        std::printf("Warnng: No output type was specified. Setting to multi plane output image\n");
        c->MP = 1;
    }
    if (verbose) std::printf("multi plane flag : %d single plane flag: %d\n", c->MP, c->SP);
    const int ntiles = c->Num_Tiles, nimages = lists->Num_Images;
    const bool sp_on = c->SP == 1;

    // Every output name is known now: check them all before anything is written. The tile table
    // names the multi-plane images, or the single-plane ones in a run that writes only those.
    const char *tile_prefix = c->MP != 0 ? c->Prefix : c->SP_Prefix;
    std::vector<char> has_images(static_cast<size_t>(ntiles > 0 ? ntiles : 0), 0);
    int last_written = 0;
    for (int t = 0; t < ntiles; ++t) {
        for (int k = 0; k < nimages && !has_images[t]; ++k) has_images[t] = overlap(0, c, t, k).found ? 1 : 0;
        if (has_images[t]) last_written = t + 1;
    }
    char mp_list[QMV_TEXT], sp_list[QMV_TEXT];
    {
        const char *bad = nullptr;
        char probe[QMV_TEXT];
        if (!list_name(mp_list, c->Prefix) ||
            (last_written && c->MP != 0 && !tile_name(probe, c->Prefix, last_written)))
            bad = c->Prefix;
        else if (sp_on && (!list_name(sp_list, c->SP_Prefix) ||
                           (last_written && !tile_name(probe, c->SP_Prefix, last_written))))
            bad = c->SP_Prefix;
        if (bad) {
            std::printf(kNameTooLong, bad);
            status->I_status = 0x110019;
            return;
        }
    }
    if (!tessel_flagstack_check_outputs(fnames, c, lists, has_images.data(), mp_list, sp_list, tile_name, status))
        return;
    size_t longest = 0;
    if (last_written) {
        char probe[QMV_TEXT];
        if (tile_name(probe, tile_prefix, last_written)) longest = std::strlen(tile_base_name(probe));
    }

    FilePtr tbl(std::fopen(fnames->CP_Fname_Tile_Tbl, "w"));
    if (!tbl) {
        std::printf("Error in opening Output Tile Table File %s\n", fnames->CP_Fname_Tile_Tbl);
        status->I_status = 0x110011;
        return;
    }
    char outdir[QMV_TEXT];
    tile_output_dir(tile_prefix, outdir);
    write_tiltbl_hdr(tbl.get(), fnames, c, status, outdir, longest);

    FilePtr assoc(std::fopen(fnames->CP_Fname_Tile_Img, "w"));
    if (!assoc) {
        std::printf("Error in opening Output Tile-Image Association  File %s\n", fnames->CP_Fname_Tile_Img);
        status->I_status = 0x110011;
        return;
    }
    {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char when[64];
        asctime_r(&local, when);
        std::fprintf(assoc.get(), "Tessel-flagstacker Version %2.1f\n", TESSEL_FLAGSTACK_VERSION);
        std::fprintf(assoc.get(), "CreationDateTime = %s", when);
        std::fprintf(assoc.get(), "FIF_file = %s\n", fnames->CP_Fname_FIF_In);
        std::fprintf(assoc.get(), "Tile#,#Images,Image_indices\n");
    }
    FilePtr mp_out(std::fopen(mp_list, "w"));
    if (!mp_out) {
        std::printf("Error in opening Output Tiles list File %s\n", mp_list);
        status->I_status = 0x110011;
        return;
    }

    std::vector<int> bits;
    for (int b = 0; b <= kMaxBit; ++b)
        if (static_cast<int>(c->UBP) & (1 << b)) bits.push_back(b);

    FilePtr sp_out;
    if (sp_on) {
        sp_out.reset(std::fopen(sp_list, "w"));
        if (!sp_out) {
            std::printf("Error in opening Output Tiles list File %s\n", sp_list);
            status->I_status = 0x110011;
            return;
        }
    }

    const size_t row_bytes = static_cast<size_t>(nimages > 0 ? nimages : 1);
    c->Img_Open = static_cast<unsigned char *>(std::calloc(row_bytes, 1));
    c->Img_Tiles = static_cast<unsigned char **>(std::calloc(static_cast<size_t>(ntiles > 0 ? ntiles : 1),
                                                             sizeof(unsigned char *)));
    if (!c->Img_Open || !c->Img_Tiles) {
        std::printf("Error in allocating memory for Img_Tiles \n");
        status->I_status = 0x110071;
        return;
    }
    for (int t = 0; t < ntiles; ++t) {
        c->Img_Tiles[t] = static_cast<unsigned char *>(std::calloc(row_bytes, 1));
        if (!c->Img_Tiles[t]) {
            std::printf("Error in allocating memory for Img_Tiles \n");
            status->I_status = 0x110071;
            return;
        }
    }

    // Per tile, the pixels of its windows (the store for them is taken once, for the largest) and
    // of the file rows of its windows, read as they lie in the file.
    std::vector<size_t> window_pixels, row_pixels;
    if (!zeroed(window_pixels, static_cast<size_t>(ntiles > 0 ? ntiles : 0)) ||
        !zeroed(row_pixels, static_cast<size_t>(ntiles > 0 ? ntiles : 0))) {
        std::printf("Error in allocating memory for Img_Tiles \n");
        status->I_status = 0x110071;
        return;
    }
    for (int t = 0; t < ntiles; ++t) {
        const int tx0 = c->Tile_Xoff[t], ty0 = c->Tile_Yoff[t];
        if (verbose)
            std::printf("tile # %d xoff yoff %d %d xsize ysize %d %d \n", t + 1, tx0, ty0, c->Tile_Xsize[t],
                        c->Tile_Ysize[t]);
        if (!verbose && !has_images[t]) continue;
        for (int k = 0; k < nimages; ++k) {
            if (verbose)
                std::printf("txmin max immin imax %f %f %f %f %f %f %f %f\n", static_cast<double>(tx0),
                            static_cast<double>(ty0), static_cast<double>(tx0 + c->Tile_Xsize[t] - 1),
                            static_cast<double>(ty0 + c->Tile_Ysize[t] - 1), static_cast<double>(c->Img_Xoff[k]),
                            static_cast<double>(c->Img_Xoff[k] + c->Img_Xsize[k] - 1),
                            static_cast<double>(c->Img_Yoff[k]),
                            static_cast<double>(c->Img_Yoff[k] + c->Img_Ysize[k] - 1));
            Overlap o = overlap(verbose ? 1 : 0, c, t, k);
            if (!o.found) continue;
            c->Img_Tiles[t][k] = 1;
            window_pixels[t] += static_cast<size_t>(o.ix2 - o.ix1 + 1) * static_cast<size_t>(o.iy2 - o.iy1 + 1);
            const size_t span = row_span(o, c->Img_Xsize[k]);
            row_pixels[t] += span;
            if (verbose) {
                std::printf(" %d image found for %d\n", k, t);
                std::printf("tile img X: txpix typix ixpix iypix %d %d %d %d\n", o.tx1, o.ty1, o.ix1, o.iy1);
                std::printf("tile img Y: txpix typix ixpix iypix %d %d %d %d\n", o.tx2, o.ty2, o.ix2, o.iy2);
            }
        }
    }

    KeptFiles kept;
    {
        struct rlimit rl {};
        const long soft = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY
                              ? static_cast<long>(rl.rlim_cur)
                              : 1024;
        const long room = soft - open_descriptors(soft) - kSpareFiles;
        kept.limit = static_cast<int>(std::max(0L, std::min(kMaxOpenFiles, room)));
        try {
            kept.src.resize(row_bytes);
            kept.last_tile.assign(row_bytes, -1);
        } catch (const std::bad_alloc &) {
            std::printf("Error in allocating memory for input Images %d\n", nimages);
            status->I_status = 0x110071;
            return;
        }
        for (int t = 0; t < ntiles; ++t)
            for (int k = 0; k < nimages; ++k)
                if (c->Img_Tiles[t][k] == 1) kept.last_tile[k] = t;
    }

    std::vector<short *> win_of;
    std::vector<short> value;
    try {
        win_of.assign(row_bytes, nullptr);
    } catch (const std::bad_alloc &) {
        std::printf("Error in allocating memory for input Images %d\n", nimages);
        status->I_status = 0x110071;
        return;
    }
    if (!zeroed(value, row_bytes)) {
        std::printf("Error in allocating memory for pixel values %d\n", nimages);
        status->I_status = 0x110071;
        return;
    }
    for (int b : bits) {
        if (c->MP != 0) c->planes[c->n_planes] = b;
        ++c->n_planes;
        if (verbose) std::printf("plane %d num %d\n", c->n_planes, b);
    }
    std::printf("min %d frac %f\n", c->Min_Num, static_cast<double>(c->Min_Frac));

    // Tile buffers keep their storage from one tile to the next: the largest tile's planes,
    // single-plane image and windows are all the step ever holds, and no tile pays for fresh pages.
    std::vector<unsigned char> plane_block;
    std::vector<short> sp_image;
    // Window stores, each with kSlack spare values at either end: the combination reads whole
    // groups of values about a window's edge and masks those outside it.
    std::vector<short> arena;       // the copied windows of the tile, one after the other
    std::vector<short> rows_store;  // the file rows of its plain windows past the open-file bound
    std::vector<short> band_store;  // the file rows of a band of its plain windows
    Scratch<unsigned short> scratch16;
    Scratch<unsigned> scratch32;
    for (int t = 0; t < ntiles; ++t) {
        int nimgs = 0;
        for (int k = 0; k < nimages; ++k) nimgs += c->Img_Tiles[t][k] == 1;
        if (verbose) std::printf("nt %d nimgs %d\n", t, nimgs);
        if (nimgs == 0) continue;
        const int W = c->Tile_Xsize[t], H = c->Tile_Ysize[t];
        const size_t plane_size = static_cast<size_t>(W) * static_cast<size_t>(H);
        const size_t planes_bytes = c->MP != 0 ? plane_size * static_cast<size_t>(c->n_planes) : 0;
        if (verbose)
            std::printf("tile # %d xoff yoff %d %d xsize ysize %d %d \n", t + 1, c->Tile_Xoff[t], c->Tile_Yoff[t], W,
                        H);
        std::vector<unsigned char *> planes;
        if (c->MP != 0) {
            bool ok = grown(plane_block, planes_bytes);
            try {
                planes.assign(static_cast<size_t>(c->n_planes) + 1, nullptr);
            } catch (const std::bad_alloc &) {
                ok = false;
            }
            if (!ok) {
                std::printf("Error in allocating memory for output Images %d\n", c->n_planes);
                status->I_status = 0x110071;
                return;
            }
            for (int p = 0; p < c->n_planes; ++p) planes[p] = plane_block.data() + p * plane_size;
        }
        if (sp_on && !grown(sp_image, plane_size)) {
            std::printf("Error in allocating memory for SP output Image %d\n", t + 1);
            status->I_status = 0x110071;
            return;
        }

        // The bounding box starts empty, so that it is the smallest box of the windows in any frame.
        int bx1 = INT_MAX, by1 = INT_MAX, bx2 = INT_MIN, by2 = INT_MIN;
        // In the fast path plain 16-bit windows are taken from their files as they lie, read band
        // by band while their files stay open (or, past the open-file bound, read whole into
        // rows_store). The others, and every window of a traced run, are converted into one store
        // taken for the largest tile.
        bool have_store = false;
        auto store = [&]() {
            if (have_store) return true;
            if (!grown(arena, *std::max_element(window_pixels.begin() + t, window_pixels.end()) + 2 * kSlack))
                return false;
            // The fast path overwrites every copied pixel; only a traced run combines after a failed read.
            if (verbose)
                std::fill(arena.begin() + kSlack, arena.begin() + kSlack + window_pixels[t], 0);
            have_store = true;
            return true;
        };
        // Later tiles need no more room than this one's largest successor, so it is taken once.
        bool have_rows = false;
        auto rows_room = [&]() {
            if (!have_rows &&
                !grown(rows_store, *std::max_element(row_pixels.begin() + t, row_pixels.end()) + 2 * kSlack))
                return false;
            have_rows = true;
            return true;
        };
        if (verbose && !store()) {
            std::printf("Error in allocating memory for input Images \n");
            status->I_status = 0x110071;
            return;
        }
        size_t used = 0, rows_used = 0;
        std::vector<Window> wins;
        try {
            wins.reserve(static_cast<size_t>(nimgs));
        } catch (const std::bad_alloc &) {
            std::printf("Error in allocating memory for input Images \n");
            status->I_status = 0x110071;
            return;
        }
        // Frees descriptors after an open failed for want of them: first the files kept for later
        // tiles, then those of this tile's windows read band by band, whose rows are read whole now.
        // No more files are kept than are open after it. False when nothing could be freed.
        auto free_descriptors = [&]() {
            bool freed = false;
            for (int j = 0; j < nimages; ++j) {
                RawSource &s = kept.src[static_cast<size_t>(j)];
                bool banded = false;
                for (const Window &w : wins) banded = banded || (w.src == &s);
                if (!s.is_open() || banded) continue;
                kept.close(s);
                freed = true;
            }
            for (Window &w : wins) {
                if (freed || !w.src) continue;
                if (!rows_room()) return false;
                const int ww = w.x2 - w.x1 + 1;
                short *room = rows_store.data() + kSlack + rows_used;
                if (!tessel_flagstack_read_rows(*w.src, static_cast<long>(w.stride), w.iy1, w.iy1 + (w.y2 - w.y1),
                                                w.ix1, w.ix1 + ww - 1, room)) {
                    status->I_status = 0x140012;
                    return false;
                }
                rows_used += static_cast<size_t>(w.y2 - w.y1) * w.stride + static_cast<size_t>(ww);
                w.pix = room;
                w.row0 = w.y1;
                w.src = nullptr;
                kept.close(kept.src[static_cast<size_t>(w.image)]);
                freed = true;
            }
            kept.limit = std::min(kept.limit, kept.open);
            return freed;
        };
        for (int k = 0; k < nimages; ++k) {
            if (c->Img_Tiles[t][k] != 1) continue;
            Overlap o = overlap(verbose ? 1 : 0, c, t, k);
            c->ximg_s = o.ix1;
            c->ximg_e = o.ix2;
            c->yimg_s = o.iy1;
            c->yimg_e = o.iy2;
            const size_t ww = static_cast<size_t>(o.ix2 - o.ix1 + 1);
            const size_t npix = ww * static_cast<size_t>(o.iy2 - o.iy1 + 1);
            const long whole = static_cast<long>(c->Img_Xsize[k]) * c->Img_Ysize[k];
            if (verbose) std::printf("im %d open %d\n", k, c->Img_Open[k]);
            std::snprintf(fits->CP_Fname_FITS_In, QMV_TEXT, "%s", lists->Images[k]);
            Window win{o.tx1, o.ty1, o.tx2, o.ty2, nullptr, ww, false, o.ty1, nullptr, 0, 0, k};
            RawWindow m;
            RawSource &src = kept.src[k];
            m.src = &src;
            // One read of the window (a traced run converts every window), again after freeing
            // descriptors when an open found none.
            auto read = [&](short **into, RawWindow *map) {
                for (;;) {
                    const bool was_open = src.is_open();
                    if (map) map->lib_room = kKeptLibraryBytes - kept.lib_bytes;
                    tessel_flagstack_read_data(into, fits, c, status, whole, k, map);
                    if (!was_open && src.is_open()) {
                        ++kept.open;
                        kept.lib_bytes += src.lib_bytes;
                    }
                    if (!map || !map->no_files) return true;
                    map->no_files = false;
                    if (status->I_status != 0) return false;
                    if (!free_descriptors()) {
                        if (status->I_status == 0) status->I_status = 0x140012;
                        return false;
                    }
                }
            };
            if (!verbose) {
                m.defer = src.is_open() || kept.open < kept.limit;
                src.keep = kept.last_tile[k] > t && kept.open < kept.limit;
                if (!m.defer && status->I_status == 0) {
                    if (!rows_room()) {
                        std::printf("Error in allocating memory for input Images \n");
                        status->I_status = 0x110071;
                        return;
                    }
                    m.room = rows_store.data() + kSlack + rows_used;
                    rows_used += row_span(o, c->Img_Xsize[k]);
                }
                read(&win_of[k], &m);
            }
            if (m.deferred || m.pix) {
                // Rows as they lie in the file, a whole image row apart.
                win.swapped = true;
                win.stride = static_cast<size_t>(c->Img_Xsize[k]);
            }
            if (m.deferred) {
                win.src = &src;
                win.ix1 = o.ix1;
                win.iy1 = o.iy1;
            } else if (m.pix) {
                win.pix = reinterpret_cast<const short *>(m.pix);
            } else if (verbose || status->I_status == 0) {
                // A traced run combines after a failed read too: every window has its (zeroed) store.
                if (!store()) {
                    std::printf("Error in allocating memory for input Images \n");
                    status->I_status = 0x110071;
                    return;
                }
                win_of[k] = arena.data() + kSlack + used;
                used += npix;
                read(&win_of[k], verbose ? nullptr : &m);
                win.pix = win_of[k];
            }
            c->Img_Open[k] = 1;
            if (verbose) std::printf("img %d use %d\n", k, static_cast<int>(npix));
            bx1 = std::min(bx1, o.tx1);
            bx2 = std::max(bx2, o.tx2);
            by1 = std::min(by1, o.ty1);
            by2 = std::max(by2, o.ty2);
            if (verbose) std::printf("im %d ti_xmin,max %d %d ti_ymin,max %d %d\n", k, bx1, bx2, by1, by2);
            wins.push_back(win);
        }

        // Tile pixels outside the bounding box stay 0; inside it the fast path writes every plane
        // pixel, and every single-plane pixel when it sets them whole.
        if (verbose || bits.empty()) {
            std::fill(plane_block.begin(), plane_block.begin() + static_cast<std::ptrdiff_t>(planes_bytes), 0);
            if (sp_on) std::fill(sp_image.begin(), sp_image.begin() + static_cast<std::ptrdiff_t>(plane_size), 0);
        } else {
            for (int p = 0; c->MP != 0 && p < c->n_planes; ++p)
                clear_outside(planes[p], W, H, bx1, by1, bx2, by2);
            if (sp_on && single_plane_whole(c))
                clear_outside(sp_image.data(), W, H, bx1, by1, bx2, by2);
            else if (sp_on)
                std::fill(sp_image.begin(), sp_image.begin() + static_cast<std::ptrdiff_t>(plane_size), 0);
        }
        // Rows of the band-read windows that meet tile rows r0..r1, one read per window, into one
        // store that stays in cache.
        BandFetch fetch;
        bool banded = false;
        for (const Window &w : wins) banded = banded || w.src != nullptr;
        auto band_need = [&](int r0, int r1) {
            size_t need = 2 * kSlack;
            for (const Window &w : wins)
                if (w.src && w.y1 <= r1 && w.y2 >= r0)
                    need += static_cast<size_t>(std::min(w.y2, r1) - std::max(w.y1, r0)) * w.stride +
                            static_cast<size_t>(w.x2 - w.x1 + 1);
            return need;
        };
        if (banded) {
            // Room for the largest band of kBandRows rows is taken at once, not grown band by band.
            size_t most = 0;
            for (int r0 = by1; r0 <= by2; r0 += kBandRows)
                most = std::max(most, band_need(r0, std::min(by2, r0 + kBandRows - 1)));
            if (!grown(band_store, most)) {
                std::printf("Error in allocating memory for input Images \n");
                status->I_status = 0x110071;
                return;
            }
        }
        if (banded)
            fetch = [&](int r0, int r1) {
                size_t need = band_need(r0, r1);
                // Grown by halves at least, so that few bands take fresh pages.
                if (need > band_store.size()) need = std::max(need, band_store.size() + band_store.size() / 2);
                if (!grown(band_store, need)) {
                    std::printf("Error in allocating memory for input Images \n");
                    status->I_status = 0x110071;
                    return false;
                }
                size_t at = 0;
                for (Window &w : wins) {
                    if (!w.src || w.y1 > r1 || w.y2 < r0) continue;
                    const int ya = std::max(w.y1, r0), yb = std::min(w.y2, r1);
                    short *room = band_store.data() + kSlack + at;
                    const int ww = w.x2 - w.x1 + 1;
                    if (!tessel_flagstack_read_rows(*w.src, static_cast<long>(w.stride), w.iy1 + (ya - w.y1),
                                                    w.iy1 + (yb - w.y1), w.ix1, w.ix1 + ww - 1, room)) {
                        status->I_status = 0x140012;
                        return false;
                    }
                    w.pix = room;
                    w.row0 = ya;
                    at += static_cast<size_t>(yb - ya) * w.stride + static_cast<size_t>(ww);
                }
                return true;
            };
        if (verbose) {
            combine_traced(c, bits, win_of, value, t, W, bx1, by1, bx2, by2, planes.data(), sp_image.data());
        } else if (status->I_status == 0) {
            bool ok = nimgs <= 65535 ? combine_fast<unsigned short>(c, bits, wins, W, plane_size, bx1, by1, bx2,
                                                                    by2, plane_block.data(), sp_image.data(),
                                                                    scratch16, fetch)
                                     : combine_fast<unsigned>(c, bits, wins, W, plane_size, bx1, by1, bx2, by2,
                                                              plane_block.data(), sp_image.data(), scratch32, fetch);
            if (!ok) {
                if (status->I_status == 0) {
                    std::printf("Error in allocating memory for output Images %d\n", c->n_planes);
                    status->I_status = 0x110071;
                }
                return;
            }
        }
        // The windows read for this tile go with it; files that no later tile needs are closed.
        for (int k = 0; k < nimages; ++k) {
            win_of[k] = nullptr;
            if (c->Img_Tiles[t][k] == 1 && kept.last_tile[k] == t) kept.close(kept.src[k]);
        }
        if (status->I_status != 0) return;

        const int n = t + 1;
        if ((c->MP != 0 && !tile_name(fits->CP_Fname_FITS_Out, c->Prefix, n)) ||
            (sp_on && !tile_name(fits->CP_Fname_SP_FITS_Out, c->SP_Prefix, n))) {
            std::printf(kNameTooLong, tile_prefix);
            status->I_status = 0x110019;
            return;
        }
        std::snprintf(fits->CP_Fname_FITS_In, QMV_TEXT, "%s", lists->Images[0]);
        tessel_flagstack_output(fits, c, status, wcs, t, planes.data(), sp_image.data());
        if (status->I_status != 0) return;

        const char *table_name = c->MP != 0 ? fits->CP_Fname_FITS_Out : fits->CP_Fname_SP_FITS_Out;
        std::fprintf(tbl.get(), "%8d %6d %6d %9d %9d  %-s\n", n, W, H, c->Tile_Xoff[t], c->Tile_Yoff[t],
                     tile_base_name(table_name));
        if (c->MP != 0) std::fprintf(mp_out.get(), "%s\n", fits->CP_Fname_FITS_Out + 1);
        if (sp_on) std::fprintf(sp_out.get(), "%s\n", fits->CP_Fname_SP_FITS_Out + 1);
        std::fprintf(assoc.get(), "%d,%d%s\n", n, nimgs, "");
    }

    // A text output that could not be written whole (a full disk) is a failure, not a short file.
    struct Output {
        FilePtr &file;
        const char *name;
    };
    for (Output o : {Output{tbl, fnames->CP_Fname_Tile_Tbl}, Output{mp_out, mp_list}, Output{sp_out, sp_list},
                     Output{assoc, fnames->CP_Fname_Tile_Img}}) {
        if (!o.file) continue;
        const bool failed = std::ferror(o.file.get()) != 0;
        if (std::fclose(o.file.release()) != 0 || failed) {
            if (status->I_status == 0) {
                std::printf(kWriteFailed, o.name);
                status->I_status = 0x11001E;
            }
        }
    }
}
