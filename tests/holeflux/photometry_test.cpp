// Photometry and image access on small images whose sums are known by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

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
