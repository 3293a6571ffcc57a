// The two ways a mask window is read, side by side on the same files: taken from the file as it
// lies (the fast path, as the co-addition step takes it: into room, left open for a band read, or
// from a file kept open) and copied through the library's own reading (the conversion path). For
// every header variant and every placement of the mask, both must give the window that the
// library's own reading of the whole first plane gives, cut by integer arithmetic, or both fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fitsio.h>

#include "fitsfixture.h"
#include "tessel_flagstack.h"
#include "testsupport.h"

using tessel_test::be16;
using tessel_test::card;
using tessel_test::hdu_bytes;
using tessel_test::ScratchDir;

namespace {

constexpr int W = 7, H = 5, NPIX = W * H;

// The stored values of the test mask: small and positive, so that every scaling below fits 16 bits.
std::vector<short> stored(int n = NPIX, int salt = 0)
{
    std::vector<short> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<short>((i * 37 + 11 + salt) % 1000);
    return v;
}

std::vector<short> shifted(std::vector<short> v, int by)
{
    for (short &s : v) s = static_cast<short>(s + by);
    return v;
}

// Primary header cards of a W x H image of `bitpix`, with `more` cards after the axes.
std::vector<std::string> primary(int bitpix, std::vector<std::string> more = {},
                                 std::vector<std::string> axes = {"2", "7", "5"})
{
    std::vector<std::string> c = {card("SIMPLE", "T"), card("BITPIX", std::to_string(bitpix)), card("NAXIS", axes[0])};
    for (size_t i = 1; i < axes.size(); ++i) c.push_back(card("NAXIS" + std::to_string(i), axes[i]));
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

using Cards = std::vector<std::string>;

std::vector<std::string> comments(int n)
{
    return std::vector<std::string>(static_cast<size_t>(n), card("COMMENT a mask with a long history"));
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kImageExtension =
    hdu_bytes({card("XTENSION", "'IMAGE   '"), card("BITPIX", "16"), card("NAXIS", "2"), card("NAXIS1", "7"),
               card("NAXIS2", "5"), card("PCOUNT", "0"), card("GCOUNT", "1")},
              be16(shifted(stored(), 3)));

std::string bytes32(const std::vector<short> &v)
{
    std::string b;
    for (short s : v) {
        const unsigned u = static_cast<unsigned>(static_cast<int>(s));
        for (int sh = 24; sh >= 0; sh -= 8) b += static_cast<char>((u >> sh) & 0xff);
    }
    return b;
}

std::string bytes8(const std::vector<short> &v)
{
    std::string b;
    for (short s : v) b += static_cast<char>(s & 0xff);
    return b;
}

std::string float32(const std::vector<short> &v)
{
    std::string b;
    for (short s : v) {
        const float f = static_cast<float>(s);
        unsigned u = 0;
        std::memcpy(&u, &f, sizeof u);
        for (int sh = 24; sh >= 0; sh -= 8) b += static_cast<char>((u >> sh) & 0xff);
    }
    return b;
}

// The test mask stored plain, with `more` cards after its axes.
std::string mask16(const Cards &more = {}) { return hdu_bytes(primary(16, more), be16(stored())); }

// A variant's bytes, made without a scratch folder.
std::function<std::string(const ScratchDir &)> fixed(std::string bytes)
{
    return [bytes = std::move(bytes)](const ScratchDir &) { return bytes; };
}

// Which way the fast attempt must take a variant's windows.
enum Taken { FAST, CONVERTED };

struct Variant {
    const char *name;
    std::function<std::string(const ScratchDir &)> bytes;  // the file's bytes
    Taken taken;
};

// A plain mask as the library's own writer compresses it: the whole file with gzip, or the image
// tile-compressed into an extension behind an empty primary array.
std::string library_compressed(const ScratchDir &dir, bool gzip)
{
    const std::string plain = dir.file("plain-for-copy.fits");
    tessel_test::write_i16_image(plain, W, H, stored());
    int st = 0;
    fitsfile *in = nullptr, *out = nullptr;
    fits_open_file(&in, plain.c_str(), READONLY, &st);
    fits_create_file(&out, ("!" + dir.file("copy.fits") + (gzip ? ".gz" : "")).c_str(), &st);
    if (gzip) {
        fits_copy_file(in, out, 1, 1, 1, &st);
    } else {
        fits_set_compression_type(out, RICE_1, &st);
        fits_img_compress(in, out, &st);
    }
    fits_close_file(out, &st);
    fits_close_file(in, &st);
    EXPECT_EQ(st, 0);
    return tessel_test::read_file(dir.file("copy.fits") + (gzip ? ".gz" : ""));
}

const std::vector<Variant> &variants()
{
    static const std::vector<Variant> v = {
        {"plain", fixed(mask16()), FAST},
        {"neutral_scaling", fixed(mask16({card("BZERO", "0"), card("BSCALE", "1")})), FAST},
        {"neutral_scaling_as_reals", fixed(mask16({card("BSCALE", "1.0E0"), card("BZERO", "0.0")})), FAST},
        {"bzero_5", fixed(mask16({card("BZERO", "5")})), CONVERTED},
        {"bscale_2", fixed(mask16({card("BSCALE", "2")})), CONVERTED},
        {"unsigned_bzero",
         fixed(hdu_bytes(primary(16, {card("BZERO", "32768")}), be16(shifted(stored(), -32768)))),
         CONVERTED},
        {"bzero_repeated_0_then_5", fixed(mask16({card("BZERO", "0"), card("BZERO", "5")})), CONVERTED},
        // The library scales by the card it took, here the neutral one: that is plain.
        {"bzero_repeated_5_then_0", fixed(mask16({card("BZERO", "5"), card("BZERO", "0")})), FAST},
        {"bzero_repeated_0_then_32768", fixed(mask16({card("BZERO", "0"), card("BZERO", "32768")})), CONVERTED},
        {"bscale_repeated_1_then_2", fixed(mask16({card("BSCALE", "1"), card("BSCALE", "2")})), CONVERTED},
        {"bzero_late_in_second_record", fixed(mask16(comments(40) + Cards{card("BZERO", "5")})), CONVERTED},
        {"neutral_bzero_late", fixed(mask16(comments(40) + Cards{card("BZERO", "0")})), FAST},
        {"bzero_0_then_late_5",
         fixed(mask16(Cards{card("BZERO", "0")} + comments(40) + Cards{card("BZERO", "5")})), CONVERTED},
        {"naxis3_0_then_extension",
         fixed(hdu_bytes(primary(16, {card("EXTEND", "T")}, {"3", "7", "5", "0"})) + kImageExtension),
         CONVERTED},
        {"naxis3_1", fixed(hdu_bytes(primary(16, {}, {"3", "7", "5", "1"}), be16(stored()))), FAST},
        {"naxis3_2", fixed(hdu_bytes(primary(16, {}, {"3", "7", "5", "2"}), be16(stored(2 * NPIX)))), CONVERTED},
        {"pcount_1", fixed(mask16({card("PCOUNT", "1"), card("GCOUNT", "1")})), CONVERTED},
        {"gcount_0", fixed(mask16({card("GCOUNT", "0")})), CONVERTED},
        {"gcount_2", fixed(hdu_bytes(primary(16, {card("GCOUNT", "2")}), be16(stored(2 * NPIX)))), CONVERTED},
        {"pcount_0_gcount_1", fixed(mask16({card("PCOUNT", "0"), card("GCOUNT", "1")})), FAST},
        {"extension_after", fixed(mask16({card("EXTEND", "T")}) + kImageExtension), FAST},
        {"empty_primary_then_image_extension",
         fixed(hdu_bytes(primary(16, {card("EXTEND", "T")}, {"0"})) + kImageExtension),
         CONVERTED},
        {"header_of_2_records", fixed(mask16(comments(40))), FAST},
        {"header_of_3_records", fixed(mask16(comments(80))), FAST},
        {"header_of_5_records_scaled", fixed(mask16(comments(150) + Cards{card("BZERO", "5")})), CONVERTED},
        {"data_cut_short",
         fixed(hdu_bytes(primary(16), be16(stored()), false).substr(0, 2880 + 2 * NPIX - 10)),
         CONVERTED},
        {"data_unpadded", fixed(hdu_bytes(primary(16), be16(stored()), false)), CONVERTED},
        {"trailing_bytes", fixed(mask16() + std::string(100, 'x')), FAST},
        {"trailing_record", fixed(mask16() + std::string(2880, '\0')), FAST},
        {"blank_keyword", fixed(mask16({card("BLANK", "11")})), FAST},
        {"header_without_data", fixed(hdu_bytes(primary(16))), CONVERTED},
        {"header_cut_short", fixed(hdu_bytes(primary(16)).substr(0, 2000)), CONVERTED},
        {"second_header_record_cut_short", fixed(mask16(comments(40)).substr(0, 2880 + 1000)), CONVERTED},
        {"one_byte_past_the_records", fixed(mask16() + std::string(1, ' ')), FAST},
        {"not_fits", fixed(std::string(6000, 'z')), CONVERTED},
        {"bitpix_8", fixed(hdu_bytes(primary(8), bytes8(stored()))), CONVERTED},
        {"bitpix_32", fixed(hdu_bytes(primary(32), bytes32(stored()))), CONVERTED},
        {"bitpix_minus_32", fixed(hdu_bytes(primary(-32), float32(stored()))), CONVERTED},
        {"gzip_compressed", [](const ScratchDir &d) { return library_compressed(d, true); }, CONVERTED},
        {"tile_compressed", [](const ScratchDir &d) { return library_compressed(d, false); }, CONVERTED},
    };
    return v;
}

// Where the mask lies: a tile box and the mask's offsets, in FIF pixels.
struct Placement {
    const char *name;
    long long tx0, tx1, ty0, ty1;  // tile box, inclusive
    long long xoff, yoff;          // the mask's first column and row
};

const Placement kPlacements[] = {
    {"inside_a_tile", 0, 99, 0, 99, 3, 2},
    {"over_a_small_tile", 10, 13, 1, 3, 8, 0},
    {"past_the_tile_corner", 0, 9, 0, 9, 6, 7},
    {"offset_2_24_plus_1", 16777000, 16777999, 0, 99, 16777217, 0},
    {"offset_2_24_plus_2", 16777000, 16777999, 0, 99, 16777218, 1},
    {"offset_2_24_plus_3", 16777000, 16777999, 0, 99, 16777219, 0},
    {"tile_ending_past_2_24", 16777000, 16777220, 16777210, 16777300, 16777217, 16777213},
    {"huge_offset_in_y", 0, 99, 2000000000, 2000000099, 1, 2000000003},
};

struct Box {
    int tx1, ty1, tx2, ty2, ix1, iy1, ix2, iy2;
};

bool operator==(const Box &a, const Box &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::ostream &operator<<(std::ostream &os, const Box &b)
{
    return os << "tile [" << b.tx1 << "," << b.ty1 << "]-[" << b.tx2 << "," << b.ty2 << "] image [" << b.ix1 << ","
              << b.iy1 << "]-[" << b.ix2 << "," << b.iy2 << "]";
}

// The window of a placement, in integers.
Box expected_box(const Placement &p)
{
    const long long x1 = std::max(p.tx0, p.xoff), x2 = std::min(p.tx1, p.xoff + W - 1);
    const long long y1 = std::max(p.ty0, p.yoff), y2 = std::min(p.ty1, p.yoff + H - 1);
    return Box{static_cast<int>(x1 - p.tx0), static_cast<int>(y1 - p.ty0), static_cast<int>(x2 - p.tx0),
               static_cast<int>(y2 - p.ty0), static_cast<int>(x1 - p.xoff), static_cast<int>(y1 - p.yoff),
               static_cast<int>(x2 - p.xoff), static_cast<int>(y2 - p.yoff)};
}

// The library's own reading of the whole first plane, as 16-bit values; false when it fails.
bool library_reading(const std::string &path, std::vector<short> &all)
{
    int st = 0;
    fitsfile *f = nullptr;
    fits_open_diskfile(&f, path.c_str(), READONLY, &st);
    if (st != 0) return false;
    all.assign(NPIX, 0);
    short nulval = 0;
    int anynul = 0;
    fits_read_img(f, TSHORT, 1, NPIX, &nulval, all.data(), &anynul, &st);
    int cst = 0;
    fits_close_file(f, &cst);
    return st == 0;
}

// Records of a read: one image of W x H, its window set.
struct ReadRecords {
    QMV_Constants c{};
    QMV_Fits fits{};
    Status status{};
    int xsize = W, ysize = H;
    ReadRecords(const std::string &path, const Box &b)
    {
        c.Img_Xsize = &xsize;
        c.Img_Ysize = &ysize;
        c.ximg_s = b.ix1;
        c.ximg_e = b.ix2;
        c.yimg_s = b.iy1;
        c.yimg_e = b.iy2;
        std::snprintf(fits.CP_Fname_FITS_In, QMV_TEXT, "%s", path.c_str());
    }
};

// One read of the window, and the way it went.
struct Read {
    int status = 0;
    std::vector<short> window;
    bool fast = false;  // taken from the file as it lies
};

size_t window_pixels(const Box &b) { return static_cast<size_t>(b.ix2 - b.ix1 + 1) * (b.iy2 - b.iy1 + 1); }

Read converted(const std::string &path, const Box &b)
{
    ReadRecords r(path, b);
    Read out;
    out.window.assign(window_pixels(b), 0);
    short *win = out.window.data();
    tessel_flagstack_read_data(&win, &r.fits, &r.c, &r.status, NPIX, 0);
    out.status = r.status.I_status;
    return out;
}

// Rows of the window as they lie in the file (big-endian, whole image rows apart) into a window.
void from_file_rows(const unsigned short *rows, const Box &b, std::vector<short> &window)
{
    const int ww = b.ix2 - b.ix1 + 1;
    for (int y = 0; y <= b.iy2 - b.iy1; ++y)
        for (int x = 0; x < ww; ++x) {
            const unsigned short u = rows[y * W + x];
            const unsigned short swapped = static_cast<unsigned short>((u >> 8) | (u << 8));
            window[static_cast<size_t>(y * ww + x)] = static_cast<short>(swapped);
        }
}

enum Mode { INTO_ROOM, BAND_READ, KEPT_OPEN };
const char *const kModeNames[] = {"into_room", "band_read", "kept_open"};

// The fast attempt as the co-addition step makes it, then the conversion where it declines.
Read fast(const std::string &path, const Box &b, Mode mode, RawSource &src)
{
    ReadRecords r(path, b);
    Read out;
    out.window.assign(window_pixels(b), 0);
    std::vector<short> room(static_cast<size_t>(H * W) + 16, 0);
    RawWindow m;
    m.src = &src;
    m.defer = mode == BAND_READ;
    src.keep = mode == KEPT_OPEN;
    if (!m.defer) m.room = room.data();
    short *win = out.window.data();
    tessel_flagstack_read_data(&win, &r.fits, &r.c, &r.status, NPIX, 0, &m);
    if (m.deferred) {
        out.fast = true;
        if (!tessel_flagstack_read_rows(src, W, b.iy1, b.iy2, b.ix1, b.ix2, room.data())) r.status.I_status = 0x140012;
        m.pix = reinterpret_cast<const unsigned short *>(room.data());
    }
    if (m.pix) {
        out.fast = true;
        from_file_rows(m.pix, b, out.window);
    } else if (r.status.I_status == 0) {
        tessel_flagstack_read_data(&win, &r.fits, &r.c, &r.status, NPIX, 0);
    }
    out.status = r.status.I_status;
    return out;
}

class ReadPaths : public testing::TestWithParam<Variant> {};

TEST_P(ReadPaths, FastAndConvertedWindowsAreTheLibrarysReading)
{
    const Variant &v = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("mask.fits");
    tessel_test::write_file(path, v.bytes(dir));
    std::vector<short> all;
    const bool readable = library_reading(path, all);
    for (const Placement &p : kPlacements) {
        SCOPED_TRACE(p.name);
        Box b{};
        int found = 0;
        get_tile_img_pixs(0, p.tx0, p.tx1, p.ty0, p.ty1, p.xoff, p.xoff + W - 1, p.yoff, p.yoff + H - 1, &found,
                          &b.tx1, &b.ty1, &b.tx2, &b.ty2, &b.ix1, &b.iy1, &b.ix2, &b.iy2);
        ASSERT_EQ(found, 1);
        ASSERT_EQ(b, expected_box(p));

        std::vector<short> want;
        for (int y = b.iy1; y <= b.iy2; ++y)
            for (int x = b.ix1; x <= b.ix2; ++x) want.push_back(all.empty() ? 0 : all[static_cast<size_t>(y * W + x)]);
        const int want_status = readable ? 0 : 0x140012;

        const Read conv = converted(path, b);
        EXPECT_EQ(conv.status, want_status) << "conversion";
        if (readable) {
            EXPECT_EQ(conv.window, want) << "conversion";
        }

        RawSource kept;
        for (Mode mode : {INTO_ROOM, BAND_READ, KEPT_OPEN, KEPT_OPEN}) {
            SCOPED_TRACE(kModeNames[mode]);
            RawSource fresh;
            const Read got = fast(path, b, mode, mode == KEPT_OPEN ? kept : fresh);
            fresh.close();
            EXPECT_EQ(got.status, want_status);
            if (readable) {
                EXPECT_EQ(got.window, want);
            }
            EXPECT_EQ(got.fast, v.taken == FAST) << "taken from the file as it lies";
        }
        kept.close();
    }
}

// A mask the library must convert (or decompress) is opened by the library once per window at most:
// the open made while learning its header serves the conversion, its verdict is kept so that later
// windows go straight to the conversion, and with room for it the library's open is kept for them.
TEST(ReadPaths, ConvertedMaskIsOpenedOncePerWindowOrKept)
{
    for (const char *name : {"bitpix_8", "gzip_compressed", "header_of_5_records_scaled"}) {
        SCOPED_TRACE(name);
        const Variant *v = nullptr;
        for (const Variant &x : variants())
            if (std::string(x.name) == name) v = &x;
        ASSERT_NE(v, nullptr);
        ScratchDir dir;
        const std::string path = dir.file("mask.fits");
        tessel_test::write_file(path, v->bytes(dir));
        std::vector<short> all;
        ASSERT_TRUE(library_reading(path, all));
        // The library open of the first window's header is the conversion's where the header was not
        // parsed from memory (a compressed file, a long header).
        const bool handed = std::string(name) != "bitpix_8";
        RawSource src;
        const Box windows[] = {{0, 0, 6, 4, 0, 0, 6, 4}, {0, 0, 2, 1, 3, 2, 5, 3}, {0, 0, 0, 0, 6, 4, 6, 4},
                               {0, 0, 3, 3, 1, 1, 4, 4}};
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            const Box &b = windows[i];
            ReadRecords r(path, b);
            std::vector<short> window(window_pixels(b), 0), want;
            for (int y = b.iy1; y <= b.iy2; ++y)
                for (int x = b.ix1; x <= b.ix2; ++x) want.push_back(all[static_cast<size_t>(y * W + x)]);
            std::vector<short> room(NPIX + 16);
            RawWindow m;
            m.src = &src;
            m.room = room.data();
            src.keep = i >= 2;  // the last two windows: kept for later ones, with room for it
            m.lib_room = i == 2 ? 1LL << 30 : 0;
            fitsfile *lib_before = src.lib;
            short *win = window.data();
            tessel_flagstack_read_data(&win, &r.fits, &r.c, &r.status, NPIX, 0, &m);
            EXPECT_EQ(r.status.I_status, 0);
            EXPECT_TRUE(m.convert);
            EXPECT_EQ(m.pix, nullptr);
            EXPECT_EQ(m.opened != nullptr, i == 0 && handed) << "the header's open handed to the conversion";
            EXPECT_EQ(src.kind, RawSource::CONVERT);
            tessel_flagstack_read_data(&win, &r.fits, &r.c, &r.status, NPIX, 0, &m);
            EXPECT_EQ(r.status.I_status, 0);
            EXPECT_EQ(window, want);
            EXPECT_EQ(m.opened, nullptr);
            EXPECT_FALSE(m.convert);
            if (i < 2) {
                EXPECT_EQ(src.lib, nullptr) << "not kept";
            } else if (i == 2) {
                EXPECT_NE(src.lib, nullptr) << "kept with room for it";
                EXPECT_GE(src.lib_bytes, static_cast<long long>(NIOBUF) * IOBUFLEN);
            } else {
                EXPECT_EQ(src.lib, lib_before) << "the kept open serves the window";
            }
            EXPECT_EQ(src.fd, -1);
        }
        src.close();
        EXPECT_EQ(src.lib, nullptr);
    }
}

// What the geometry checks learn of a header: whether it opens, its cards as they read them, and
// the data unit the library places and sizes by them.
struct HeaderView {
    int open_status = 0;
    int bitpix = 0, nfound = 0, nkeys = 0;
    long naxes[3] = {0, 0, 0};
    LONGLONG head = 0, data = 0, end = 0;
    std::vector<std::string> cards;
};

HeaderView header_view(fitsfile *f, int open_status)
{
    HeaderView v;
    v.open_status = open_status;
    if (open_status != 0) return v;
    int st = 0;
    fits_read_key(f, TINT, "BITPIX", &v.bitpix, nullptr, &st);
    st = 0;
    fits_read_keys_lng(f, const_cast<char *>("NAXIS"), 1, 3, v.naxes, &v.nfound, &st);
    st = 0;
    fits_get_hdrspace(f, &v.nkeys, nullptr, &st);
    for (int i = 1; i <= v.nkeys; ++i) {
        char text[FLEN_CARD] = "";
        fits_read_record(f, i, text, &st);
        v.cards.emplace_back(text);
    }
    fits_get_hduaddrll(f, &v.head, &v.data, &v.end, &st);
    return v;
}

// The geometry checks open a header from its first records in memory where they hold it; that
// open and the library's file open must see the same header, and fail alike.
TEST_P(ReadPaths, HeaderOpenedFromMemoryIsTheFileOpensHeader)
{
    const Variant &v = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("mask.fits");
    tessel_test::write_file(path, v.bytes(dir));
    std::unique_ptr<char[]> keep;
    fitsfile *mem = nullptr, *disk = nullptr;
    int mst = 0, dst = 0;
    tessel_open_local_header(&mem, path.c_str(), keep, &mst);
    tessel_open_local(&disk, path.c_str(), &dst);
    const HeaderView a = header_view(mem, mst), b = header_view(disk, dst);
    EXPECT_EQ(a.open_status != 0, b.open_status != 0);
    EXPECT_EQ(a.bitpix, b.bitpix);
    EXPECT_EQ(a.nfound, b.nfound);
    EXPECT_EQ(std::vector<long>(a.naxes, a.naxes + 3), std::vector<long>(b.naxes, b.naxes + 3));
    EXPECT_EQ(a.cards, b.cards);
    EXPECT_EQ(a.head, b.head);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.end, b.end);
    int st = 0;
    if (mst == 0) fits_close_file(mem, &st);
    if (dst == 0) fits_close_file(disk, &st);
}

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

INSTANTIATE_TEST_SUITE_P(HeaderVariants, ReadPaths, testing::ValuesIn(variants()),
                         [](const testing::TestParamInfo<Variant> &info) { return std::string(info.param.name); });

}  // namespace
