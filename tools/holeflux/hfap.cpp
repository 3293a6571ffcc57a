// Aperture photometry: aperture sum less the annulus background, noise from the
// annulus scatter scaled to the aperture area, and the nominal pixel counts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESSEL_HF_AVX2 1
#else
#define TESSEL_HF_AVX2 0
#endif

#include "holeflux.h"
#include "toolrec.h"

namespace holeflux {

using namespace toolrec;

namespace {
constexpr std::int64_t kMaxReach = 65536;  // row offsets with tabled runs; farther ones computed
}  // namespace

std::int64_t nint(double v)
{
    constexpr double kLimit = 4503599627370496.0;  // 2^52: far outside any frame
    if (!(v > -kLimit)) return -static_cast<std::int64_t>(kLimit);
    if (v > kLimit) return static_cast<std::int64_t>(kLimit);
    return static_cast<std::int64_t>(std::round(v));
}

void orderv(int n, float *values)
{
    if (n <= 1) return;
    float *v = values - 1;  // the sort counts from 1
    int l = n / 2 + 1, r = n;
    for (;;) {
        float t;
        if (l > 1) {
            t = v[--l];
        } else {
            t = v[r];
            v[r] = v[1];
            if (--r == 1) {
                v[1] = t;
                return;
            }
        }
        int p = l, j = 2 * l;
        while (j <= r) {
            if (j < r && v[j] < v[j + 1]) ++j;
            if (t < v[j]) {
                v[p] = v[j];
                p = j;
                j += j;
            } else {
                break;
            }
        }
        v[p] = t;
    }
}

namespace {

float median3(float a, float b, float c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Quickselect rounds; past this many (values laid out against the pivots) the
// library's selection, whose worst case is bounded, finishes.
constexpr int kRounds = 64;
constexpr std::int64_t kSortFrom = 16;  // this many values or fewer are ranked (or, without AVX2, sorted)

#if TESSEL_HF_AVX2
bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    return yes;
}

// For each pattern of 8 lanes, the lanes set in it first, in order.
struct Lanes {
    alignas(32) std::uint32_t idx[256][8];
    Lanes()
    {
        for (int m = 0; m < 256; ++m) {
            int j = 0;
            for (int b = 0; b < 8; ++b)
                if (m >> b & 1) idx[m][j++] = static_cast<std::uint32_t>(b);
            for (; j < 8; ++j) idx[m][j] = 0;
        }
    }
};

// split on whole groups of 8 values: each group's values below p packed to the
// front of one register, the others to the front of another, both stored whole.
// Returns the values done (a multiple of 8); nl and nh count as in split.
__attribute__((target("avx2,popcnt"))) std::int64_t split8(const float *a, std::int64_t n, float p, float *low,
                                                           float *high, std::int64_t &nl, std::int64_t &nh)
{
    static const Lanes lanes;
    const __m256 pv = _mm256_set1_ps(p);
    std::int64_t t = 0;
    for (; t + 8 <= n; t += 8) {
        const __m256 v = _mm256_loadu_ps(a + t);
        const int m = _mm256_movemask_ps(_mm256_cmp_ps(v, pv, _CMP_LT_OQ));
        const __m256i il = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes.idx[m]));
        const __m256i ih = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes.idx[m ^ 255]));
        _mm256_storeu_ps(low + nl, _mm256_permutevar8x32_ps(v, il));
        _mm256_storeu_ps(high + nh, _mm256_permutevar8x32_ps(v, ih));
        const int c = __builtin_popcount(static_cast<unsigned>(m));
        nl += c;
        nh += 8 - c;
    }
    return t;
}

// The k-th smallest of the n <= 16 values at v (no NaN among them), and for pair with k > 0 the
// (k - 1)-th: a value's place in the order is the count of values below it and of equal ones
// before it, the place a stable sort gives it.
__attribute__((target("avx2,popcnt"))) void select16(const float *v, std::int64_t n, std::int64_t k, bool pair,
                                                     float &at, float &below)
{
    alignas(32) float x[16];
    for (int j = 0; j < 16; ++j) x[j] = j < n ? v[j] : 0.0f;
    const __m256 a = _mm256_load_ps(x), b = _mm256_load_ps(x + 8);
    const unsigned valid = (1u << n) - 1u;
    for (int i = 0; i < n; ++i) {
        const __m256 p = _mm256_set1_ps(x[i]);
        const unsigned lt = (static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, p, _CMP_LT_OQ))) |
                             static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(b, p, _CMP_LT_OQ))) << 8) &
                            valid;
        const unsigned eq = (static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(a, p, _CMP_EQ_OQ))) |
                             static_cast<unsigned>(_mm256_movemask_ps(_mm256_cmp_ps(b, p, _CMP_EQ_OQ))) << 8) &
                            valid & ((1u << i) - 1u);
        const std::int64_t r = __builtin_popcount(lt) + __builtin_popcount(eq);
        if (r == k) at = x[i];
        if (pair && r == k - 1) below = x[i];
    }
}
#endif

// Values of a[0..n) below p to low, the others to high (each with room for 8
// values past its count); returns the count below, sets nh. Every value is
// written to both, and only the count of its side moves on: stores stay behind
// the loads (low may be a itself) and no branch depends on a value.
std::int64_t split(const float *a, std::int64_t n, float p, float *low, float *high, std::int64_t &nh)
{
    std::int64_t nl = 0, t = 0;
    nh = 0;
#if TESSEL_HF_AVX2
    if (has_avx2()) t = split8(a, n, p, low, high, nl, nh);
#endif
    for (; t < n; ++t) {
        const float v = a[t];
        const bool below = v < p;
        low[nl] = v;
        high[nh] = v;
        nl += below ? 1 : 0;
        nh += below ? 0 : 1;
    }
    return nl;
}

// The k-th smallest of a[0..n) (0-based; no NaN among them), and for pair also
// the (k - 1)-th; a stays as it is. Each round splits the values at a pivot and
// goes on with the side that holds the wanted rank: the side read is written
// over in place, the other side goes to the other half of the scratch.
void kth(const float *a, std::int64_t n, std::int64_t k, bool pair, float &at, float &below)
{
    static std::vector<float> scratch;
    const std::size_t half = static_cast<std::size_t>(n) + 8;
    if (scratch.size() < 2 * half) scratch.resize(2 * half);
    float *const buf[2] = {scratch.data(), scratch.data() + half};
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // Passed over below the values left: every value under floor, and the runs of
    // least values split off (the largest of which is under). What precedes the
    // values left is the largest of those.
    float floor = -kInf, under = -kInf;
    const float *src = a;
    const std::int64_t all = n;
    int own = -1;  // the scratch half src is, or -1 for a
    bool sorted = false;
    for (int round = 0; n > kSortFrom; ++round) {
        float *lowb = buf[own == 1 ? 1 : 0], *highb = buf[own == 1 ? 0 : 1];
        if (round == kRounds) {
            // Values laid out against the pivots: the library's bounded selection finishes.
            if (own < 0) std::memcpy(lowb, src, static_cast<std::size_t>(n) * sizeof *src);
            std::nth_element(lowb, lowb + k, lowb + n);
            own = own == 1 ? 1 : 0;
            src = lowb;
            sorted = true;
            break;
        }
        // Pivot: the median of three, or of three such medians on a longer range.
        const std::int64_t e = n / 8;
        const float *q = src;
        const float p = n > 64 ? median3(median3(q[0], q[e], q[2 * e]), median3(q[3 * e], q[4 * e], q[5 * e]),
                                         median3(q[6 * e], q[7 * e], q[n - 1]))
                               : median3(q[0], q[n / 2], q[n - 1]);
        std::int64_t nh = 0;
        const std::int64_t nl = split(src, n, p, lowb, highb, nh);
        if (nl == 0) {
            // Nothing below the pivot, the least value: split off the run equal to it.
            std::int64_t m = 0;
            for (std::int64_t t = 0; t < n; ++t) {
                const float v = highb[t];
                highb[m] = v;
                m += v > p ? 1 : 0;
            }
            const std::int64_t ne = n - m;
            if (k < ne) {
                at = p;
                if (k > 0) below = p;
                if (k > 0 || !pair) return;
                n = 0;
                break;
            }
            k -= ne;
            under = p > under ? p : under;
            src = highb;
            n = m;
        } else if (k < nl) {
            src = lowb;
            n = nl;
        } else {
            k -= nl;
            floor = p > floor ? p : floor;
            src = highb;
            n = nh;
        }
        own = src == buf[0] ? 0 : 1;
    }
#if TESSEL_HF_AVX2
    if (n > 0 && !sorted && has_avx2()) {
        select16(src, n, k, pair, at, below);
        if (!pair || k > 0) return;
        n = 0;
    }
#endif
    if (n > 0) {
        float *v = buf[own == 1 ? 1 : 0];
        if (v != src) std::memcpy(v, src, static_cast<std::size_t>(n) * sizeof *src);
        if (!sorted) {
            for (std::int64_t m = 1; m < n; ++m) {
                const float t = v[m];
                std::int64_t j = m;
                for (; j > 0 && t < v[j - 1]; --j) v[j] = v[j - 1];
                v[j] = t;
            }
        }
        at = v[k];
        if (!pair) return;
        if (k > 0) {
            below = v[0];
            for (std::int64_t m = 1; m < k; ++m) below = v[m] > below ? v[m] : below;
            return;
        }
    }
    if (!pair) return;
    below = under;
    for (std::int64_t m = 0; m < all; ++m) below = a[m] < floor && a[m] > below ? a[m] : below;
}

}  // namespace

float median(int n, float *values)
{
    // The sorted values[n / 2] is the (n/2 + 1)-th smallest; for even n its partner
    // below is the largest of the values in front of it.
    const int k = n / 2;
    float at = 0.0f, below = 0.0f;
    kth(values, n, k, n % 2 == 0, at, below);
    if (n % 2 == 1) return at;
    return (below + at) * 0.5f;
}

namespace {

// d2 of an offset: the integer squares added as a single real.
float dist2(std::int64_t dx, std::int64_t dy)
{
    return static_cast<float>(dx * dx) + static_cast<float>(dy * dy);
}

// Largest k in 0..n with dist2(k, dy) <= t, or -1 when there is none (t may be
// NaN or infinite). dist2 grows with k, so those k are 0..K: K found from a square
// root, then adjusted.
std::int64_t reach(std::int64_t n, std::int64_t dy, float t)
{
    if (n < 0 || !(dist2(0, dy) <= t)) return -1;
    double rest = static_cast<double>(t) - static_cast<double>(dy) * static_cast<double>(dy);
    std::int64_t k = n;
    if (rest < static_cast<double>(n) * static_cast<double>(n))
        k = rest > 0 ? static_cast<std::int64_t>(std::sqrt(rest)) : 0;
    while (k < n && dist2(k + 1, dy) <= t) ++k;
    while (k > 0 && !(dist2(k, dy) <= t)) --k;
    return k;
}

// Number of dx in -n..n with dist2(dx, dy) <= t: one interval around 0.
std::int64_t rowcount(std::int64_t n, std::int64_t dy, float t)
{
    const std::int64_t k = reach(n, dy, t);
    return k < 0 ? 0 : 2 * k + 1;
}

// Offsets of the square -n..n x -n..n with lo < d2 <= hi.
std::int64_t ringcount(std::int64_t n, float lo, float hi)
{
    std::int64_t c = 0;
    float low = std::min(lo, hi);
    for (std::int64_t dy = -n; dy <= n; ++dy) c += rowcount(n, dy, hi) - rowcount(n, dy, low);
    return c;
}

// The sums of one call. Pixels are added one by one in row order, so every sum
// comes out as the plain loop over the box gives it.
struct Sums {
    double A = 0.0, S = 0.0, SS = 0.0;
    std::int64_t nap = 0, nann = 0;
    bool median = true;         // annulus values still kept for the median
    bool nan = false;           // a NaN among them (0 times an infinite pixel)
    std::int64_t overflow = 0;  // nann of the first value the work array could not take
};

float wordvalue(std::uint32_t w)
{
    float v;
    std::memcpy(&v, &w, 4);
    return v;
}

// Word k of the pixel bytes p, in machine byte order.
template <bool Swap>
std::uint32_t wordat(const unsigned char *p, std::int64_t k)
{
    std::uint32_t w;
    std::memcpy(&w, p + 4 * k, 4);
    return Swap ? __builtin_bswap32(w) : w;
}

// Adds the usable ones of the n pixel words at p (file order, reversed when Swap)
// to the annulus sums (and the work array). Not inlined, and working on locals:
// so the sums stay in registers and are not kept in memory across the calls of
// the caller's row loop.
template <bool Swap>
[[gnu::noinline]] void ringadd(Sums &t, const unsigned char *p, std::int64_t n, float factor, float *work)
{
    double s = t.S, ss = t.SS;
    std::int64_t c = t.nann;
    bool med = t.median, nan = t.nan;
    // Tested: each value for room in the work array and for a NaN. In the usual case all n
    // values fit, and with a finite factor other than 0 no usable word gives a NaN, so the loop
    // is made without either test.
    auto sum = [&](auto tested) {
        for (std::int64_t k = 0; k < n; ++k) {
            const std::uint32_t w = wordat<Swap>(p, k);
            if (iznan(w)) continue;
            const float v = wordvalue(w) * factor;
            s += v;
            ss += v * v;
            ++c;
            if constexpr (!decltype(tested)::value) {
                work[c - 1] = v;
            } else if (med) {
                if (c <= kWorkSize) {
                    work[c - 1] = v;
                    nan = nan || std::isnan(v);
                } else {
                    med = false;
                    t.overflow = c;
                }
            }
        }
    };
    if (med && c + n <= kWorkSize && std::isfinite(factor) && factor != 0.0f)
        sum(std::false_type{});
    else
        sum(std::true_type{});
    t.S = s;
    t.SS = ss;
    t.nann = c;
    t.median = med;
    t.nan = nan;
}

// Adds the usable ones of the n pixel words at p to the aperture sum (likewise).
template <bool Swap>
[[gnu::noinline]] void apadd(Sums &t, const unsigned char *p, std::int64_t n, float factor)
{
    double a = t.A;
    std::int64_t c = t.nap;
    for (std::int64_t k = 0; k < n; ++k) {
        const std::uint32_t w = wordat<Swap>(p, k);
        if (iznan(w)) continue;
        a += wordvalue(w) * factor;
        ++c;
    }
    t.A = a;
    t.nap = c;
}

// The box of a call at (X, Y) on image i: its centre pixel and the square of the
// outer radius around it, cut to the frame.
struct Box {
    std::int64_t ix, iy, x1, x2, y1, y2;
};
Box box(const fitsdata &fd, float X, float Y, int i)
{
    const float r = fd.annradout[fd.band[i]];
    const std::int64_t ix = nint(X), iy = nint(Y);
    return {ix,
            iy,
            std::max<std::int64_t>(nint(static_cast<float>(ix) - r), 1),
            std::min(nint(static_cast<float>(ix) + r), fd.naxis1[i]),
            std::max<std::int64_t>(nint(static_cast<float>(iy) - r), 1),
            std::min(nint(static_cast<float>(iy) + r), fd.naxis2[i])};
}

}  // namespace

void hfprefetch(const fitsdata &fd, float X, float Y, int i)
{
    const Box bx = box(fd, X, Y, i);
    for (std::int64_t y = bx.y1; y <= bx.y2 && bx.x1 <= bx.x2; ++y) {
        const unsigned char *row = pixrow(bx.x1, bx.x2, y, fd.naxis1[i], fd.nhdr[i], fd.unit[i]);
        if (!row) return;
        for (std::int64_t k = 0; k < 4 * (bx.x2 - bx.x1 + 1); k += 64) __builtin_prefetch(row + k);
        __builtin_prefetch(row + 4 * (bx.x2 - bx.x1));
    }
}

void hfap(fitsdata &fd, pixcnt &pc, hfapkeep &keep, float X, float Y, int i, float &flux, float &sigma,
          std::int64_t &nmiss, bool byteswap)
{
    const int b = fd.band[i];
    const float rap2 = fd.aprad[b] * fd.aprad[b] + 0.5f;
    const float rin2 = fd.annradin[b] * fd.annradin[b] + 0.5f;
    const float rout2 = fd.annradout[b] * fd.annradout[b] + 0.5f;
    const float area = rap2 * 3.1416f;

    const Box bx = box(fd, X, Y, i);
    const std::int64_t ix = bx.ix, iy = bx.iy, x1 = bx.x1, x2 = bx.x2, y1 = bx.y1, y2 = bx.y2;

    if (!keep.gotnt[b]) {
        // Counts around an integer centre with nothing missing, for the summary.
        keep.gotnt[b] = true;
        std::int64_t n = nint(fd.annradout[b]);
        pc.nannpix[b] = ringcount(n, rin2, rout2);
        pc.nbufpix[b] = ringcount(n, rap2, rin2);
        std::int64_t m = nint(fd.aprad[b]);
        pc.napix[b] = 0;
        for (std::int64_t dy = -m; dy <= m; ++dy) pc.napix[b] += rowcount(m, dy, rap2);
    }

    if (keep.work.size() < static_cast<std::size_t>(kWorkSize)) keep.work.resize(kWorkSize);
    float *work = keep.work.data();
    const float factor = fd.pixarea[b];
    Sums t;
    t.median = pc.median;
    // The first annulus value past the work array turns the median off, for the run.
    auto overflowed = [&]() {
        if (t.overflow == 0) return;
        const std::int64_t n = t.overflow;  // a copy: the message takes it by reference, t stays local
        if (!keep.warnd) {
            message("WARNING: too many annulus pixels to sort: ", n, ", max = ", kWorkSize);
            message("         median-background mode turned off");
            keep.warnd = true;
        }
        t.overflow = 0;
    };
    // The row runs depend on the row offset only: made once per band and limits.
    hfapkeep::Reach &rr = keep.reach[b];
    const float lim[3] = {rap2, rin2, rout2}, had[3] = {rr.rap2, rr.rin2, rr.rout2};
    if (rr.n < 0 || std::memcmp(lim, had, sizeof lim) != 0) {
        rr.rap2 = rap2;
        rr.rin2 = rin2;
        rr.rout2 = rout2;
        rr.n = std::min<std::int64_t>(nint(fd.annradout[b]) + 2, kMaxReach);
        const std::size_t m = static_cast<std::size_t>(std::max<std::int64_t>(rr.n, 0)) + 1;
        rr.out.assign(m, -1);
        rr.in.assign(m, -1);
        rr.ap.assign(m, -1);
        for (std::int64_t d = 0; d <= rr.n; ++d) {
            const std::size_t k = static_cast<std::size_t>(d);
            rr.out[k] = reach(rr.n, d, rout2);
            rr.in[k] = std::isnan(rin2) ? rr.n : reach(rr.n, d, rin2);
            rr.ap[k] = reach(rr.n, d, rap2);
        }
    }
    // Each row's pixels are summed where they lie in the mapped file.
    const std::int64_t cap = std::max(ix - x1, x2 - ix);  // no offset in the box is farther
    std::int64_t direct = y2 + 1;  // from this row on, pixel by pixel (the file ends inside it)
    for (std::int64_t y = y1; y <= y2 && x1 <= x2; ++y) {
        // d2 grows with |x - ix|: the row's pixels inside the outer circle are one run,
        // the annulus its two ends beyond kin, the aperture its middle up to kap.
        const std::int64_t dy = y - iy;
        const bool tabled = cap <= rr.n && dy <= rr.n && -dy <= rr.n;
        const std::size_t ady = static_cast<std::size_t>(dy < 0 ? -dy : dy);
        const std::int64_t kout = tabled ? std::min(rr.out[ady], cap) : reach(cap, dy, rout2);
        const std::int64_t xa = std::max(x1, ix - kout), xb = std::min(x2, ix + kout);
        if (kout < 0 || xa > xb) continue;
        const unsigned char *row = nullptr;  // row + 4 (x - x1): pixel x
        if (y < direct) {
            row = pixrow(x1, x2, y, fd.naxis1[i], fd.nhdr[i], fd.unit[i]);
            if (!row) direct = y;
        }
        if (y >= direct) {
            // The file ends here: pixel by pixel, so the fault names the first record missing.
            for (std::int64_t x = xa; x <= xb; ++x) {
                int bad = 0;
                const float v = pixel(x, y, fd.naxis2[i], fd.naxis1[i], fd.nhdr[i], fd.unit[i], bad, byteswap);
                if (bad == 1) continue;
                unsigned char w[4];
                std::memcpy(w, &v, 4);
                const float d2 = dist2(x - ix, dy);
                if (d2 > rin2) {
                    ringadd<false>(t, w, 1, factor, work);
                    overflowed();
                } else if (d2 <= rap2) {
                    apadd<false>(t, w, 1, factor);
                }
            }
            continue;
        }
        // Not beyond the inner radius (a NaN one has no annulus beyond it).
        const std::int64_t kin =
            tabled ? std::min(rr.in[ady], cap) : std::isnan(rin2) ? cap : reach(cap, dy, rin2);
        const std::int64_t kap = std::min({tabled ? std::min(rr.ap[ady], cap) : reach(cap, dy, rap2), kin, kout});
        auto ring = [&](std::int64_t from, std::int64_t to) {
            if (from > to) return;
            if (byteswap)
                ringadd<true>(t, row + 4 * (from - x1), to - from + 1, factor, work);
            else
                ringadd<false>(t, row + 4 * (from - x1), to - from + 1, factor, work);
            overflowed();
        };
        if (kin < 0) {
            ring(xa, xb);
            continue;
        }
        ring(xa, std::min(xb, ix - kin - 1));
        const std::int64_t pa = std::max(xa, ix - kap), pb = std::min(xb, ix + kap);
        if (pa <= pb) {
            if (byteswap)
                apadd<true>(t, row + 4 * (pa - x1), pb - pa + 1, factor);
            else
                apadd<false>(t, row + 4 * (pa - x1), pb - pa + 1, factor);
        }
        ring(std::max(xa, ix + kin + 1), xb);
    }
    pc.median = t.median;
    const double A = t.A, S = t.S, SS = t.SS;
    const std::int64_t nap = t.nap, nann = t.nann;
    const bool nanwork = t.nan;

    nmiss = pc.napix[b] - nap;

    if (nap == 0) {
        flux = fd.fluxnull;
    } else if (nann == 0) {
        flux = static_cast<float>(A);
    } else if (!pc.median) {
        // Mean background per pixel times the usable aperture pixels.
        flux = static_cast<float>(A - S * static_cast<double>(nap) / static_cast<double>(nann));
    } else {
        int n = static_cast<int>(nann);
        float med;
        if (nanwork) {
            // A NaN has no place in an order: only the sort itself says where it leaves one.
            orderv(n, work);
            med = (n % 2 == 1) ? work[n / 2] : (work[n / 2 - 1] + work[n / 2]) * 0.5f;
        } else {
            med = median(n, work);
        }
        flux = static_cast<float>(A - static_cast<double>(med) * static_cast<double>(nap));
    }

    if (nann < 2) {
        sigma = fd.sigmanull;
    } else {
        // Sample variance of the annulus pixels times the aperture area (not nap).
        double dn = static_cast<double>(nann);
        double mean = S / dn;
        sigma = static_cast<float>(
            std::sqrt(std::fabs(SS / dn - mean * mean) * dn / (dn - 1.0) * static_cast<double>(area)));
    }
}

}  // namespace holeflux
