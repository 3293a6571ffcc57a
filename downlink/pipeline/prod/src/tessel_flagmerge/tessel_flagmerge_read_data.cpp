#include "tessel_flagmerge.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fitsio.h>

#include "tessel_files.h"

namespace {

constexpr int READ_BAD_HEADER = 0x140016;
constexpr int READ_SCALED = 0x140015;
constexpr int READ_BAD_BITPIX = 0x14001B;
constexpr int READ_NO_MEMORY = 0x140071;
constexpr int READ_FAILED = 0x140012;

// Whether CFITSIO scales the pixels of the open image, by the BSCALE and BZERO it took from
// the header (a card given twice counts as CFITSIO counts it: the last one).
bool scaled(fitsfile *image, double *bscale, double *bzero)
{
    const tcolumn *pixels = tessel_image_column(image);
    if (pixels == nullptr) return false;
    *bscale = pixels->tscale;
    *bzero = pixels->tzero;
    return *bscale != 1.0 || *bzero != 0.0;
}

}  // namespace

void tessel_flagmerge_read_data(unsigned char **bytes, short **shorts, QMV_Fits *fits, Status *status)
{
    if (status->I_status != 0) return;
    const char *name = fits->CP_Fname_FITS_In;
    if (status->I_Verbose) std::printf("read_data: Reading input data from FITS file %s\n", name);

    int st = 0;
    fitsfile *image = nullptr;
    int bitpix = 0;
    tessel_open_local(&image, name, &st);
    if (st == 0) fits_read_key(image, TINT, "BITPIX", &bitpix, nullptr, &st);
    // Closes the image on every path; a failed close counts only after a good read.
    auto close_image = [&image]() {
        int cst = 0;
        if (image) fits_close_file(image, &cst);
        image = nullptr;
        return cst;
    };
    if (st != 0) {
        close_image();
        status->I_status = READ_BAD_HEADER;
        return;
    }
    if (bitpix != BYTE_IMG && bitpix != SHORT_IMG) {
        close_image();
        status->I_status = READ_BAD_BITPIX;
        return;
    }
    // The full frame takes the last tile's header, so CFITSIO would scale every value written
    // with it, as it scales every value read; tessel_flagstack writes its tiles unscaled.
    double bscale = 1.0, bzero = 0.0;
    if (scaled(image, &bscale, &bzero)) {
        close_image();
        std::printf("read_data: Error: image [%s] is scaled (BSCALE = %.17g, BZERO = %.17g); tile images hold "
                    "their values unscaled\n",
                    name, bscale, bzero);
        status->I_status = READ_SCALED;
        return;
    }
    long naxes[3] = {0, 0, 1};
    int nfound = 0;
    fits_read_keys_lng(image, const_cast<char *>("NAXIS"), 1, 3, naxes, &nfound, &st);
    if (st != 0 || nfound < 2 || naxes[0] < 0 || naxes[1] < 0 || naxes[2] < 0 || naxes[0] > INT_MAX ||
        naxes[1] > INT_MAX || naxes[2] > INT_MAX) {
        close_image();
        status->I_status = READ_BAD_HEADER;
        return;
    }
    if (nfound < 3) naxes[2] = 1;
    fits->I_NX = static_cast<int>(naxes[0]);
    fits->I_NY = static_cast<int>(naxes[1]);
    fits->I_NZ = static_cast<int>(naxes[2]);
    fits->I_Bitpix = bitpix;

    // Each factor is below 2^31, so the pixel count of a plane fits; all planes may not.
    const size_t plane = static_cast<size_t>(naxes[0]) * static_cast<size_t>(naxes[1]);
    const size_t nz = static_cast<size_t>(naxes[2]);
    const bool fits_memory = nz == 0 || plane <= SIZE_MAX / sizeof(short) / nz;
    const size_t all = fits_memory ? plane * nz : 0;
    void *buffer = fits_memory ? std::calloc(all > 0 ? all : 1, bitpix == BYTE_IMG ? 1 : sizeof(short)) : nullptr;
    if (!buffer) {
        close_image();
        std::printf("Error in allocating memory for image %s read\n", name);
        status->I_status = READ_NO_MEMORY;
        return;
    }
    // No null-value substitution: every stored value is pasted as it is.
    int anynul = 0;
    if (bitpix == BYTE_IMG) {
        if (all > 0) fits_read_img(image, TBYTE, 1, static_cast<LONGLONG>(all), nullptr, buffer, &anynul, &st);
    } else if (plane > 0) {
        fits_read_img(image, TSHORT, 1, static_cast<LONGLONG>(plane), nullptr, buffer, &anynul, &st);
    }
    const int cst = close_image();
    if (st != 0 || cst != 0) {
        std::free(buffer);
        status->I_status = READ_FAILED;
        return;
    }
    if (bitpix == BYTE_IMG)
        *bytes = static_cast<unsigned char *>(buffer);
    else
        *shorts = static_cast<short *>(buffer);
}
