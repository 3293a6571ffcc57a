// Reads one image's window of the current tile as 16-bit values.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "tessel_flagstack.h"

namespace {

constexpr long kRunPixels = 131072;  // 256 KiB of 16-bit pixels per read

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

}  // namespace

void tessel_flagstack_read_data(short **window, QMV_Fits *fits, QMV_Constants *c, Status *status, long npix,
                                int image)
{
    if (status->I_status != 0) return;
    if (status->I_Verbose != 0)
        std::printf("read_data: Reading input data from FITS file %s\n", fits->CP_Fname_FITS_In);
    const long w = c->Img_Xsize[image], h = c->Img_Ysize[image];
    short nulval = 0;  // 0: no null-value replacement
    int anynul = 0, fstat = 0;

    fitsfile *raw = nullptr;
    tessel_open_local(&raw, fits->CP_Fname_FITS_In, &fstat);
    std::unique_ptr<fitsfile, FitsCloser> f(fstat == 0 ? raw : nullptr);
    if (fstat == 0 && window_only(f.get(), c, w, h, npix, &fstat)) {
        // The whole image must be readable even though only the window is copied: reading its
        // last pixel fails exactly when the data unit is cut short.
        short last = 0;
        fits_read_img(f.get(), TSHORT, npix, 1, &nulval, &last, &anynul, &fstat);
        // The window's rows are read in runs of whole rows, so each run is one large read.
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
        for (long y = 0; y < wh && fstat == 0; y += run_rows) {
            const long rows = std::min(run_rows, wh - y);
            const LONGLONG first = static_cast<LONGLONG>(c->yimg_s + y) * w + c->ximg_s + 1;
            const LONGLONG nelem = static_cast<LONGLONG>(rows - 1) * w + ww;
            fits_read_img(f.get(), TSHORT, first, nelem, &nulval, run.data(), &anynul, &fstat);
            for (long r = 0; r < rows; ++r)
                std::memcpy(*window + (y + r) * ww, run.data() + r * w, static_cast<size_t>(ww) * sizeof(short));
        }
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
