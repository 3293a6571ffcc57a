// Photometry and image access on small images whose sums are known by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "fixture.h"
#include "holeflux.h"
#include "testsupport.h"

using namespace holeflux;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// An 11 x 11 image around centre (6, 6) with aperture radius 1 (5 pixels: d2 0 and 1),
// no buffer, annulus radii 1..2 (8 pixels: d2 2 and 4). Aperture pixels are 10, the
// annulus pixels 1..7 and 20 in a fixed order, everything else 1000 (never read).
std::vector<float> starimage(int cx, int cy, int n = 11)
{
    std::vector<float> px(static_cast<std::size_t>(n * n), 1000.0f);
    const int ring[8][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}};
    for (int y = 1; y <= n; ++y)
        for (int x = 1; x <= n; ++x) {
            int dx = x - cx, dy = y - cy;
            float &v = px[static_cast<std::size_t>((y - 1) * n + x - 1)];
            if (dx * dx + dy * dy <= 1) v = 10.0f;
            for (int k = 0; k < 8; ++k)
                if (dx == ring[k][0] && dy == ring[k][1]) v = k < 7 ? static_cast<float>(k + 1) : 20.0f;
        }
    return px;
}

struct Bench {
    tessel_test::ScratchDir dir;
    fitsdata fd;
    pixcnt pc;
    hfapkeep keep;

    Bench(const std::vector<float> &px, int nx, int ny, float ap, float in, float out, float area = 1.0f)
    {
        hftest::writepixels(dir.file("img.raw"), px);
        EXPECT_TRUE(fd.unit[1].open(dir.file("img.raw")));
        fd.naxis1[1] = nx;
        fd.naxis2[1] = ny;
        fd.nhdr[1] = 0;
        fd.band[1] = 3;
        fd.pixarea[3] = area;
        fd.aprad[3] = ap;
        fd.annradin[3] = in;
        fd.annradout[3] = out;
    }
};

struct Result {
    float flux, sigma;
    std::int64_t nmiss;
};

Result measure(Bench &s, float X, float Y)
{
    Result r{};
    hfap(s.fd, s.pc, s.keep, X, Y, 1, r.flux, r.sigma, r.nmiss, false);
    return r;
}

// sqrt(variance * n/(n-1) * area), area = (aprad^2 + 0.5) * 3.1416 = 1.5 * 3.1416.
float noise(double samplevar) { return static_cast<float>(std::sqrt(samplevar * (1.5f * 3.1416f))); }

}  // namespace

TEST(Photometry, KnownSums)
{
    // Annulus 1..7, 20: median (4 + 5) / 2 = 4.5, mean 6; aperture sum 50 over 5 pixels.
    // Sample variance: (SS/n - mean^2) n/(n-1) = (540/8 - 36) * 8/7 = 36.
    struct Case {
        const char *what;
        std::vector<float> px;
        float X, Y;
        bool median;
        float area;
        float flux, sigma;
        std::int64_t nmiss;
    };
    std::vector<float> odd = starimage(6, 6);
    odd[static_cast<std::size_t>(7 * 11 + 5)] = kNaN;  // (6, 8): the annulus value 20
    std::vector<float> nanap = starimage(6, 6);
    nanap[static_cast<std::size_t>(5 * 11 + 5)] = kNaN;  // the centre
    std::vector<float> lone(121, kNaN);
    lone[static_cast<std::size_t>(5 * 11 + 5)] = 10.0f;
    lone[static_cast<std::size_t>(5 * 11 + 7)] = 3.0f;  // (8, 6): one annulus pixel
    // Corner: (1,1) centre; aperture pixels (1,1), (2,1), (1,2) are 10, the annulus
    // pixels inside the image (2,2), (3,1), (1,3) are 1.
    std::vector<float> corner(121, 1.0f);
    corner[0] = corner[1] = corner[11] = 10.0f;
    const Case cases[] = {
        {"median of an even count", starimage(6, 6), 6.0f, 6.0f, true, 1.0f, 50.0f - 4.5f * 5, noise(36.0), 0},
        {"mean background", starimage(6, 6), 6.0f, 6.0f, false, 1.0f, 50.0f - 6.0f * 5, noise(36.0), 0},
        {"pixel area scales every value", starimage(6, 6), 6.0f, 6.0f, true, 2.0f, 55.0f, noise(36.0 * 4), 0},
        {"halves round away from zero", starimage(6, 6), 5.5f, 6.4f, true, 1.0f, 27.5f, noise(36.0), 0},
        // 1..7: median 4; variance (140/7 - 16) * 7/6 = 14/3.
        {"median of an odd count", odd, 6.0f, 6.0f, true, 1.0f, 50.0f - 4.0f * 5, noise(14.0 / 3.0), 0},
        {"a NaN aperture pixel is missing", nanap, 6.0f, 6.0f, true, 1.0f, 40.0f - 4.5f * 4, noise(36.0), 1},
        {"one annulus pixel: its value, no noise", lone, 6.0f, 6.0f, true, 1.0f, 10.0f - 3.0f, -99.9f, 4},
        {"aperture partly off the image", corner, 1.0f, 1.0f, true, 1.0f, 30.0f - 3.0f, 0.0f, 2},
        {"box wholly off the image", starimage(6, 6), 40.0f, -30.0f, true, 1.0f, -9.9999e9f, -99.9f, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bench s(c.px, 11, 11, 1.0f, 1.0f, 2.0f, c.area);
        s.pc.median = c.median;
        Result r = measure(s, c.X, c.Y);
        EXPECT_FLOAT_EQ(r.flux, c.flux);
        EXPECT_FLOAT_EQ(r.sigma, c.sigma);
        EXPECT_EQ(r.nmiss, c.nmiss);
        EXPECT_EQ(s.pc.napix[3], 5);
        EXPECT_EQ(s.pc.nannpix[3], 8);
        EXPECT_EQ(s.pc.nbufpix[3], 0);
    }
}

TEST(Photometry, NominalCountsMatchTheSquareScan)
{
    // The counts by rows must equal the plain scan of the square around the centre.
    struct Radii {
        float ap, in, out;
    };
    const Radii radii[] = {{1.0f, 1.0f, 2.0f},   {2.0f, 2.0f, 4.0f},  {1.0f, 2.0f, 3.0f},  {3.57f, 3.57f, 6.67f},
                           {4.6f, 7.3f, 12.9f}, {2.0f, 5.0f, 3.0f},  {5.0f, 2.0f, 4.0f},  {0.0f, 0.0f, 0.0f},
                           {-2.0f, 1.0f, 3.0f}, {40.2f, 55.5f, 90.1f}};
    for (const Radii &r : radii) {
        SCOPED_TRACE(testing::Message() << r.ap << " " << r.in << " " << r.out);
        Bench s(std::vector<float>(1, 0.0f), 1, 1, r.ap, r.in, r.out);
        (void)measure(s, 1.0f, 1.0f);
        float rap2 = r.ap * r.ap + 0.5f, rin2 = r.in * r.in + 0.5f, rout2 = r.out * r.out + 0.5f;
        std::int64_t ann = 0, buf = 0, ap = 0;
        long n = std::lround(r.out), m = std::lround(r.ap);
        for (long dy = -n; dy <= n; ++dy)
            for (long dx = -n; dx <= n; ++dx) {
                float d2 = static_cast<float>(dx * dx + dy * dy);
                if (rin2 < d2 && d2 <= rout2) ++ann;
                if (rap2 < d2 && d2 <= rin2) ++buf;
            }
        for (long dy = -m; dy <= m; ++dy)
            for (long dx = -m; dx <= m; ++dx)
                if (static_cast<float>(dx * dx + dy * dy) <= rap2) ++ap;
        EXPECT_EQ(s.pc.napix[3], ap);
        EXPECT_EQ(s.pc.nannpix[3], ann);
        EXPECT_EQ(s.pc.nbufpix[3], buf);
    }
    Bench one(std::vector<float>(1, 0.0f), 1, 1, 1.0f, 1.0f, 2.0f);
    one.fd.aprad[3] = 2.0f;
    (void)measure(one, 1.0f, 1.0f);
    EXPECT_EQ(one.pc.napix[3], 13);
}

TEST(Photometry, InnerRadiusBelowApertureCountsTheRingAsMissing)
{
    // aprad 2 (13 nominal pixels), annradin 1: the pixels at d2 2 and 4 are annulus pixels.
    Bench s(std::vector<float>(121, 1.0f), 11, 11, 2.0f, 1.0f, 3.0f);
    Result r = measure(s, 6.0f, 6.0f);
    EXPECT_EQ(r.nmiss, 8);
    EXPECT_FLOAT_EQ(r.flux, 0.0f);  // 5 aperture pixels of 1 less a median background of 1
}

TEST(Photometry, TooManyAnnulusPixelsSwitchToTheMeanOnce)
{
    // Annulus radii 2..190 around the centre of a 400 x 400 image: more than 100000 pixels.
    const int n = 400;
    std::vector<float> px(static_cast<std::size_t>(n * n), 1.0f);
    px[static_cast<std::size_t>(199 * n + 199)] = 101.0f;  // the centre (200, 200)
    for (int x = 20; x < 120; ++x) px[static_cast<std::size_t>(199 * n + x - 1)] = 1001.0f;  // annulus pixels
    Bench s(px, n, n, 1.0f, 2.0f, 190.0f);
    testing::internal::CaptureStdout();
    Result r = measure(s, 200.0f, 200.0f);
    Result again = measure(s, 200.0f, 200.0f);
    std::string out = testing::internal::GetCapturedStdout();
    std::int64_t nann = s.pc.nannpix[3];
    ASSERT_GT(nann, 100000);
    EXPECT_EQ(out, " WARNING: too many annulus pixels to sort:  100001 , max =  100000\n"
                   "          median-background mode turned off\n");
    EXPECT_FALSE(s.pc.median);
    // Mean background: (nann + 100 * 1000) / nann per pixel, over 5 aperture pixels of sum 105.
    double mean = (static_cast<double>(nann) + 100000.0) / static_cast<double>(nann);
    EXPECT_FLOAT_EQ(r.flux, static_cast<float>(105.0 - mean * 5));
    EXPECT_FLOAT_EQ(again.flux, r.flux);
}

TEST(Photometry, OrdervSortsAscending)
{
    const std::vector<std::vector<float>> cases = {
        {}, {3}, {2, 1}, {1, 2, 3}, {3, 2, 1}, {5, 1, 4, 1, 5, 9, 2, 6}, {-1, -1, 0, -7, 8, 8, 2}, {0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        std::vector<float> v = c, want = c;
        std::sort(want.begin(), want.end());
        orderv(static_cast<int>(v.size()), v.data());
        EXPECT_EQ(v, want);
    }
}

namespace {

// The median as the full sort gives it: what the selection must reproduce.
float sortedmedian(std::vector<float> v)
{
    const int n = static_cast<int>(v.size());
    orderv(n, v.data());
    return (n % 2 == 1) ? v[static_cast<std::size_t>(n / 2)]
                        : (v[static_cast<std::size_t>(n / 2 - 1)] + v[static_cast<std::size_t>(n / 2)]) * 0.5f;
}

// Equal values (-0 and +0 alike), or both NaN.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

TEST(Photometry, MedianBySelectionMatchesTheSort)
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<std::vector<float>> cases = {
        {7},
        {2, 1},
        {3, 1, 2},
        {4, 4, 4, 4},
        {-0.0f, 0.0f, -0.0f},
        {1, -inf, inf, 2},
        {inf, inf, 1},
        {5, 1, 4, 1, 5, 9, 2, 6},
    };
    // Past the thresholds of the insertion sort (16), the groups of 8 split at once
    // and the wider pivot (64), with ascending, descending, two-valued and all-equal runs.
    for (int n : {8, 9, 10, 16, 17, 18, 23, 64, 65, 66, 129, 1000, 1001}) {
        std::vector<float> up(static_cast<std::size_t>(n)), down, two, flat(static_cast<std::size_t>(n), 3.0f);
        for (int k = 0; k < n; ++k) up[static_cast<std::size_t>(k)] = static_cast<float>(k);
        down.assign(up.rbegin(), up.rend());
        for (int k = 0; k < n; ++k) two.push_back(k % 3 == 0 ? 1.0f : 2.0f);
        // A run of the least value just below the middle, split off whole.
        std::vector<float> run(static_cast<std::size_t>(n), 0.0f);
        for (int k = 0; k < n / 2; ++k) run[static_cast<std::size_t>(2 * k + 1)] = static_cast<float>(k + 1);
        cases.insert(cases.end(), {up, down, two, flat, run});
    }
    std::mt19937 rng(5);
    for (int k = 0; k < 400; ++k) {
        // Few distinct values make many ties; a wide spread, few.
        const int n = 1 + static_cast<int>(rng() % 1500);
        const int distinct = k % 2 == 0 ? 1 + static_cast<int>(rng() % 6) : 1 << 20;
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float &e : v)
            e = static_cast<float>(static_cast<int>(rng() % static_cast<unsigned>(distinct)) - distinct / 2);
        if (k % 5 == 0) {
            // Infinities at both ends, as many as chance gives.
            for (float &e : v)
                if (rng() % 8 == 0) e = rng() % 2 ? inf : -inf;
        }
        cases.push_back(v);
    }
    for (const auto &c : cases) {
        std::vector<float> v = c;
        const float got = median(static_cast<int>(v.size()), v.data());
        const float want = sortedmedian(c);
        EXPECT_TRUE(same(got, want)) << "n = " << c.size() << ": " << got << " against " << want;
    }
}

namespace {

// The photometry pixel by pixel, as one pixel fetch per pixel of the box and the
// full sort: the reference the row fetch and the selection must reproduce. nap
// is returned so that nmiss compares against the same nominal count.
struct Reference {
    float flux, sigma;
    std::int64_t nap;
};

Reference refhfap(const fitsdata &fd, bool median, float X, float Y, int i, bool byteswap)
{
    const int b = fd.band[i];
    const float rap2 = fd.aprad[b] * fd.aprad[b] + 0.5f;
    const float rin2 = fd.annradin[b] * fd.annradin[b] + 0.5f;
    const float rout2 = fd.annradout[b] * fd.annradout[b] + 0.5f;
    const std::int64_t ix = nint(X), iy = nint(Y);
    const std::int64_t x1 = std::max<std::int64_t>(nint(static_cast<float>(ix) - fd.annradout[b]), 1);
    const std::int64_t x2 = std::min(nint(static_cast<float>(ix) + fd.annradout[b]), fd.naxis1[i]);
    const std::int64_t y1 = std::max<std::int64_t>(nint(static_cast<float>(iy) - fd.annradout[b]), 1);
    const std::int64_t y2 = std::min(nint(static_cast<float>(iy) + fd.annradout[b]), fd.naxis2[i]);
    double A = 0.0, S = 0.0, SS = 0.0;
    std::int64_t nap = 0, nann = 0;
    std::vector<float> work;
    for (std::int64_t y = y1; y <= y2; ++y)
        for (std::int64_t x = x1; x <= x2; ++x) {
            const float d2 = static_cast<float>((x - ix) * (x - ix)) + static_cast<float>((y - iy) * (y - iy));
            if (!(d2 <= rout2)) continue;
            int bad = 0;
            float v = pixel(x, y, fd.naxis2[i], fd.naxis1[i], fd.nhdr[i], fd.unit[i], bad, byteswap);
            if (bad == 1) continue;
            v *= fd.pixarea[b];
            if (d2 > rin2) {
                S += v;
                SS += v * v;
                ++nann;
                work.push_back(v);
            } else if (d2 <= rap2) {
                A += v;
                ++nap;
            }
        }
    Reference r{};
    r.nap = nap;
    if (nap == 0) {
        r.flux = fd.fluxnull;
    } else if (nann == 0) {
        r.flux = static_cast<float>(A);
    } else if (!median) {
        r.flux = static_cast<float>(A - S * static_cast<double>(nap) / static_cast<double>(nann));
    } else {
        const int n = static_cast<int>(nann);
        orderv(n, work.data());
        const std::size_t h = static_cast<std::size_t>(n / 2);
        const float med = (n % 2 == 1) ? work[h] : (work[h - 1] + work[h]) * 0.5f;
        r.flux = static_cast<float>(A - static_cast<double>(med) * static_cast<double>(nap));
    }
    if (nann < 2) {
        r.sigma = fd.sigmanull;
    } else {
        const double dn = static_cast<double>(nann), mean = S / dn;
        r.sigma = static_cast<float>(std::sqrt(std::fabs(SS / dn - mean * mean) * dn / (dn - 1.0) *
                                               static_cast<double>(rap2 * 3.1416f)));
    }
    return r;
}

bool samebits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(Photometry, RowsMatchThePixelByPixelPath)
{
    // Random images (ties, NaN pixels, infinities), positions on and off every edge,
    // radii in every order, both byte orders and both backgrounds: every result bit
    // for bit as the pixel-by-pixel sums with the full sort give it.
    std::mt19937 rng(11);
    auto uni = [&](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(rng() % 100000) / 100000.0f; };
    const float inf = std::numeric_limits<float>::infinity();
    for (int c = 0; c < 300; ++c) {
        SCOPED_TRACE(testing::Message() << "case " << c);
        const int nx = 5 + static_cast<int>(rng() % 30), ny = 5 + static_cast<int>(rng() % 30);
        const bool ties = c % 3 == 0, swapped = c % 2 == 1;
        std::vector<float> px(static_cast<std::size_t>(nx * ny));
        const unsigned infs = c % 25 == 0 ? 30 : 1;  // per cent; many where the factor is 0
        for (float &v : px) {
            const unsigned r = rng() % 100;
            v = r < 8           ? kNaN
                : r < 8 + infs  ? (rng() % 2 ? inf : -inf)
                : ties          ? static_cast<float>(rng() % 4)
                                : uni(-5, 50);
        }
        if (c % 10 == 1) std::fill(px.begin(), px.end(), 0.0f);  // one value: a median among equals
        tessel_test::ScratchDir dir;
        hftest::writepixels(dir.file("img.raw"), px, swapped);
        fitsdata fd;
        ASSERT_TRUE(fd.unit[1].open(dir.file("img.raw")));
        fd.naxis1[1] = nx;
        fd.naxis2[1] = ny;
        fd.band[1] = 6;
        // 0 times an infinite pixel, or an infinite factor times a 0 pixel, puts NaNs
        // among the annulus values, which have no order.
        fd.pixarea[6] = c % 25 == 0 ? 0.0f : c % 25 == 3 ? inf : uni(0.1f, 3.0f);
        fd.aprad[6] = uni(0.0f, 6.0f);
        fd.annradin[6] = c % 7 == 0 ? uni(0.0f, fd.aprad[6]) : uni(fd.aprad[6], 8.0f);
        fd.annradout[6] = c % 11 == 0 ? uni(0.0f, fd.annradin[6]) : uni(fd.annradin[6], 12.0f);
        pixcnt pc;
        pc.median = c % 4 != 3;
        hfapkeep keep;
        for (int k = 0; k < 6; ++k) {
            const float X = uni(-8.0f, static_cast<float>(nx) + 8.0f), Y = uni(-8.0f, static_cast<float>(ny) + 8.0f);
            float flux = 0.0f, sigma = 0.0f;
            std::int64_t nmiss = 0;
            hfap(fd, pc, keep, X, Y, 1, flux, sigma, nmiss, swapped);
            const Reference r = refhfap(fd, pc.median, X, Y, 1, swapped);
            EXPECT_TRUE(samebits(flux, r.flux)) << X << "," << Y << ": " << flux << " against " << r.flux;
            EXPECT_TRUE(samebits(sigma, r.sigma)) << X << "," << Y << ": " << sigma << " against " << r.sigma;
            EXPECT_EQ(nmiss, pc.napix[6] - r.nap);
        }
    }
}

TEST(ImageAccess, BoxRowsAsThePixelFetchReadsThem)
{
    // 5 x 4 pixels, the file cut inside row 3: whole rows up to 2, then nothing.
    std::vector<float> px(20);
    for (std::size_t k = 0; k < px.size(); ++k) px[k] = static_cast<float>(k) + 0.5f;
    px[6] = kNaN;
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "byteswap" : "machine order");
        tessel_test::ScratchDir dir;
        hftest::writepixels(dir.file("img.raw"), px, swapped);
        std::string bytes = tessel_test::read_file(dir.file("img.raw"));
        tessel_test::write_file(dir.file("cut.raw"), bytes.substr(0, 4 * 13));
        RecordFile f, cut;
        ASSERT_TRUE(f.open(dir.file("img.raw")));
        ASSERT_TRUE(cut.open(dir.file("cut.raw")));
        for (int y = 1; y <= 4; ++y) {
            const unsigned char *row = pixrow(2, 4, y, 5, 0, f);
            ASSERT_NE(row, nullptr);
            for (int x = 2; x <= 4; ++x) {
                std::uint32_t w;
                std::memcpy(&w, row + 4 * (x - 2), 4);
                if (swapped) swapem(w);
                int bad = 0;
                const float v = pixel(x, y, 4, 5, 0, f, bad, swapped);
                EXPECT_EQ(bad == 1, iznan(w)) << x << "," << y;
                if (bad == 0) {
                    EXPECT_EQ(std::memcmp(&v, &w, 4), 0) << x << "," << y;
                }
            }
        }
        // Row 3 ends at record 15, past the 13 records of the cut file.
        EXPECT_NE(pixrow(1, 5, 2, 5, 0, cut), nullptr);
        EXPECT_EQ(pixrow(1, 5, 3, 5, 0, cut), nullptr);
        EXPECT_NE(pixrow(1, 3, 3, 5, 0, cut), nullptr);  // records 11-13 are there
        EXPECT_EQ(pixrow(1, 4, 3, 5, 0, cut), nullptr);
        EXPECT_EQ(pixrow(1, 3, 4, 5, 0, cut), nullptr);
    }
}

TEST(ImageAccess, WordsAndPixels)
{
    struct Case {
        std::uint32_t word;
        bool nan;
    };
    const Case words[] = {{0x7f800000u, false}, {0xff800000u, false}, {0x7fc00000u, true},
                          {0xff800001u, true},  {0x7f800001u, true},  {0x3f800000u, false}};
    for (const Case &c : words) EXPECT_EQ(iznan(c.word), c.nan) << std::hex << c.word;
    std::uint32_t w = 0x3f800000u;
    swapem(w);
    EXPECT_EQ(w, 0x0000803fu);

    // The bytes 3F 80 00 00 (1.0 in FITS order) after a one-block header.
    tessel_test::ScratchDir dir;
    std::string bytes(2880, ' ');
    bytes += std::string("\x3f\x80\x00\x00", 4);
    bytes += std::string("\x7f\xc0\x00\x00", 4);  // a NaN in FITS order
    bytes += std::string("\x7f\x80\x00\x00", 4);  // +infinity in FITS order
    tessel_test::write_file(dir.file("img"), bytes);
    RecordFile f;
    ASSERT_TRUE(f.open(dir.file("img")));
    int bad = -1;
    EXPECT_FLOAT_EQ(pixel(1, 1, 1, 3, 720, f, bad, true), 1.0f);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(pixel(2, 1, 1, 3, 720, f, bad, true), kBadPixel);
    EXPECT_EQ(bad, 1);
    EXPECT_TRUE(std::isinf(pixel(3, 1, 1, 3, 720, f, bad, true)));
    EXPECT_EQ(bad, 0);
    // Outside the image: nothing read, whatever the file holds.
    for (auto xy : {std::make_pair(4, 1), std::make_pair(1, 2), std::make_pair(0, 1), std::make_pair(1, 0)}) {
        bad = 0;
        EXPECT_EQ(pixel(xy.first, xy.second, 1, 3, 720, f, bad, true), kBadPixel);
        EXPECT_EQ(bad, 1);
    }
}

TEST(ImageAccess, HeaderScan)
{
    // Header length, band and pixel factors from the cards; the scan stops on the
    // card that completes the eight keywords, END or not.
    using hftest::card;
    auto base = [](const std::string &instr, int ch) { return hftest::stdcards(4, 3, instr, ch); };
    struct Case {
        const char *what;
        std::vector<std::string> cards;
        std::int64_t nhdr;
        int band;
    };
    std::vector<std::string> c36 = base("ZORB", 3), c37;
    c36.insert(c36.end() - 1, 26, card("COMMENT", ""));  // END on card 36
    c37 = c36;
    c37.insert(c37.end() - 1, card("HISTORY", ""));      // END on card 37
    std::vector<std::string> latechan = base("QUIL", 3);
    latechan.pop_back();
    latechan.pop_back();  // drop CHNLNUM and END
    latechan.push_back(hftest::endcard());
    for (int k = 0; k < 40; ++k) latechan.push_back(card("COMMENT", ""));
    latechan.push_back(card("CHNLNUM", "3"));  // card 50, past END
    std::vector<std::string> shifted = base("ZORB", 2);
    shifted.insert(shifted.begin() + 3, " " + card("NAXIS1", "999").substr(0, 79));  // not at column 1: skipped
    shifted.insert(shifted.begin() + 3, card("NAXIS", "9"));             // no digit: skipped
    std::vector<std::string> comment = base("QUIL", 1);
    comment[7] = card("INSTRUME", "'QUIL'", "made like ZORB");
    const Case cases[] = {
        {"END on card 36", c36, 720, 3},
        {"END on card 37", c37, 1440, 3},
        {"CHNLNUM after END", latechan, 1440, 7},
        {"NAXIS and an indented NAXIS1", shifted, 720, 2},
        {"ZORB in a comment wins", comment, 720, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tessel_test::ScratchDir dir;
        hftest::Image im;
        im.cards = c.cards;
        im.pixels.assign(12, 0.0f);
        hftest::writeimage(dir.file("img.fits"), im);
        fitsdata fd;
        ASSERT_TRUE(fd.unit[2].open(dir.file("img.fits")));
        gethdr(fd, 2);
        EXPECT_EQ(fd.nhdr[2], c.nhdr);
        EXPECT_EQ(fd.band[2], c.band);
        EXPECT_EQ(fd.naxis1[2], 4);
        EXPECT_EQ(fd.naxis2[2], 3);
        // CDELT -0.000333 and 0.000333: (|c1| + |c2|) 1800 and 304617408 |c1| |c2| in single precision.
        EXPECT_EQ(fd.pixscale[c.band], (0.000333f + 0.000333f) * 1800.0f);
        EXPECT_FLOAT_EQ(fd.pixscale[c.band], 1.1988f);
        EXPECT_EQ(fd.pixarea[c.band], 304617408.0f * 0.000333f * 0.000333f);
    }
}
