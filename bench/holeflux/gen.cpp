// Generates a holeflux workload: seven float32 band images (FITS byte order) of SIZE x SIZE
// pixels with noise, a Gaussian source at every merged position, a 6-pixel NaN border and
// 25 NaN patches; the merged-source file of NSRC sources with NFILL empty band entries; and
// a second merged file of its first NSMALL sources for the calibration and mean-mode checks.
// usage: holeflux_bench_gen OUT_DIR SIZE NSRC NFILL NSMALL
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds band images and merged tables that describe the same sources. The positions and
// amplitudes are drawn once in main; write_image adds them to the pixels and write_merged prints
// them. An entry marked empty is blank only in the tables, while its source is still drawn in the
// image. Both tables use the same arrays, so the rows of the small one are the first rows of the
// large one. Seeds are fixed, so repeated runs with the same build and arguments give the same
// data.
constexpr int kBands = 7;
// Pixel scales (arcsec) and source widths (pixels) by band: bands 1-4 are the first
// instrument's channels 1-4, bands 5-7 the second's channels 1-3.
constexpr double kScale[kBands] = {1.2, 1.2, 1.2, 1.2, 2.45, 9.8, 16.0};
constexpr double kSigma[kBands] = {1.4, 1.5, 1.6, 1.8, 2.5, 3.0, 3.0};

// xorshift64*: fast and good enough for noise.
struct Rng {
    // Must start nonzero: shifts and xors would keep a zero state at zero for good. The seeds used
    // in write_image meet this.
    std::uint64_t s;
    std::uint64_t next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53, so the
    // result lies in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Sum of four uniforms: close enough to a normal of unit sigma.
    float gauss()
    {
        // Four uniforms have mean 2 and variance 4/12 = 1/3. Subtracting 2 and multiplying by the
        // square root of 3 gives mean 0 and sigma 1, with values limited to about +-3.46.
        double t = uniform() + uniform() + uniform() + uniform() - 2.0;
        return static_cast<float>(t * 1.7320508);
    }
};

std::FILE *create(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return f;
}

void put(std::FILE *f, const void *p, std::size_t n, const std::string &path)
{
    if (std::fwrite(p, 1, n, f) != n) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Formats one 80-character header card: the key cut or padded to 8 characters, then the equals
// sign and a space, then the value right-aligned to end in column 30. Strings must come with their
// own single quotes.
std::string card(const char *key, const std::string &value)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-8.8s= %20s", key, value.c_str());
    std::string s(buf);
    s.resize(80, ' ');
    return s;
}

struct Source {
    double x, y;
    float amp[kBands];
};

// Lays down noise first, then sources, then NaN areas, so that the border and patches also blank
// any source beneath them. The band counts from 1, hence the band - 1 in the table lookups.
void write_image(const std::string &path, int band, int size, const std::vector<Source> &src, std::uint64_t seed)
{
    const std::size_t n = static_cast<std::size_t>(size);
    std::vector<float> px(n * n);
    Rng rng{seed * 0x9E3779B97F4A7C15ull + 1};
    for (float &v : px) v = 5.0f + rng.gauss();
    const double sig = kSigma[band - 1];
    // Each source is drawn out to 4 sigma, where the Gaussian is down to exp(-8), about 0.0003 of
    // its peak. Band 1 gives 5.6, rounded up to 6 pixels.
    const int half = static_cast<int>(std::ceil(4.0 * sig));
    for (const Source &s : src) {
        const int cx = static_cast<int>(std::lround(s.x)), cy = static_cast<int>(std::lround(s.y));
        // Positions are 1-based, as in FITS, so pixel (1, 1) is px[0]. The limits clip sources
        // near an edge.
        for (int y = std::max(1, cy - half); y <= std::min(size, cy + half); ++y)
            for (int x = std::max(1, cx - half); x <= std::min(size, cx + half); ++x) {
                double dx = x - s.x, dy = y - s.y;
                px[(y - 1) * n + (x - 1)] += static_cast<float>(s.amp[band - 1] *
                                                                std::exp(-(dx * dx + dy * dy) / (2 * sig * sig)));
            }
    }
    const float nan = std::nanf("");
    for (std::size_t y = 0; y < n; ++y)
        for (std::size_t x = 0; x < n; ++x)
            if (x < 6 || y < 6 || x >= n - 6 || y >= n - 6) px[y * n + x] = nan;
    // The patches have their own generator, so they do not depend on how many noise values were
    // drawn before.
    Rng prng{0xC0FFEEull + static_cast<std::uint64_t>(band)};
    for (int p = 0; p < 25; ++p) {
        // Patch sides run from 10 to 59 pixels. The minimum size of 64 checked in main keeps n - w
        // and n - h at 5 or more, so neither modulus below can be zero.
        std::size_t w = 10 + prng.next() % 50, h = 10 + prng.next() % 50;
        std::size_t x0 = prng.next() % (n - w), y0 = prng.next() % (n - h);
        for (std::size_t y = y0; y < y0 + h; ++y)
            for (std::size_t x = x0; x < x0 + w; ++x) px[y * n + x] = nan;
    }

    char cdelt[32];
    // Arcseconds to degrees: 1.2 / 3600 is written as 3.333333333E-04.
    std::snprintf(cdelt, sizeof cdelt, "%.9E", kScale[band - 1] / 3600.0);
    const bool first = band <= 4;
    std::string h = card("SIMPLE", "T") + card("BITPIX", "-32") + card("NAXIS", "2") +
                    card("NAXIS1", std::to_string(size)) + card("NAXIS2", std::to_string(size)) +
                    card("CDELT1", std::string("-") + cdelt) + card("CDELT2", cdelt) +
                    card("INSTRUME", first ? "'ZORB'" : "'QUIL'") +
                    card("CHNLNUM", std::to_string(first ? band : band - 4));
    h += std::string("END").append(77, ' ');
    // Rounds the header up to whole 2880-byte FITS blocks; the ten cards here take 800 bytes and
    // fill one block.
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    std::FILE *f = create(path);
    put(f, h.data(), h.size(), path);
    // FITS order: big-endian words.
    for (float &v : px) {
        // The bytes are swapped in place, so px no longer holds usable numbers after this loop.
        // The swap is unconditional and gives big-endian words on a little-endian host.
        std::uint32_t w;
        std::memcpy(&w, &v, 4);
        w = __builtin_bswap32(w);
        std::memcpy(&v, &w, 4);
    }
    put(f, px.data(), px.size() * 4, path);
    // The outer modulus gives no padding when the data already fill their last block. For size 64
    // the data take 16384 bytes, 1984 of them in the last block, so 896 zeros follow.
    std::vector<char> pad((2880 - px.size() * 4 % 2880) % 2880, 0);
    if (!pad.empty()) put(f, pad.data(), pad.size(), path);
    std::fclose(f);
}

// X in characters 8-17 and Y in 29-38; per band srcid, flux and deltflux 8, 13 and 10 wide.
void write_merged(const std::string &path, const std::vector<Source> &src, const std::vector<char> &empty,
                  std::size_t nsrc)
{
    std::FILE *f = create(path);
    std::fprintf(f, "\\ generated merged-source list\n\\int NBands = %d\n\\int Total_Merged_Number = %zu\n",
                 kBands, nsrc);
    std::string name = "| IDNum|        X|   Xerr   |        Y|", type = "|  int |     real|   real   |     real|";
    for (int b = 1; b <= kBands; ++b) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " srcid%d|    flux%d   |deltflux%d|", b, b, b);
        name += buf;
        type += "   int |    real    |   real  |";
    }
    std::fprintf(f, "%s\n%s\n", name.c_str(), type.c_str());
    for (std::size_t s = 0; s < nsrc; ++s) {
        std::fprintf(f, "%7zu%10.3f%11.3f%10.3f", s + 1, src[s].x, 0.25, src[s].y);
        for (int b = 0; b < kBands; ++b) {
            // A filled entry gets the id 10 x source number + band number, so source 12 in band 3
            // has 123, and a flux of 7 times its amplitude.
            if (empty[s * kBands + static_cast<std::size_t>(b)])
                std::fprintf(f, "%8d%13.5E%10.2E", 0, -9.9e9, -9.9e9);
            else
                std::fprintf(f, "%8zu%13.5E%10.2E", (s + 1) * 10 + static_cast<std::size_t>(b) + 1,
                             static_cast<double>(src[s].amp[b]) * 7.0, 12.5);
        }
        std::fputc('\n', f);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: holeflux_bench_gen OUT_DIR SIZE NSRC NFILL NSMALL\n");
        return 1;
    }
    const std::string dir = argv[1];
    const int size = std::atoi(argv[2]);
    const std::size_t nsrc = std::strtoul(argv[3], nullptr, 10);
    const std::size_t nfill = std::strtoul(argv[4], nullptr, 10);
    // Capped at nsrc so that the small table cannot read past the end of src.
    const std::size_t nsmall = std::min(nsrc, static_cast<std::size_t>(std::strtoul(argv[5], nullptr, 10)));
    if (size < 64 || nsrc < 1 || nfill > nsrc * kBands) {
        std::fprintf(stderr, "holeflux_bench_gen: bad sizes\n");
        return 1;
    }
    std::mt19937_64 rng(20260816);
    std::uniform_real_distribution<double> pos(1.0, static_cast<double>(size));
    std::uniform_real_distribution<double> amp(20.0, 2000.0);
    std::vector<Source> src(nsrc);
    for (Source &s : src) {
        s.x = pos(rng);
        s.y = pos(rng);
        for (float &a : s.amp) a = static_cast<float>(amp(rng));
    }
    // Exactly nfill empty band entries, spread at random.
    std::vector<std::size_t> order(nsrc * kBands);
    // Each k stands for source k / 7 and band index k % 7, the layout write_merged reads. Marking
    // the first nfill entries after the shuffle cannot hit one twice, so the count is exact.
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<char> empty(order.size(), 0);
    for (std::size_t k = 0; k < nfill; ++k) empty[order[k]] = 1;

    for (int b = 1; b <= kBands; ++b)
        write_image(dir + "/band" + std::to_string(b) + ".fits", b, size, src, static_cast<std::uint64_t>(b));
    write_merged(dir + "/merged.tbl", src, empty, nsrc);
    write_merged(dir + "/small.tbl", src, empty, nsmall);
    return 0;
}
