/*
 * Builds the full-frame image in memory and hands it to the output step. Each tile goes through
 * the same path: its place is checked against the FIF size, its pixels are read, its type, plane
 * count and size are checked, and its rows are copied into the canvas. The first tile decides
 * whether the canvas is 8-bit or 16-bit, and later tiles must agree with it. Failures before the
 * output step return with the status word set and leave the image paths to the exit step.
 */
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
// Carries the output step's function code 0x1F, although it is stored here when the output name
// does not fit.
constexpr int OUTPUT_OPEN_FAILED = 0x1F0011;

// The buffers come from calloc, so they must go back through free and not delete.
struct MemFree {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T, MemFree>;

// A list of byte planes, each allocated zeroed with calloc; frees them all on scope exit.
struct Planes {
    unsigned char **list = nullptr;
    size_t count = 0;
    Planes() = default;
    Planes(const Planes &) = delete;
    Planes &operator=(const Planes &) = delete;
    ~Planes()
    {
        // Entries never allocated are still null from calloc, and free ignores null, so a partly
        // filled list is released correctly.
        for (size_t p = 0; list && p < count; ++p) std::free(list[p]);
        std::free(list);
    }
};

// Allocates `count` zeroed planes of `size` bytes into `planes`; on failure prints the
// message of the allocation that failed, stores 0x110071 and returns false.
bool make_planes(Planes &planes, size_t count, size_t size, Status *status)
{
    // At least one element is requested, so a null result means failure even for a count of 0.
    planes.list = static_cast<unsigned char **>(std::calloc(count > 0 ? count : 1, sizeof(unsigned char *)));
    if (!planes.list) {
        std::puts("Error in allocating memory for Combined Image");
        status->I_status = COMBINE_NO_MEMORY;
        return false;
    }
    // Set before the planes are allocated, so that the destructor also frees those obtained before
    // a failure.
    planes.count = count;
    for (size_t p = 0; p < count; ++p) {
        planes.list[p] = static_cast<unsigned char *>(std::calloc(size > 0 ? size : 1, 1));
        if (!planes.list[p]) {
            std::printf("Error in allocating memory for output Images %d\n", static_cast<int>(p));
            status->I_status = COMBINE_NO_MEMORY;
            return false;
        }
    }
    return true;
}

// Copies a w x h tile plane into a canvas plane nx wide at (xoff, yoff), one row at a time.
template <typename T>
void paste_plane(T *canvas, size_t nx, const T *tile, int w, int h, int xoff, int yoff)
{
    const size_t width = static_cast<size_t>(w);
    // Nothing is checked here; the caller must have made sure that the tile fits. With nx 100,
    // xoff 10 and yoff 5, tile row 2 starts at canvas element (5 + 2) * 100 + 10 = 710. Zeros are
    // copied too, so where tiles overlap the later one wins.
    for (int y = 0; y < h; ++y)
        std::memcpy(canvas + (static_cast<size_t>(yoff) + static_cast<size_t>(y)) * nx + static_cast<size_t>(xoff),
                    tile + static_cast<size_t>(y) * width, width * sizeof(T));
}

}  // namespace

void tessel_flagmerge_compute_results(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                      QMV_Fits *fits, Status *status, WorldCoor *wcs)
{
    if (status->I_status != 0) return;
    if (!tessel_flagmerge_check_output(fnames, lists, status)) return;

    const long long fif_nx = static_cast<long long>(wcs->nxpix);
    const long long fif_ny = static_cast<long long>(wcs->nypix);
    const size_t npix = static_cast<size_t>(fif_nx) * static_cast<size_t>(fif_ny);
    if (status->I_Verbose) std::printf("FIF pixs %f %f\n", wcs->nxpix, wcs->nypix);

    // The canvas takes BITPIX and plane count from the first tile image: one byte
    // plane per tile plane, or one 16-bit plane.
    Planes canvas8;
    Buffer<short> canvas16;
    // 0 means that no tile has been accepted yet, which switches off the comparisons with the
    // first tile.
    int canvas_bitpix = 0;
    int canvas_planes = 0;

    for (int i = 0; i < lists->Num_Images; ++i) {
        const char *path = lists->Images[i];
        const int xoff = constants->Img_Xoff[i], yoff = constants->Img_Yoff[i];
        const int w = constants->Img_Xsize[i], h = constants->Img_Ysize[i];
        if (status->I_Verbose) std::printf("xoff yoff %d %d size %d %d \n", xoff, yoff, w, h);
        // The sums are formed in long long so that they cannot overflow int. In a FIF 1000 pixels
        // wide, offset 900 with width 100 just fits, while width 101 is refused.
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
        // Ownership is taken before the status test, so whatever the read step returned is freed
        // on every way out of this pass.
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
        // The range check and the copying both use the geometry's w and h. This test ties them to
        // the pixels really read; without it a smaller image would be read past its end.
        if (fits->I_NX != w || fits->I_NY != h) {
            std::printf("image [%s] is %d x %d pixels, its geometry says %d x %d\n", path, fits->I_NX, fits->I_NY, w,
                        h);
            status->I_status = COMBINE_UNMATCHED_DIMS;
            return;
        }

        if (fits->I_Bitpix == 16) {
            // Allocated at the first 16-bit tile and zeroed, so pixels that no tile covers stay 0.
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
        const size_t tile_plane = static_cast<size_t>(w) * static_cast<size_t>(h);
        Planes tile_planes;
        if (!make_planes(tile_planes, planes, tile_plane, status)) return;
        // The read step delivers the planes one after the other: for a 4 x 3 tile, plane 2 starts
        // at byte 24.
        for (size_t p = 0; p < planes; ++p) std::memcpy(tile_planes.list[p], tile8.get() + p * tile_plane, tile_plane);
        if (!canvas8.list) {
            // canvas_bitpix and canvas_planes are set only once the canvas exists, and they bind
            // the tiles that follow.
            if (!make_planes(canvas8, planes, npix, status)) return;
            canvas_bitpix = 8;
            canvas_planes = fits->I_NZ;
        }
        for (size_t p = 0; p < planes; ++p) {
            unsigned char *canvas_p = canvas8.list[p];
            const unsigned char *tile_p = tile_planes.list[p];
            paste_plane(canvas_p, static_cast<size_t>(fif_nx), tile_p, w, h, xoff, yoff);
            // The rest of the pass only prints one line per non-zero pixel; the paste is already
            // done.
            if (!status->I_Verbose) continue;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Both indexes count from 0 within one plane. With w 4, fif_nx 100, xoff 10
                    // and yoff 5, pixel x 1, y 2 has im 9 and comb 711.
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
        // snprintf returns the length it needed: 254 characters and the "!" make 255, which still
        // leaves room for the terminator.
        std::printf("tessel_flagmerge_compute_results: output name longer than %d characters\n", QMV_OUT_NAME_MAX);
        status->I_status = OUTPUT_OPEN_FAILED;
        return;
    }
    // CP_Fname_FITS_In still names the last tile read, which serves as the header template. The
    // canvases stay owned here and are freed on return.
    tessel_flagmerge_output(fits, constants, status, wcs, canvas8.list, canvas16.get());

    // Runs whether or not the output step failed. Clearing each pointer keeps the exit step from
    // freeing a path twice; the Images array itself is left to that step.
    for (int i = 0; i < lists->Num_Images; ++i) {
        std::free(lists->Images[i]);
        lists->Images[i] = nullptr;
    }
}
