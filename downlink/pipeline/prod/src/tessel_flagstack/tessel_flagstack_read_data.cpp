// Reads one image's window of the current tile as 16-bit values.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tessel_flagstack.h"

namespace {

constexpr long kRunPixels = 131072;  // 256 KiB of 16-bit pixels per library read

struct FitsCloser {
    void operator()(fitsfile *f) const
    {
        int s = 0;
        fits_close_file(f, &s);
    }
};
using FitsPtr = std::unique_ptr<fitsfile, FitsCloser>;

// Closes a plain descriptor on every way out, unless released.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
};

bool out_of_descriptors(int err) { return err == EMFILE || err == ENFILE; }

// The window lies inside an image of w x h pixels whose npix pixels are all of its first plane.
bool window_inside(const QMV_Constants *c, long w, long h, long npix)
{
    return npix > 0 && npix == w * h && c->ximg_s >= 0 && c->ximg_s <= c->ximg_e && c->ximg_e < w &&
           c->yimg_s >= 0 && c->yimg_s <= c->yimg_e && c->yimg_e < h;
}

// True when only the window need be read: the first plane is the whole image of w x h pixels,
// its values convert to 16 bits without loss, and the window lies inside it. (The library's reads
// fail on a value that does not fit, so a wrong answer costs speed, never a value.)
bool window_only(fitsfile *f, const QMV_Constants *c, long w, long h, long npix, int *fstat)
{
    int equiv = 0, naxis = 0;
    long naxes[3] = {0, 0, 0};
    fits_get_img_equivtype(f, &equiv, fstat);
    fits_get_img_dim(f, &naxis, fstat);
    if (*fstat != 0 || naxis < 2 || naxis > 3) return false;
    fits_get_img_size(f, naxis, naxes, fstat);
    if (*fstat != 0 || (equiv != BYTE_IMG && equiv != SBYTE_IMG && equiv != SHORT_IMG)) return false;
    if (naxes[0] != w || naxes[1] != h) return false;
    return window_inside(c, w, h, npix);
}

// The file offset of the pixels of the open primary image `f` of w x h pixels when the library's
// reading of them would only swap bytes, -1 otherwise. Every fact comes from the description the
// library made of the header when it parsed it, which its image reads go by (they read the
// image as column 2 of a table of GCOUNT rows, PCOUNT parameters before it in each): the axes,
// the storage type, the scaling it applies (BSCALE and BZERO as it took them, whatever cards
// repeat them), where the pixels begin and how large the data unit is. None is read again from
// the cards. Plain means: a primary image of one plane of exactly w x h 16-bit integers, one group
// without parameters, and identity scaling.
LONGLONG plain_data_start(fitsfile *f, long w, long h)
{
    const FITSfile *file = f->Fptr;
    const LONGLONG npix = static_cast<LONGLONG>(w) * h;
    if (f->HDUposition != 0 || file->curhdu != 0 || file->hdutype != IMAGE_HDU || file->compressimg != 0) return -1;
    if (file->datastart < 0) return -1;  // not yet placed
    if (file->imgdim < 2 || file->imgdim > 3 || file->imgnaxis[0] != w || file->imgnaxis[1] != h ||
        (file->imgdim == 3 && file->imgnaxis[2] != 1))
        return -1;
    const tcolumn *image = tessel_image_column(f);
    if (image == nullptr || file->tfield != 2 || file->numrows != 1 || file->rowlength != 2 * npix) return -1;
    const tcolumn &params = file->tableptr[0];
    if (params.trepeat != 0 || image->tdatatype != TSHORT || image->twidth != 2 || image->tbcol != 0 ||
        image->trepeat != npix || image->tscale != 1.0 || image->tzero != 0.0)
        return -1;
    return file->datastart;
}

// True when the library can read the last of npix pixels at `data` in a file of `size` bytes: it
// reads whole records, so the file must hold the whole record of that pixel.
bool data_unit_whole(LONGLONG data, LONGLONG npix, LONGLONG size)
{
    const LONGLONG end = data + 2 * npix;
    return npix > 0 && ((end - 1) / IOBUFLEN + 1) * IOBUFLEN <= size;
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

// Outcome of learning how an image is stored.
enum class Probe { PLAIN, CONVERT, NO_FILES };

// Learns from the library's view of the header of the image `name`, w x h pixels, whether its
// windows may be taken from the file as they lie. PLAIN: *fd is the open file (the caller's),
// src->data and src->size are set. CONVERT: *lib may hold the library's open of the file (the
// caller's), which the window's conversion then uses. Only one descriptor is held at a time.
Probe probe(const std::string &name, long w, long h, RawSource *src, int *fd, fitsfile **lib)
{
    Descriptor d;
    d.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (d.fd < 0) return out_of_descriptors(errno) ? Probe::NO_FILES : Probe::CONVERT;
    struct stat st {};
    if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Probe::CONVERT;
    const LONGLONG size = static_cast<LONGLONG>(st.st_size);
    const LONGLONG npix = static_cast<LONGLONG>(w) * h;
    {
        // Most headers lie in the first records: the library parses them from memory, as its file
        // open would parse them from the file.
        std::unique_ptr<char[]> head;
        fitsfile *raw = nullptr;
        if (tessel_open_header_records(d.fd, static_cast<long long>(size), head, &raw)) {
            FitsPtr f(raw);
            const LONGLONG data = plain_data_start(f.get(), w, h);
            if (data < 0 || !data_unit_whole(data, npix, size)) return Probe::CONVERT;
            src->data = data;
            src->size = size;
            *fd = d.release();
            return Probe::PLAIN;
        }
    }
    // A longer header, or bytes the library does not parse as they lie (a compressed file): its
    // file open decides, and the conversion uses that open.
    ::close(d.release());
    int fstat = 0;
    fitsfile *raw = nullptr;
    tessel_open_local(&raw, name.c_str(), &fstat);
    if (fstat != 0) return Probe::CONVERT;  // the conversion reports it
    FitsPtr f(raw);
    char url[FLEN_FILENAME] = "";
    fits_url_type(f.get(), url, &fstat);
    const LONGLONG data = fstat == 0 && std::strcmp(url, "file://") == 0 ? plain_data_start(f.get(), w, h) : -1;
    if (data >= 0 && data_unit_whole(data, npix, f->Fptr->logfilesize)) {
        d.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (d.fd >= 0 && ::fstat(d.fd, &st) == 0 && static_cast<LONGLONG>(st.st_size) == f->Fptr->logfilesize) {
            src->data = data;
            src->size = static_cast<LONGLONG>(st.st_size);
            *fd = d.release();
            return Probe::PLAIN;
        }
        if (d.fd < 0 && out_of_descriptors(errno)) return Probe::NO_FILES;
    }
    *lib = f.release();
    return Probe::CONVERT;
}

// Opens again an image found plain before; false when it is not the file it was (a new verdict is
// needed) or cannot be opened, *no_files telling a lack of descriptors.
bool reopen_plain(const std::string &name, RawSource *src, bool *no_files)
{
    Descriptor d;
    d.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (d.fd < 0) {
        *no_files = out_of_descriptors(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<LONGLONG>(st.st_size) != src->size)
        return false;
    src->fd = d.release();
    return true;
}

// The window's rows as they lie in the file, in file byte order, read whole into raw->room.
bool take_raw_window(const RawSource &src, const QMV_Constants *c, long w, RawWindow *raw)
{
    if (!tessel_flagstack_read_rows(src, w, c->yimg_s, c->yimg_e, c->ximg_s, c->ximg_e, raw->room)) return false;
    raw->pix = reinterpret_cast<const unsigned short *>(raw->room);
    return true;
}

// Copies the window through the library's own reading, from the open image `f` (the library's
// open of it). As before the speed work: the last pixel of the whole image is read first, since the
// image fails as a whole when its data unit is cut short, then the window's rows in runs of whole
// rows; an image not read window-only is read whole.
void convert_window(fitsfile *f, short *window, QMV_Constants *c, Status *status, long npix, long w, long h,
                    int *fstat)
{
    short nulval = 0;  // 0: no null-value replacement
    int anynul = 0;
    if (window_only(f, c, w, h, npix, fstat)) {
        short last = 0;
        fits_read_img(f, TSHORT, npix, 1, &nulval, &last, &anynul, fstat);
        const long ww = c->ximg_e - c->ximg_s + 1;
        const long wh = c->yimg_e - c->yimg_s + 1;
        const long run_rows = std::max(1L, std::min(wh, kRunPixels / w));
        std::vector<short> run;
        try {
            run.resize(static_cast<size_t>(run_rows * w));
        } catch (const std::bad_alloc &) {
            std::printf("Error in allocating memory for input Images \n");
            status->I_status = 0x110071;
            return;
        }
        for (long y = 0; y < wh && *fstat == 0; y += run_rows) {
            const long rows = std::min(run_rows, wh - y);
            const LONGLONG first = static_cast<LONGLONG>(c->yimg_s + y) * w + c->ximg_s + 1;
            const LONGLONG nelem = static_cast<LONGLONG>(rows - 1) * w + ww;
            fits_read_img(f, TSHORT, first, nelem, &nulval, run.data(), &anynul, fstat);
            for (long r = 0; r < rows && *fstat == 0; ++r)
                std::memcpy(window + (y + r) * ww, run.data() + r * w, static_cast<size_t>(ww) * sizeof(short));
        }
    } else if (*fstat == 0) {
        std::vector<short> all;
        try {
            all.assign(static_cast<size_t>(npix > 0 ? npix : 0), 0);
        } catch (const std::bad_alloc &) {
            std::printf("Error in allocating memory for input Images \n");
            status->I_status = 0x110071;
            return;
        }
        fits_read_img(f, TSHORT, 1, npix, &nulval, all.data(), &anynul, fstat);
        size_t m = 0;
        for (long row = 0; row < h; ++row) {
            if (row < c->yimg_s || row > c->yimg_e) continue;
            for (long col = c->ximg_s; col <= c->ximg_e; ++col) {
                if (col < 0 || col >= w || row * w + col >= npix) continue;
                window[m++] = all[static_cast<size_t>(row * w + col)];
            }
        }
    }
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
    if (lib) {
        int s = 0;
        fits_close_file(lib, &s);
    }
    lib = nullptr;
    lib_bytes = 0;
}

RawWindow::~RawWindow()
{
    if (opened) {
        int s = 0;
        fits_close_file(opened, &s);
    }
}

void tessel_flagstack_read_data(short **window, QMV_Fits *fits, QMV_Constants *c, Status *status, long npix,
                                int image, RawWindow *map)
{
    if (status->I_status != 0) return;
    if (status->I_Verbose != 0 && (map == nullptr || map->convert))
        std::printf("read_data: Reading input data from FITS file %s\n", fits->CP_Fname_FITS_In);
    const long w = c->Img_Xsize[image], h = c->Img_Ysize[image];
    const std::string name = tessel_local_path(fits->CP_Fname_FITS_In);

    if (map != nullptr && !map->convert) {
        RawSource &src = *map->src;
        if (src.lib != nullptr) {
            map->convert = true;
            return;
        }
        if (src.fd < 0) {
            if (src.kind == RawSource::PLAIN && !reopen_plain(name, &src, &map->no_files)) {
                if (map->no_files) return;
                src.kind = RawSource::UNKNOWN;
            }
            // A window outside the image, or an image whose size is not its pixel count, is
            // the conversion's to refuse.
            if (src.kind == RawSource::UNKNOWN && window_inside(c, w, h, npix)) {
                int fd = -1;
                switch (probe(name, w, h, &src, &fd, &map->opened)) {
                case Probe::NO_FILES:
                    map->no_files = true;
                    return;
                case Probe::PLAIN:
                    src.kind = RawSource::PLAIN;
                    src.fd = fd;
                    break;
                case Probe::CONVERT:
                    src.kind = RawSource::CONVERT;
                    break;
                }
            }
            if (src.fd < 0) {
                map->convert = true;
                return;
            }
        }
        // A file kept open was checked when first read, and its windows lie inside the image.
        if (map->defer) {
            map->deferred = true;
            return;
        }
        if (map->room && !take_raw_window(src, c, w, map)) status->I_status = 0x140012;
        if (!src.keep) src.close();
        return;
    }

    int fstat = 0;
    FitsPtr f;
    RawSource *src = map != nullptr ? map->src : nullptr;
    bool kept = false;  // f is src->lib, kept open
    if (src != nullptr && src->lib != nullptr) {
        f.reset(src->lib);
        kept = true;
    } else if (map != nullptr && map->opened != nullptr) {
        f.reset(map->opened);
        map->opened = nullptr;
    } else {
        fitsfile *raw = nullptr;
        tessel_open_local(&raw, name.c_str(), &fstat);
        if (fstat == 0) {
            f.reset(raw);
        } else if (map != nullptr) {
            // The library says only that the file did not open: a plain open tells whether
            // descriptors ran out.
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0 && out_of_descriptors(errno)) {
                map->no_files = true;
                return;
            }
            if (fd >= 0) ::close(fd);
        }
    }
    if (f) {
        convert_window(f.get(), *window, c, status, npix, w, h, &fstat);
        if (kept) {
            // Still src->lib; closed with it, also after a failure.
            f.release();
        } else if (fstat == 0 && status->I_status == 0 && src != nullptr && src->keep) {
            // Kept for the image's later windows when its memory fits the room given: the library's
            // buffers, and the whole file when it was decompressed into memory.
            char url[FLEN_FILENAME] = "";
            int ust = 0;
            fits_url_type(f.get(), url, &ust);
            const bool in_memory = std::strcmp(url, "file://") != 0;
            const long long bytes = static_cast<long long>(NIOBUF) * IOBUFLEN +
                                    (in_memory ? static_cast<long long>(f->Fptr->logfilesize) : 0);
            if (ust == 0 && bytes <= map->lib_room) {
                src->lib = f.release();
                src->lib_bytes = bytes;
            }
        }
        if (status->I_status != 0) return;
        if (f) fits_close_file(f.release(), &fstat);
    }
    if (map != nullptr) map->convert = false;
    if (fstat != 0) status->I_status = 0x140012;
}
