/*
 * Writes the merged full-frame image in two stages: a name check meant to run before a tile is
 * read, and the output step proper. The output step copies the header of a template tile,
 * overwrites its size and sky keywords with the FIF's values, then writes the pixels. Header edits
 * have to be finished first because CFITSIO lays out the data from them. Failures are reported
 * only through the status word, and the output step does nothing if that word is already set.
 */
#include "tessel_flagmerge.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fitsio.h>
#include <memory>
#include <string>
#include <vector>

#include "tessel_files.h"

namespace {

// The upper 16 bits are the function code and the lower 16 the message code: 0x1F0007 is 0x1F <<
// 16 | 0x07.
constexpr int OUTPUT_BAD_KEYWORD = 0x1F0007;
constexpr int OUTPUT_OPEN_FAILED = 0x1F0011;
constexpr int OUTPUT_HEADER_COPY = 0x1F0015;
constexpr int OUTPUT_WRITE_FAILED = 0x1F001E;
constexpr int OUTPUT_NO_MEMORY = 0x1F0071;
constexpr int OUTPUT_REFUSED = 0x110019;  // found by the combination step, before it reads a tile

struct FitsClose {
    void operator()(fitsfile *f) const
    {
        // Starts from zero so the close is attempted whatever happened before; its result is
        // dropped, as the template is only read.
        int st = 0;
        fits_close_file(f, &st);
    }
};
using FitsOwner = std::unique_ptr<fitsfile, FitsClose>;

// Deletes a keyword of the new header; its absence is no error.
void delete_optional(fitsfile *out, const char *key, int *st)
{
    // An earlier failure has to survive: without this return, a KEY_NO_EXIST left by a previous
    // call would be cleared below as if this key were merely absent.
    if (*st != 0) return;
    fits_delete_key(out, key, st);
    if (*st == KEY_NO_EXIST) {
        *st = 0;
        // CFITSIO also keeps a message stack, which would otherwise still hold the text of the
        // forgiven error.
        fits_clear_errmsg();
    }
}

// Taking the value as a long makes its address match TLONG; the address of an int such as I_Bitpix
// would be read at the wrong width.
void update_long(fitsfile *out, const char *key, long value, const char *comment, int *st)
{
    fits_update_key(out, TLONG, key, &value, comment, st);
}

void update_double(fitsfile *out, const char *key, double value, const char *comment, int *st)
{
    fits_update_key(out, TDOUBLE, key, &value, comment, st);
}

}  // namespace

bool tessel_flagmerge_check_output(const QMV_Fnames *fnames, const QMV_File_Lists *lists, Status *status)
{
    const std::vector<std::string> inputs = tessel_run_inputs(fnames->CP_Fname_Namelist, fnames->CP_Fname_FIF_In,
                                                              fnames->CP_Fname_Geom_In, lists->Images,
                                                              lists->Num_Images);
    // The image is created behind a "!": an existing regular file of that name is replaced.
    const std::string out = "!" + std::string(fnames->CP_Fnames_Out);
    return tessel_check_outputs(inputs, {}, {tessel_fits_disk_name(out.c_str())}, OUTPUT_REFUSED,
                                &status->I_status);
}

// I_Bitpix, I_NZ and the template name must describe the same tile, since the copied header and
// the pixels have to agree. `wcs` must not be null. Only the buffer chosen by I_Bitpix is touched,
// so the other may be null.
void tessel_flagmerge_output(QMV_Fits *fits, QMV_Constants * /*constants*/, Status *status, WorldCoor *wcs,
                             const unsigned char *const *planes, const short *shorts)
{
    if (status->I_status != 0) return;

    std::time_t now = std::time(nullptr);
    std::tm local{};
    char created[64] = "";
    // If the local time cannot be had, the text stays empty and an empty comment is written
    // instead.
    if (localtime_r(&now, &local)) std::strftime(created, sizeof created, "%a %b %e %H:%M:%S %Y", &local);

    const char *template_name = fits->CP_Fname_FITS_In;
    const char *out_name = fits->CP_Fname_FITS_Out;
    if (status->I_Verbose) {
        std::printf("in file[%s]\n", template_name);
        std::printf("outfile[%s]\n", out_name);
    }

    int st = 0;
    fitsfile *raw = nullptr;
    // Opened before the output is created, so a template that cannot be opened fails while an
    // existing image of the output name is still untouched.
    tessel_open_local(&raw, template_name, &st);
    if (st != 0) {
        std::printf("Output: Error in opening input image [%s]\n", template_name);
        status->I_status = OUTPUT_OPEN_FAILED;
        return;
    }
    FitsOwner templ(raw);
    raw = nullptr;
    // A failed run leaves no full-frame image behind.
    TesselMadeFile made;
    tessel_create_local(&raw, out_name, &made, &st);
    if (st != 0) {
        std::printf("Output: Error in creating output image [%s]\n", out_name);
        status->I_status = OUTPUT_OPEN_FAILED;
        return;
    }
    // From here on each early return discards the new file through this owner.
    TesselOutputPtr out(raw, TesselDiscard{made});

    fits_copy_header(templ.get(), out.get(), &st);
    if (st != 0) {
        status->I_status = OUTPUT_HEADER_COPY;
        return;
    }

    char version[FLEN_COMMENT];
    std::snprintf(version, sizeof version, "TESSEL_FLAGMERGE Module Version %2.1f image created",
                  TESSEL_FLAGMERGE_VERSION);
    // The copied offsets place a single tile and would be wrong for the full frame.
    delete_optional(out.get(), "OFFSET_X", &st);
    delete_optional(out.get(), "OFFSET_Y", &st);
    fits_write_comment(out.get(), version, &st);
    fits_write_comment(out.get(), created, &st);
    // fits_update_key replaces a card or appends a missing one. A third axis is not updated here:
    // it keeps the length copied from the template.
    update_long(out.get(), "NAXIS1", static_cast<long>(wcs->nxpix), " Axis Length", &st);
    update_long(out.get(), "NAXIS2", static_cast<long>(wcs->nypix), " Axis Length", &st);
    update_long(out.get(), "BITPIX", fits->I_Bitpix, "Bits per pixel- BYTE", &st);
    update_double(out.get(), "CRVAL1", wcs->xref, "[deg] RA at CRPIX1,CRPIX2", &st);
    update_double(out.get(), "CRVAL2", wcs->yref, "[deg] DEC at CRPIX1,CRPIX2", &st);
    fits_update_key(out.get(), TSTRING, "CTYPE1", wcs->ctype[0], "RA projection type", &st);
    fits_update_key(out.get(), TSTRING, "CTYPE2", wcs->ctype[1], "DEC projection type", &st);
    update_double(out.get(), "CROTA2", wcs->rot, "[deg] Orientation of axis 2 (W of N, +=CW)", &st);
    update_double(out.get(), "CDELT1", wcs->xinc, "[deg/pix] Scale for axis 1", &st);
    update_double(out.get(), "CDELT2", wcs->yinc, "[deg/pix] Scale for axis 2", &st);
    update_double(out.get(), "CRPIX1", wcs->xrefpix, "Reference pixel along axis 1", &st);
    update_double(out.get(), "CRPIX2", wcs->yrefpix, "Reference pixel along axis 2", &st);
    // CFITSIO calls do nothing once the status is non-zero, so the first failure among the edits
    // above reaches this single test.
    if (st != 0) {
        status->I_status = OUTPUT_BAD_KEYWORD;
        return;
    }

    // The FIF's axis lengths are ints, so a plane's pixel count fits in 64 bits; times a
    // plane count it may not, and then no buffer could hold it either.
    const long long nx = static_cast<long long>(wcs->nxpix), ny = static_cast<long long>(wcs->nypix);
    const unsigned long long plane =
        nx > 0 && ny > 0 ? static_cast<unsigned long long>(nx) * static_cast<unsigned long long>(ny) : 0;
    const unsigned long long nz = fits->I_NZ > 0 ? static_cast<unsigned long long>(fits->I_NZ) : 0;
    unsigned long long total = 0;
    // On overflow `total` holds the wrapped product, so only `countable` tells whether it may be
    // used as a size.
    const bool countable = !__builtin_mul_overflow(plane, nz, &total);
    std::printf("num pixs %llu\n", total);

    std::unique_ptr<unsigned char, void (*)(void *)> bytes(nullptr, std::free);
    if (fits->I_Bitpix == 8) {
        if (countable && total <= SIZE_MAX)
            bytes.reset(static_cast<unsigned char *>(std::calloc(total > 0 ? static_cast<size_t>(total) : 1, 1)));
        // Null covers both an uncountable size and a failed calloc; an empty image still gets one
        // byte, so it is not mistaken for a failure.
        if (!bytes) {
            std::puts("Error in allocating memory for 8 bits output  ");
            status->I_status = OUTPUT_NO_MEMORY;
            return;
        }
        // Planes go end to end, as FITS stores them: with 4 x 3 pixels and 2 planes, plane 1
        // starts at byte 12 of 24.
        for (unsigned long long p = 0; p < nz; ++p)
            std::memcpy(bytes.get() + p * plane, planes[p], static_cast<size_t>(plane));
        if (total > 0) fits_write_img(out.get(), TBYTE, 1, static_cast<LONGLONG>(total), bytes.get(), &st);
    } else if (plane > 0) {
        // The cast is needed only because the CFITSIO parameter is not const; the pixels are just
        // read. Pixel numbering starts at 1.
        fits_write_img(out.get(), TSHORT, 1, static_cast<LONGLONG>(plane), const_cast<short *>(shorts), &st);
    }
    // Data still buffered are written at the close: a failed close loses them too.
    if (st == 0) {
        // release() gives up ownership so the handle is not closed twice; the owner can then no
        // longer discard the file, so a failed close removes it explicitly.
        fits_close_file(out.release(), &st);
        if (st != 0) tessel_remove_made(made);
    }
    if (st != 0) {
        std::puts("Error in writing output image");
        status->I_status = OUTPUT_WRITE_FAILED;
    }
}
