#include "tessel_flagmerge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int COMBINE_BIT_ERROR = 0x11001B;
constexpr int COMBINE_UNMATCHED_DIMS = 0x11001C;
constexpr int COMBINE_OUT_OF_FIF = 0x11001F;
constexpr int COMBINE_NO_MEMORY = 0x110071;
constexpr int OUTPUT_OPEN_FAILED = 0x1F0011;

struct MemFree {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T, MemFree>;

// Copies a w x h tile plane into a canvas plane nx wide at (xoff, yoff), one row at a time.
template <typename T>
void paste_plane(T *canvas, size_t nx, const T *tile, int w, int h, int xoff, int yoff)
{
    const size_t width = static_cast<size_t>(w);
    for (int y = 0; y < h; ++y)
        std::memcpy(canvas + (static_cast<size_t>(yoff) + static_cast<size_t>(y)) * nx + static_cast<size_t>(xoff),
                    tile + static_cast<size_t>(y) * width, width * sizeof(T));
}

}  // namespace

void tessel_flagmerge_compute_results(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                      QMV_Fits *fits, Status *status, WorldCoor *wcs)
{
    if (status->I_status != 0) return;

    const long long fif_nx = static_cast<long long>(wcs->nxpix);
    const long long fif_ny = static_cast<long long>(wcs->nypix);
    const size_t npix = static_cast<size_t>(fif_nx) * static_cast<size_t>(fif_ny);
    if (status->I_Verbose) std::printf("FIF pixs %f %f\n", wcs->nxpix, wcs->nypix);

    // The canvas takes BITPIX and plane count from the first tile image; its planes
    // lie one after the other, as the full-frame image stores them.
    Buffer<unsigned char> canvas8;
    Buffer<short> canvas16;
    int canvas_bitpix = 0;
    int canvas_planes = 0;

    for (int i = 0; i < lists->Num_Images; ++i) {
        const char *path = lists->Images[i];
        const int xoff = constants->Img_Xoff[i], yoff = constants->Img_Yoff[i];
        const int w = constants->Img_Xsize[i], h = constants->Img_Ysize[i];
        if (status->I_Verbose) std::printf("xoff yoff %d %d size %d %d \n", xoff, yoff, w, h);
        if (xoff < 0 || yoff < 0 || static_cast<long long>(xoff) + w > fif_nx ||
            static_cast<long long>(yoff) + h > fif_ny) {
            std::printf("image [%s] size exceeds the FIF size.\n ", path);
            status->I_status = COMBINE_OUT_OF_FIF;
            return;
        }

        (void)qmv_copy(fits->CP_Fname_FITS_In, path);  // both are QMV_TEXT fields
        unsigned char *raw8 = nullptr;
        short *raw16 = nullptr;
        tessel_flagmerge_read_data(&raw8, &raw16, fits, status);
        Buffer<unsigned char> tile8(raw8);
        Buffer<short> tile16(raw16);
        if (status->I_status != 0) return;

        // One canvas holds one kind of tile: refuse what it cannot take.
        if (canvas_bitpix != 0 && fits->I_Bitpix != canvas_bitpix) {
            std::printf("image [%s] has BITPIX %d, the first tile image %d\n", path, fits->I_Bitpix, canvas_bitpix);
            status->I_status = COMBINE_BIT_ERROR;
            return;
        }
        if (fits->I_Bitpix == 16 && fits->I_NZ != 1) {
            std::printf("image [%s] has %d planes; 16-bit tile images have one\n", path, fits->I_NZ);
            status->I_status = COMBINE_UNMATCHED_DIMS;
            return;
        }
        if (canvas_bitpix != 0 && fits->I_NZ != canvas_planes) {
            std::printf("image [%s] has %d planes, the first tile image %d\n", path, fits->I_NZ, canvas_planes);
            status->I_status = COMBINE_UNMATCHED_DIMS;
            return;
        }
        if (fits->I_NX != w || fits->I_NY != h) {
            std::printf("image [%s] is %d x %d pixels, its geometry says %d x %d\n", path, fits->I_NX, fits->I_NY, w,
                        h);
            status->I_status = COMBINE_UNMATCHED_DIMS;
            return;
        }

        if (fits->I_Bitpix == 16) {
            if (!canvas16) {
                canvas16.reset(static_cast<short *>(std::calloc(npix > 0 ? npix : 1, sizeof(short))));
                if (!canvas16) {
                    std::puts("Error in allocating memory for SP Combined Image");
                    status->I_status = COMBINE_NO_MEMORY;
                    return;
                }
                canvas_bitpix = 16;
                canvas_planes = 1;
            }
            std::printf("fill up combined with image %d\n", i);
            paste_plane(canvas16.get(), static_cast<size_t>(fif_nx), tile16.get(), w, h, xoff, yoff);
            continue;
        }

        if (status->I_Verbose) std::printf("image %s size x = %d y = %d\n", path, fits->I_NX, fits->I_NY);
        const size_t planes = static_cast<size_t>(fits->I_NZ);
        if (!canvas8) {
            const bool fits_memory = planes == 0 || npix <= static_cast<size_t>(-1) / planes;
            const size_t all = fits_memory ? npix * planes : 0;
            if (fits_memory) canvas8.reset(static_cast<unsigned char *>(std::calloc(all > 0 ? all : 1, 1)));
            if (!canvas8) {
                std::puts("Error in allocating memory for Combined Image");
                status->I_status = COMBINE_NO_MEMORY;
                return;
            }
            canvas_bitpix = 8;
            canvas_planes = fits->I_NZ;
        }
        const size_t tile_plane = static_cast<size_t>(w) * static_cast<size_t>(h);
        for (size_t p = 0; p < planes; ++p) {
            unsigned char *canvas_p = canvas8.get() + p * npix;
            const unsigned char *tile_p = tile8.get() + p * tile_plane;
            paste_plane(canvas_p, static_cast<size_t>(fif_nx), tile_p, w, h, xoff, yoff);
            if (!status->I_Verbose) continue;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const long long im = static_cast<long long>(y) * w + x;
                    const long long comb = (static_cast<long long>(yoff) + y) * fif_nx + xoff + x;
                    if (tile_p[im] != 0)
                        std::printf("k i j im_indx comb_indx  %d %d %d %lld %lld %d \n", static_cast<int>(p), x, y,
                                    im, comb, tile_p[im]);
                }
        }
    }

    // The name was limited at configuration so that the "!" still fits.
    if (std::snprintf(fits->CP_Fname_FITS_Out, QMV_TEXT, "!%s", fnames->CP_Fnames_Out) >= QMV_TEXT) {
        std::printf("tessel_flagmerge_compute_results: output name longer than %d characters\n", QMV_OUT_NAME_MAX);
        status->I_status = OUTPUT_OPEN_FAILED;
        return;
    }
    tessel_flagmerge_output(fits, constants, status, wcs, canvas8.get(), canvas16.get());

    for (int i = 0; i < lists->Num_Images; ++i) {
        std::free(lists->Images[i]);
        lists->Images[i] = nullptr;
    }
}
