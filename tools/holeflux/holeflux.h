// holeflux: fills the empty bands of a merged-source file by aperture photometry
// on the band images, which it reads itself as 4-byte records (no FITS library).
//
// Arrays indexed "by image ordinal" or "by band number" run 1..7; slot 0 is unused
// so the code reads like the numbering of the tables and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace holeflux {

constexpr int kMaxBands = 7;           // images, bands and band numbers
constexpr int kWorkSize = 100000;      // annulus values the median can sort
constexpr float kBadPixel = -9.9e+25f; // value of an unusable pixel
// Pixel radii beyond this are no aperture a frame can hold; refusing them keeps
// every box, square and count inside 64-bit integers.
constexpr double kMaxPixelRadius = 1.0e6;

// An image file as numbered 4-byte records (record 1 = bytes 1-4), mapped
// read-only once, so a pixel fetch is a memory access and never a file seek.
// Owns the mapping; movable, not copyable.
class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(RecordFile &&other) noexcept;
    RecordFile &operator=(RecordFile &&other) noexcept;
    RecordFile(const RecordFile &) = delete;
    RecordFile &operator=(const RecordFile &) = delete;

    // Maps file `name` (trimmed). Returns false when it cannot be opened or mapped.
    [[nodiscard]] bool open(const std::string &name);
    // Number of whole records in the file.
    std::int64_t records() const { return static_cast<std::int64_t>(size_ / 4); }
    // Record r (1-based) as a word in machine byte order; false past the end.
    [[nodiscard]] bool record(std::int64_t r, std::uint32_t &word) const;
    // Records r..r+n-1 (n >= 1) as 4n bytes in file order, valid while the file is
    // open; nullptr when any of them lies outside the file.
    const unsigned char *view(std::int64_t r, std::int64_t n) const;
    const std::string &name() const { return name_; }

private:
    void release();
    const unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
    std::string name_;
};

// Image data shared by the run, the header scan and the photometry.
struct fitsdata {
    RecordFile unit[kMaxBands + 1];         // by image ordinal
    std::int64_t naxis2[kMaxBands + 1]{};   // rows, by image ordinal
    std::int64_t naxis1[kMaxBands + 1]{};   // pixels per row, by image ordinal
    std::int64_t nhdr[kMaxBands + 1]{};     // header length in records (multiple of 720)
    int band[kMaxBands + 1]{};              // band number 1..7, by image ordinal
    float pixarea[kMaxBands + 1]{};         // by band number: 304617408 |CDELT1| |CDELT2| (times fscale)
    float pixscale[kMaxBands + 1]{};        // by band number: (|CDELT1| + |CDELT2|) 1800, arcsec
    float aprad[kMaxBands + 1]{};           // by band number: arcsec, then pixels
    float annradin[kMaxBands + 1]{};
    float annradout[kMaxBands + 1]{};
    float fluxnull = -9.9999e9f;
    float sigmanull = -99.9f;
};

// Nominal pixel counts of each band (integer centre, nothing missing) and the
// background switch.
struct pixcnt {
    std::int64_t napix[kMaxBands + 1]{};   // by band number
    std::int64_t nannpix[kMaxBands + 1]{};
    std::int64_t nbufpix[kMaxBands + 1]{};
    bool median = true;
};

// What the photometry keeps between calls for the whole run.
struct hfapkeep {
    bool gotnt[kMaxBands + 1]{};  // nominal counts of the band done
    bool warnd = false;           // the too-many-annulus-pixels warning was printed
    std::vector<float> work;      // annulus values (kept, so no allocation per call)
    // Per band: for row offsets 0..n, the largest column offset inside the outer
    // circle, not beyond the inner radius, and inside the aperture (-1: none), each
    // at most n; made for the squared limits kept with them.
    struct Reach {
        float rap2 = 0.0f, rin2 = 0.0f, rout2 = 0.0f;
        std::int64_t n = -1;
        std::vector<std::int64_t> out, in, ap;
    };
    Reach reach[kMaxBands + 1];
};

// ---- Image access -----------------------------------------------------------------

// Reverses the four bytes of word (1 2 3 4 become 4 3 2 1).
inline void swapem(std::uint32_t &word)
{
    word = ((word & 0xffu) << 24) | ((word & 0xff00u) << 8) | ((word >> 8) & 0xff00u) | (word >> 24);
}
// True when word is an IEEE single NaN (exponent all ones, mantissa not 0); infinities are not.
inline bool iznan(std::uint32_t word)
{
    constexpr std::uint32_t maskexp = 0x7f800000u;
    constexpr std::uint32_t maskmant = 0x007fffffu;
    return (word & maskexp) == maskexp && (word & maskmant) != 0;
}

// Scans the header of the opened image i (fd.unit[i]) and sets naxis1, naxis2,
// nhdr and band of i, and pixarea and pixscale of its band. Every bad header is
// reported on the console and ends the run with status 64, a CDELT1 or CDELT2 of 0
// (an image without a pixel size) among them.
void gethdr(fitsdata &fd, int i);

// Pixel (x, y) (column, row, from 1) of an image: its value with bad = 0, or
// kBadPixel with bad = 1 when it lies outside 1..ncols x 1..nrows (nothing read)
// or is a NaN (after the optional byte reversal). A record past the end of the
// file (an image shorter than its header says) ends the run with status 2.
float pixel(std::int64_t x, std::int64_t y, std::int64_t nrows, std::int64_t ncols, std::int64_t nhdr,
            const RecordFile &unit, int &bad, bool byteswap);

// Pixels x1..x2 of row y (1 <= x1 <= x2 <= ncols, y >= 1) as they lie in the file,
// 4 bytes each in file order (reversed by byteswap they are the words pixel reads
// before its NaN test); nullptr when the file ends before the last of them (the
// caller then reads the row pixel by pixel, as pixel fails on the first record
// missing, and so every later row).
const unsigned char *pixrow(std::int64_t x1, std::int64_t x2, std::int64_t y, std::int64_t ncols, std::int64_t nhdr,
                            const RecordFile &unit);

// ---- Photometry ---------------------------------------------------------------------

// Sorts values[0..n-1] ascending in place (heapsort); n of 1 or less leaves them.
void orderv(int n, float *values);

// Median of values[0..n-1] (n >= 1), the value orderv's sort gives: the middle one
// for odd n, the mean of the two middle ones for even n. Found by selection in
// scratch, in linear time on average; values stay as they are. No value may be a
// NaN (the sort alone says where it leaves one).
float median(int n, float *values);

// Aperture photometry of image i at pixel position (X, Y), radii of its band in
// pixels: flux (fd.fluxnull when no aperture pixel is usable), sigma
// (fd.sigmanull below two usable annulus pixels) and nmiss, the nominal aperture
// pixels not used. Sets the band's nominal counts in pc on its first call and
// may switch pc.median off (once, with a warning) when an annulus holds more
// than kWorkSize usable pixels.
void hfap(fitsdata &fd, pixcnt &pc, hfapkeep &keep, float X, float Y, int i, float &flux, float &sigma,
          std::int64_t &nmiss, bool byteswap);

// Asks for the box rows of the call of hfap at (X, Y) on image i to be brought
// into cache, without waiting for them: for the call after the present one.
void hfprefetch(const fitsdata &fd, float X, float Y, int i);

// Halves away from zero, as every rounding of the photometry; clamped to +-2^52.
std::int64_t nint(double v);

// ---- Namelist group hfin ----------------------------------------------------------------

struct hfin {
    float aprad[kMaxBands + 1] = {0, 4.28f, 5.19f, 6.72f, 8.54f, 26.05f, 120.0f, 256.0f};
    float annbuff[kMaxBands + 1] = {0, -9.9f, -9.9f, -9.9f, -9.9f, -9.9f, -9.9f, -9.9f};
    float annwidth[kMaxBands + 1] = {0, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f, 4.0f};
    float annradin[kMaxBands + 1] = {0, 4.28f, 5.19f, 6.72f, 8.54f, 26.05f, 120.0f, 256.0f};
    float annradout[kMaxBands + 1] = {0, 8.0f, 9.0f, 11.0f, 13.0f, 40.0f, 180.0f, 360.0f};
    float fscale[kMaxBands + 1] = {0, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    float fluxnull = -9.9999e9f;
    float sigmanull = -99.9f;
    bool median = true;
    bool calibr8 = false;
    std::string calfnam = "<none>";  // as read; the run refuses more than 150 characters
    bool byteswap = false;
};

enum class NmlStatus { ok, error, eof };

// Reads group hfin from namelist text into nl: text before "&hfin" or "$hfin"
// is skipped; items name = values (names in any case, r*v repeats, empty values
// between commas keep their element, name(k) starts at element k, "!" comments)
// up to "/", "&" or "$". Returns ok, error (unknown name, malformed value, too
// many values, bad index) or eof (no group, or the text ends inside it).
// Keys not given keep their values in nl.
[[nodiscard]] NmlStatus readhfin(const std::string &text, hfin &nl);

}  // namespace holeflux
