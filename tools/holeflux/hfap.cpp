// Aperture photometry: aperture sum less the annulus background, noise from the
// annulus scatter scaled to the aperture area, and the nominal pixel counts.
#include <algorithm>
#include <cmath>

#include "holeflux.h"
#include "toolrec.h"

namespace holeflux {

using namespace toolrec;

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

// d2 of an offset: the integer squares added as a single real.
float dist2(std::int64_t dx, std::int64_t dy)
{
    return static_cast<float>(dx * dx) + static_cast<float>(dy * dy);
}

// Number of dx in -n..n with dist2(dx, dy) <= t. dist2 grows with |dx|, so the
// offsets form one interval around 0: found from a square root, then adjusted.
std::int64_t rowcount(std::int64_t n, std::int64_t dy, float t)
{
    if (n < 0 || !(dist2(0, dy) <= t)) return 0;
    double rest = static_cast<double>(t) - static_cast<double>(dy) * static_cast<double>(dy);
    std::int64_t k = rest > 0 ? static_cast<std::int64_t>(std::sqrt(rest)) : 0;
    k = std::min(k, n);
    while (k < n && dist2(k + 1, dy) <= t) ++k;
    while (k > 0 && !(dist2(k, dy) <= t)) --k;
    return 2 * k + 1;
}

// Offsets of the square -n..n x -n..n with lo < d2 <= hi.
std::int64_t ringcount(std::int64_t n, float lo, float hi)
{
    std::int64_t c = 0;
    float low = std::min(lo, hi);
    for (std::int64_t dy = -n; dy <= n; ++dy) c += rowcount(n, dy, hi) - rowcount(n, dy, low);
    return c;
}

}  // namespace

void hfap(fitsdata &fd, pixcnt &pc, hfapkeep &keep, float X, float Y, int i, float &flux, float &sigma,
          std::int64_t &nmiss, bool byteswap)
{
    const int b = fd.band[i];
    const float rap2 = fd.aprad[b] * fd.aprad[b] + 0.5f;
    const float rin2 = fd.annradin[b] * fd.annradin[b] + 0.5f;
    const float rout2 = fd.annradout[b] * fd.annradout[b] + 0.5f;
    const float area = rap2 * 3.1416f;
    std::int64_t nann = 0, nap = 0;
    double A = 0.0, S = 0.0, SS = 0.0;

    const std::int64_t ix = nint(X), iy = nint(Y);
    std::int64_t x1 = nint(static_cast<float>(ix) - fd.annradout[b]);
    std::int64_t x2 = nint(static_cast<float>(ix) + fd.annradout[b]);
    std::int64_t y1 = nint(static_cast<float>(iy) - fd.annradout[b]);
    std::int64_t y2 = nint(static_cast<float>(iy) + fd.annradout[b]);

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

    x1 = std::max<std::int64_t>(x1, 1);
    y1 = std::max<std::int64_t>(y1, 1);
    x2 = std::min(x2, fd.naxis1[i]);
    y2 = std::min(y2, fd.naxis2[i]);

    if (keep.work.size() < static_cast<std::size_t>(kWorkSize)) keep.work.resize(kWorkSize);
    float *work = keep.work.data();
    const float area_factor = fd.pixarea[b];
    for (std::int64_t y = y1; y <= y2; ++y) {
        for (std::int64_t x = x1; x <= x2; ++x) {
            float d2 = dist2(x - ix, y - iy);
            if (!(d2 <= rout2)) continue;
            int bad = 0;
            float v = pixel(x, y, fd.naxis2[i], fd.naxis1[i], fd.nhdr[i], fd.unit[i], bad, byteswap);
            if (bad == 1) continue;
            v *= area_factor;
            if (d2 > rin2) {
                S += v;
                SS += v * v;
                ++nann;
                if (pc.median) {
                    if (nann <= kWorkSize) {
                        work[nann - 1] = v;
                    } else {
                        if (!keep.warnd) {
                            message("WARNING: too many annulus pixels to sort: ", nann, ", max = ", kWorkSize);
                            message("         median-background mode turned off");
                            keep.warnd = true;
                        }
                        pc.median = false;
                    }
                }
            } else if (d2 <= rap2) {
                A += v;
                ++nap;
            }
        }
    }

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
        orderv(n, work);
        float med = (n % 2 == 1) ? work[n / 2] : (work[n / 2 - 1] + work[n / 2]) * 0.5f;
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
