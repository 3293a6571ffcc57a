// Reads one image's window of the current tile as 16-bit values.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessel_flagstack.h"

// ffgbyt: bytes of the file as they lie, without conversion (the header lacks C linkage).
extern "C" {
#include <fitsio2.h>
}

namespace {

constexpr long kRunPixels = 32768;  // 64 KiB of 16-bit pixels per read, converted while in cache

struct FitsCloser {
    void operator()(fitsfile *f) const
    {
        int s = 0;
        fits_close_file(f, &s);
    }
};

// True when only the window need be read: the first plane is the whole image of w x h pixels,
// its values convert to 16 bits without loss, and the window lies inside it.
bool window_only(fitsfile *f, const QMV_Constants *c, long w, long h, long npix, int *fstat)
{
    int equiv = 0, naxis = 0;
    long naxes[3] = {0, 0, 0};
    fits_get_img_equivtype(f, &equiv, fstat);
    fits_get_img_dim(f, &naxis, fstat);
    if (*fstat != 0 || naxis < 2 || naxis > 3) return false;
    fits_get_img_size(f, naxis, naxes, fstat);
    if (*fstat != 0 || (equiv != BYTE_IMG && equiv != SBYTE_IMG && equiv != SHORT_IMG)) return false;
    if (naxes[0] != w || naxes[1] != h || npix != w * h || npix <= 0) return false;
    return c->ximg_s >= 0 && c->ximg_s <= c->ximg_e && c->ximg_e < w && c->yimg_s >= 0 &&
           c->yimg_s <= c->yimg_e && c->yimg_e < h;
}

// Closes a plain descriptor on every way out.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The byte offset of the pixels when they may be taken straight from the file: a plain disk file
// whose current image is stored as big-endian 16-bit integers with no scaling, so that the
// library's conversion would only swap bytes. -1 otherwise.
// `disk`: f must be a disk file (else it is the header of one, read into memory).
LONGLONG raw_data_start(fitsfile *f, char *path, bool disk = true)
{
    int fstat = 0, bitpix = 0;
    char url[FLEN_FILENAME] = "";
    if (disk) {
        fits_url_type(f, url, &fstat);
        fits_file_name(f, path, &fstat);
    }
    fits_get_img_type(f, &bitpix, &fstat);
    if (fstat != 0 || (disk && std::strcmp(url, "file://") != 0) || bitpix != SHORT_IMG) return -1;
    if (fits_is_compressed_image(f, &fstat) || fstat != 0) return -1;
    double zero = 0.0, scale = 1.0;
    fits_read_key(f, TDOUBLE, "BZERO", &zero, nullptr, &fstat);
    if (fstat == KEY_NO_EXIST) fstat = 0;
    fits_read_key(f, TDOUBLE, "BSCALE", &scale, nullptr, &fstat);
    if (fstat == KEY_NO_EXIST) fstat = 0;
    LONGLONG head = 0, data = 0, end = 0;
    fits_get_hduaddrll(f, &head, &data, &end, &fstat);
    if (fstat != 0 || zero != 0.0 || scale != 1.0) return -1;
    return data;
}

// Reads the file's bytes [at, at + n) through the library, without its conversion.
bool read_bytes(fitsfile *f, LONGLONG at, LONGLONG n, void *buf)
{
    int fstat = 0;
    ffmbyt(f, at, REPORT_EOF, &fstat);
    ffgbyt(f, n, buf, &fstat);
    return fstat == 0;
}

// Big-endian 16-bit values to native ones.
void from_big_endian(short *out, const short *in, size_t n)
{
    const unsigned short *u = reinterpret_cast<const unsigned short *>(in);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<short>(static_cast<unsigned short>((u[i] >> 8) | (u[i] << 8)));
}

// Reads the file's bytes [at, at + n) from a plain descriptor.
bool pread_whole(int fd, void *buf, size_t n, off_t at)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        const ssize_t got = ::pread(fd, p, n, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        at += got;
    }
    return true;
}

// True when the library can read the last of npix pixels at `data` in a file of `size` bytes: the
// file holds the whole record of it.
bool data_unit_whole(LONGLONG data, long npix, LONGLONG size)
{
    const LONGLONG end = data + 2 * static_cast<LONGLONG>(npix);
    return npix > 0 && ((end - 1) / IOBUFLEN + 1) * IOBUFLEN <= size;
}

// Opens a plain image (see raw_data_start) whose window only need be read and whose data unit the
// file holds whole, as a local disk file only, with one read of its first records, whose header the
// library checks: on success the open descriptor and the pixels' offset are in *src. False, with
// nothing open, for any other image or any failure; the library's own open then decides.
bool open_plain(const char *name, const QMV_Constants *c, long w, long h, long npix, RawSource *src)
{
    Descriptor d;
    d.fd = ::open(tessel_local_name(name), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (d.fd < 0 || ::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::unique_ptr<char[]> head;
    fitsfile *raw = nullptr;
    if (!tessel_open_header_records(d.fd, static_cast<long long>(st.st_size), head, &raw)) return false;
    int fstat = 0;
    std::unique_ptr<fitsfile, FitsCloser> f(raw);
    if (!window_only(f.get(), c, w, h, npix, &fstat)) return false;
    const LONGLONG data = raw_data_start(f.get(), nullptr, false);
    if (data < 0) return false;
    if (!data_unit_whole(data, npix, static_cast<LONGLONG>(st.st_size))) return false;
    src->fd = d.fd;
    src->data = data;
    d.fd = -1;
    return true;
}

// The window's rows as they lie in the file, in file byte order, from the open descriptor `fd`,
// read whole into raw->room (which the caller gives). False when the file cannot be read.
bool take_raw_window(int fd, LONGLONG data, const QMV_Constants *c, long w, RawWindow *raw)
{
    const LONGLONG first = data + 2 * (static_cast<LONGLONG>(c->yimg_s) * w + c->ximg_s);
    const LONGLONG last = data + 2 * (static_cast<LONGLONG>(c->yimg_e) * w + c->ximg_e + 1);
    if (!pread_whole(fd, raw->room, static_cast<size_t>(last - first), static_cast<off_t>(first))) return false;
    raw->pix = reinterpret_cast<const unsigned short *>(raw->room);
    return true;
}

// The same from the file named `path` (the library's name of an open local image). The descriptor
// is left in map->src when it asks to keep it.
bool take_raw_window(const char *path, LONGLONG data, const QMV_Constants *c, long w, RawWindow *raw)
{
    Descriptor d;
    d.fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (d.fd < 0) return false;
    if (!take_raw_window(d.fd, data, c, w, raw)) return false;
    if (raw->src && raw->src->keep) {
        raw->src->fd = d.fd;
        raw->src->data = data;
        d.fd = -1;
    }
    return true;
}

// The window's rows in runs of whole rows, so each run is one large read: as the file holds them
// (data >= 0, the file offset of the pixels), swapped while the run is in cache, or through the
// library's conversion. Full-width windows are read into place. False when a read fails.
bool read_window_rows(fitsfile *f, LONGLONG data, const QMV_Constants *c, long w, short *window, Status *status,
                      int *fstat)
{
    const long ww = c->ximg_e - c->ximg_s + 1;
    const long wh = c->yimg_e - c->yimg_s + 1;
    const long run_rows = std::max(1L, std::min(wh, kRunPixels / w));
    const bool raw = data >= 0, in_place = raw && ww == w;
    std::vector<short> run;
    if (!in_place) {
        try {
            run.resize(static_cast<size_t>(run_rows * w));
        } catch (const std::bad_alloc &) {
            std::printf("Error in allocating memory for input Images \n");
            status->I_status = 0x110071;
            return true;
        }
    }
    short nulval = 0;  // 0: no null-value replacement
    int anynul = 0;
    for (long y = 0; y < wh && *fstat == 0; y += run_rows) {
        const long rows = std::min(run_rows, wh - y);
        const LONGLONG first = static_cast<LONGLONG>(c->yimg_s + y) * w + c->ximg_s;
        const LONGLONG nelem = static_cast<LONGLONG>(rows - 1) * w + ww;
        short *dst = window + y * ww;
        short *buf = in_place ? dst : run.data();
        if (raw && !read_bytes(f, data + 2 * first, 2 * nelem, buf)) return false;
        if (!raw && fits_read_img(f, TSHORT, first + 1, nelem, &nulval, buf, &anynul, fstat) != 0) return false;
        if (in_place)
            from_big_endian(dst, dst, static_cast<size_t>(nelem));
        else
            for (long r = 0; r < rows; ++r) {
                if (raw)
                    from_big_endian(dst + r * ww, buf + r * w, static_cast<size_t>(ww));
                else
                    std::memcpy(dst + r * ww, buf + r * w, static_cast<size_t>(ww) * sizeof(short));
            }
    }
    return *fstat == 0;
}

}  // namespace

bool tessel_flagstack_read_rows(const RawSource &src, long w, int iy1, int iy2, int ix1, int ix2, short *room)
{
    const LONGLONG first = src.data + 2 * (static_cast<LONGLONG>(iy1) * w + ix1);
    const LONGLONG last = src.data + 2 * (static_cast<LONGLONG>(iy2) * w + ix2 + 1);
    return src.fd >= 0 && pread_whole(src.fd, room, static_cast<size_t>(last - first), static_cast<off_t>(first));
}

void RawSource::close()
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void tessel_flagstack_read_data(short **window, QMV_Fits *fits, QMV_Constants *c, Status *status, long npix,
                                int image, RawWindow *map)
{
    if (status->I_status != 0) return;
    if (status->I_Verbose != 0)
        std::printf("read_data: Reading input data from FITS file %s\n", fits->CP_Fname_FITS_In);
    const long w = c->Img_Xsize[image], h = c->Img_Ysize[image];
    short nulval = 0;  // 0: no null-value replacement
    int anynul = 0, fstat = 0;

    // A file kept open was checked when first read, and its windows lie inside the image.
    if (map != nullptr && map->src != nullptr &&
        (map->src->fd >= 0 ||
         ((map->defer || map->src->keep) && open_plain(fits->CP_Fname_FITS_In, c, w, h, npix, map->src)))) {
        if (map->defer) {
            map->deferred = true;
            return;
        }
        if (map->room && !take_raw_window(map->src->fd, map->src->data, c, w, map)) status->I_status = 0x140012;
        return;
    }

    fitsfile *raw = nullptr;
    tessel_open_local(&raw, fits->CP_Fname_FITS_In, &fstat);
    std::unique_ptr<fitsfile, FitsCloser> f(fstat == 0 ? raw : nullptr);
    if (fstat == 0 && window_only(f.get(), c, w, h, npix, &fstat)) {
        // The whole image must be readable even though only the window is copied: reading its
        // last pixel fails exactly when the data unit is cut short. Where the file's size shows the
        // pixels' records whole, that read cannot fail.
        char path[FLEN_FILENAME] = "";
        LONGLONG data = raw_data_start(f.get(), path);
        // A window the library must convert is copied by a call without `map`, which checks it then.
        if (map != nullptr && data < 0) return;
        if (data < 0 || !data_unit_whole(data, npix, f->Fptr->logfilesize)) {
            short last = 0;
            fits_read_img(f.get(), TSHORT, npix, 1, &nulval, &last, &anynul, &fstat);
            if (fstat != 0) data = -1;
        }
        if (map != nullptr) {
            // Only a file whose pages are the pixels is taken as it lies; otherwise nothing is
            // read here. A window that cannot be read has failed.
            if (fstat == 0 && data >= 0 && map->defer && map->src) {
                map->src->fd = ::open(path, O_RDONLY | O_CLOEXEC);
                map->src->data = data;
                map->deferred = map->src->fd >= 0;
                if (!map->deferred) fstat = READ_ERROR;
            } else if (fstat == 0 && data >= 0 && map->room && !take_raw_window(path, data, c, w, map)) {
                fstat = READ_ERROR;
            }
            if (fstat != 0) status->I_status = 0x140012;
            return;
        }
        bool read = read_window_rows(f.get(), data, c, w, *window, status, &fstat);
        if (status->I_status != 0) return;
        if (!read && fstat == 0) fstat = READ_ERROR;
    } else if (fstat == 0 && map != nullptr) {
        return;
    } else if (fstat == 0) {
        std::vector<short> all;
        try {
            all.assign(static_cast<size_t>(npix > 0 ? npix : 0), 0);
        } catch (const std::bad_alloc &) {
            std::printf("Error in allocating memory for input Images \n");
            status->I_status = 0x110071;
            return;
        }
        fits_read_img(f.get(), TSHORT, 1, npix, &nulval, all.data(), &anynul, &fstat);
        size_t m = 0;
        for (long row = 0; row < h; ++row) {
            if (row < c->yimg_s || row > c->yimg_e) continue;
            for (long col = c->ximg_s; col <= c->ximg_e; ++col) {
                if (col < 0 || col >= w || row * w + col >= npix) continue;
                (*window)[m++] = all[static_cast<size_t>(row * w + col)];
            }
        }
    }
    if (f) {
        fits_close_file(f.release(), &fstat);
    }
    if (fstat != 0) status->I_status = 0x140012;
}
