// Writes the multi-plane and single-plane images of one tile.
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "tessel_flagstack.h"

namespace {

// Closes with a status of its own, so a close error is dropped and an earlier error code in the
// caller stays as it was. That suits the template, which is only read here; the output file goes
// through put_pixels, where a failed close counts.
struct FitsCloser {
    void operator()(fitsfile *f) const
    {
        int s = 0;
        fits_close_file(f, &s);
    }
};
using FitsPtr = std::unique_ptr<fitsfile, FitsCloser>;

const char kVersionComment[] = "TESSEL_FLAGSTACK Module Version %2.1f image created";

// What every tile image shares: its tile, its sky frame and its creation time.
struct TileFrame {
    int tile;
    long width, height;
    double crpix1, crpix2;
    // Borrowed from the caller of tessel_flagstack_output, so it is not freed here and must
    // outlive the frame.
    const WorldCoor *wcs;
    char when[32];  // 24-character local time text, without its line feed
};

// Opens the template and creates `name`; false (status 0x1F0011) when either fails. A tile
// image whose writing fails later is deleted.
bool open_pair(const QMV_Fits *fits, const char *name, FitsPtr &templ, TesselOutputPtr &out, Status *status)
{
    int fstat = 0;
    fitsfile *t = nullptr, *o = nullptr;
    tessel_open_local(&t, fits->CP_Fname_FITS_In, &fstat);
    // Ownership moves to the caller's pointer as soon as the open succeeds, so the template is
    // still closed if creating the output fails.
    if (fstat == 0) templ.reset(t);
    TesselMadeFile made;
    tessel_create_local(&o, name, &made, &fstat);
    // The deleter carries the record of the created file. From here until put_pixels releases the
    // handle, an early return in the caller destroys `out` and so discards the unfinished image.
    if (fstat == 0) out = TesselOutputPtr(o, TesselDiscard{made});
    if (fstat != 0) {
        status->I_status = 0x1F0011;
        return false;
    }
    return true;
}

bool copy_header(fitsfile *templ, fitsfile *out, QMV_Fits *fits, QMV_Constants *c, Status *status)
{
    // Whatever code the copy reports is replaced by 0x1F0015, the one code callers see for a
    // failed header copy.
    tessel_flagstack_copy_hdr(templ, out, fits, c, status);
    if (status->I_status != 0) {
        status->I_status = 0x1F0015;
        return false;
    }
    return true;
}

void put_comment(fitsfile *out, const char *text, int *fstat) { fits_write_comment(out, text, fstat); }

// Rewrites the card if the key exists and appends it otherwise, so it works on copied and new
// keywords alike. Taking `v` as a long keeps the argument in step with TLONG when callers pass an
// int.
void update_int(fitsfile *out, const char *key, long v, const char *comment, int *fstat)
{
    fits_update_key(out, TLONG, key, &v, comment, fstat);
}

void update_real(fitsfile *out, const char *key, double v, const char *comment, int *fstat)
{
    fits_update_key(out, TDOUBLE, key, &v, comment, fstat);
}

// A single-plane tile is a 2-D image whatever the template's shape: NAXIS 2 and no NAXIS3
// (the copy takes NAXIS and NAXIS3 from a cube template as they stand). A 2-D template's
// cards stay as copied.
void make_2d(fitsfile *out, int *fstat)
{
    // Probing uses a separate status, so a missing card does not stop the later writes that share
    // `fstat`.
    int tstat = 0;
    long naxis = 0;
    fits_read_key(out, TLONG, "NAXIS", &naxis, nullptr, &tstat);
    if (tstat == 0 && naxis == 2) return;
    // The comment "&" tells CFITSIO to keep the comment already on the card.
    update_int(out, "NAXIS", 2, "&", fstat);
    tstat = 0;
    fits_delete_key(out, "NAXIS3", &tstat);
    // A missing NAXIS3 is the wanted result, not an error. Other failures are passed on, but only
    // if no earlier one is recorded, so the first cause survives.
    if (tstat != 0 && tstat != KEY_NO_EXIST && *fstat == 0) *fstat = tstat;
}

// The version and time COMMENT cards.
void put_stamp(fitsfile *out, const TileFrame &tf, int *fstat)
{
    char text[FLEN_COMMENT];
    std::snprintf(text, sizeof text, kVersionComment, TESSEL_FLAGSTACK_VERSION);
    put_comment(out, text, fstat);
    put_comment(out, tf.when, fstat);
}

// The tile's own keywords shared by both images: offsets, sky frame, scales and the bit pattern.
// A call made after a failed one does nothing, so one test at the end catches any failed write.
bool put_frame(fitsfile *out, const TileFrame &tf, const QMV_Constants *c, Status *status, int *fstat)
{
    const WorldCoor *wcs = tf.wcs;
    long offx = c->Tile_Xoff[tf.tile], offy = c->Tile_Yoff[tf.tile];
    // fits_write_key appends a card without looking for an existing one, unlike the update calls
    // below.
    fits_write_key(out, TLONG, "OFFSET_X", &offx, "Offset relative to FIF", fstat);
    fits_write_key(out, TLONG, "OFFSET_Y", &offy, "Offset relative to FIF", fstat);
    update_real(out, "CRVAL1", wcs->xref, "[deg] RA at CRPIX1,CRPIX2", fstat);
    update_real(out, "CRVAL2", wcs->yref, "[deg] DEC at CRPIX1,CRPIX2", fstat);
    char t1[FLEN_VALUE], t2[FLEN_VALUE];
    // CFITSIO takes the value through a non-const pointer and `wcs` is const, so the types are
    // passed as bounded local copies.
    std::snprintf(t1, sizeof t1, "%s", wcs->ctype[0]);
    std::snprintf(t2, sizeof t2, "%s", wcs->ctype[1]);
    fits_update_key(out, TSTRING, "CTYPE1", t1, "RA projection type", fstat);
    fits_update_key(out, TSTRING, "CTYPE2", t2, "DEC projection type", fstat);
    char text[FLEN_COMMENT];
    // The scales and rotation go out as COMMENT text, so a reader looking up CDELT1 as a keyword
    // will not find these values. The numeric forms are PXSCAL1, PXSCAL2 and PA below.
    std::snprintf(text, sizeof text, "CDELT1 = %f /[deg/pix] Scale for axis 1", wcs->xinc);
    put_comment(out, text, fstat);
    std::snprintf(text, sizeof text, "CDELT2 = %f /[deg/pix] Scale for axis 2", wcs->yinc);
    put_comment(out, text, fstat);
    std::snprintf(text, sizeof text, "CROTA2 = %f /[deg] Orientation of axis 2 (W of N, +=CW)", wcs->rot);
    put_comment(out, text, fstat);
    update_real(out, "CRPIX1", tf.crpix1, "Reference pixel along axis 1", fstat);
    update_real(out, "CRPIX2", tf.crpix2, "Reference pixel along axis 2", fstat);
    // Degrees become arcseconds: an xinc of -0.0005 gives PXSCAL1 = -1.8, sign kept.
    update_real(out, "PXSCAL1", 3600.0 * wcs->xinc, "[arcsec/pix] Scale for axis 1 at CRPIX1, CRPIX2", fstat);
    update_real(out, "PXSCAL2", 3600.0 * wcs->yinc, "[arcsec/pix] Scale for axis 2 at CRPIX1, CRPIX2", fstat);
    // The sign flips because the rotation is counted west of north and PA east of north: a rot of
    // 30 gives PA = -30.
    update_real(out, "PA", -wcs->rot, "[deg] Position angle of axis 2 (E of N)", fstat);
    short ubp = c->UBP;
    fits_update_key(out, TSHORT, "USEBIT", &ubp, "Use_Bit_Pattern - bits used in coaddition", fstat);
    if (*fstat == 0) return true;
    status->I_status = 0x1F0007;
    return false;
}

// Writes the pixels, then flushes and closes the file; a failure anywhere loses pixels
// (0x1F001E) and the file is deleted.
bool put_pixels(TesselOutputPtr &out, int datatype, void *data, long n, Status *status)
{
    int fstat = 0;
    // The 1 is the first pixel, as CFITSIO counts from one. With no pixels the write is skipped
    // and `data` may be null.
    if (n > 0) fits_write_img(out.get(), datatype, 1, n, data, &fstat);
    fits_flush_file(out.get(), &fstat);
    if (fstat == 0) {
        // The record is taken out before release(), because afterwards `out` is empty and its
        // deleter no longer runs. A failed close must therefore remove the file by hand. If the
        // write or flush failed, `out` still owns the file and the caller's return discards it.
        const TesselMadeFile made = std::move(out.get_deleter().made);
        fits_close_file(out.release(), &fstat);
        if (fstat != 0) tessel_remove_made(made);
    }
    if (fstat != 0) {
        std::printf("Error in writing out the output data: Fits status code = %d\n", fstat);
        status->I_status = 0x1F001E;
        return false;
    }
    return true;
}

void write_multi_plane(QMV_Fits *fits, QMV_Constants *c, Status *status, const TileFrame &tf,
                       unsigned char **planes)
{
    const bool verbose = status->I_Verbose != 0;
    if (verbose) {
        std::printf("in file[%s]\n", fits->CP_Fname_FITS_In);
        std::printf("outfile[%s]\n", fits->CP_Fname_FITS_Out);
    }
    FitsPtr templ;
    TesselOutputPtr out;
    if (!open_pair(fits, fits->CP_Fname_FITS_Out, templ, out, status)) return;
    if (!copy_header(templ.get(), out.get(), fits, c, status)) return;

    const size_t plane_size = static_cast<size_t>(tf.width) * static_cast<size_t>(tf.height);
    const size_t n = plane_size * static_cast<size_t>(c->n_planes);
    // Planes held in one block are written as they are; otherwise they are gathered first.
    bool contiguous = true;
    // For 100 x 50 planes, plane 2 must start 10000 bytes after planes[0]. With one plane or none
    // the loop does not run and the flag stays true.
    for (int p = 1; p < c->n_planes; ++p) contiguous = contiguous && planes[p] == planes[0] + p * plane_size;
    std::vector<unsigned char> gathered;
    unsigned char *data = c->n_planes > 0 ? planes[0] : nullptr;
    if (!contiguous) {
        try {
            // `gathered` has function scope because `data` points into it until put_pixels has
            // finished.
            gathered.resize(n);
        } catch (const std::bad_alloc &) {
            std::printf("Error in allocating memory for 8 bits output  \n");
            status->I_status = 0x1F0071;
            return;
        }
        for (int p = 0; p < c->n_planes; ++p)
            std::memcpy(gathered.data() + p * plane_size, planes[p], plane_size);
        data = gathered.data();
    }

    int fstat = 0;
    fitsfile *o = out.get();
    update_int(o, "BITPIX", 8, "Bits per pixel- one byte", &fstat);
    {
        int tstat = 0;
        long naxis = 0, naxis2 = 0;
        fits_read_key(o, TLONG, "NAXIS", &naxis, nullptr, &tstat);
        if (tstat == 0 && naxis == 2) {
            // The value is not used: reading NAXIS2 places the header position just after that
            // card, and the insert puts NAXIS3 there. FITS needs the NAXISn cards in sequence, so
            // an appended card would not do. The inserted 1 is replaced by the plane count below.
            fits_read_key(o, TLONG, "NAXIS2", &naxis2, nullptr, &tstat);
            fits_insert_key_lng(o, "NAXIS3", 1, "STANDARD FITS FORMAT", &fstat);
        }
    }
    put_stamp(o, tf, &fstat);
    update_int(o, "NAXIS", 3, "STANDARD FITS FORMAT", &fstat);
    if (fstat != 0) {
        status->I_status = 0x1F0007;
        return;
    }
    update_int(o, "NAXIS1", tf.width, "", &fstat);
    update_int(o, "NAXIS2", tf.height, "", &fstat);
    update_int(o, "NAXIS3", c->n_planes, "", &fstat);
    if (fstat != 0) {
        status->I_status = 0x1F0007;
        return;
    }
    if (!put_frame(o, tf, c, status, &fstat)) return;
    for (int p = 1; p <= c->n_planes; ++p) {
        char key[FLEN_KEYWORD], comment[FLEN_COMMENT];
        // Keywords count from 1 and the array from 0: if planes[0] is 4, the card is PLN1BIT = 4.
        std::snprintf(key, sizeof key, "PLN%dBIT", p);
        std::snprintf(comment, sizeof comment, "bit number stored in plane %d", p);
        update_int(o, key, c->planes[p - 1], comment, &fstat);
    }
    if (fstat != 0) {
        status->I_status = 0x1F0007;
        return;
    }
    if (!put_pixels(out, TBYTE, data, static_cast<long>(n), status)) return;
}

void write_single_plane(QMV_Fits *fits, QMV_Constants *c, Status *status, const TileFrame &tf, short *sp_image)
{
    const bool verbose = status->I_Verbose != 0;
    if (verbose) {
        std::printf("in file[%s]\n", fits->CP_Fname_FITS_In);
        std::printf("outfile[%s]\n", fits->CP_Fname_SP_FITS_Out);
    }
    FitsPtr templ;
    TesselOutputPtr out;
    if (!open_pair(fits, fits->CP_Fname_SP_FITS_Out, templ, out, status)) return;
    if (!copy_header(templ.get(), out.get(), fits, c, status)) return;
    int fstat = 0;
    fitsfile *o = out.get();
    // The header must describe the array before put_pixels writes it: 16 bits here to match the
    // TSHORT data, and two axes from make_2d and the sizes below.
    update_int(o, "BITPIX", 16, "Bits per pixel- short", &fstat);
    make_2d(o, &fstat);
    put_stamp(o, tf, &fstat);
    update_int(o, "NAXIS1", tf.width, "", &fstat);
    update_int(o, "NAXIS2", tf.height, "", &fstat);
    if (fstat != 0) {
        status->I_status = 0x1F0007;
        return;
    }
    if (!put_frame(o, tf, c, status, &fstat)) return;
    // `sp_image` must hold width x height shorts, 5000 for a 100 x 50 tile.
    if (!put_pixels(out, TSHORT, sp_image, tf.width * tf.height, status)) return;
    if (verbose) std::printf("tessel_flagstack_output: Results written to file(s).\n");
}

}  // namespace

// Builds one frame for both images, so they carry the same time text and sky position. `tile` must
// be a valid index into the tile size and offset arrays. Results are reported through `status`
// alone, and a status already set on entry means nothing is written.
void tessel_flagstack_output(QMV_Fits *fits, QMV_Constants *c, Status *status, WorldCoor *wcs, int tile,
                             unsigned char **planes, short *sp_image)
{
    if (status->I_status != 0) return;
    TileFrame tf{};
    tf.tile = tile;
    tf.width = c->Tile_Xsize[tile];
    tf.height = c->Tile_Ysize[tile];
    // Moves the reference pixel into the tile's own coordinates: 2048.5 with an offset of 1000
    // becomes 1048.5. It can fall outside the tile, even below zero.
    tf.crpix1 = wcs->xrefpix - c->Tile_Xoff[tile];
    tf.crpix2 = wcs->yrefpix - c->Tile_Yoff[tile];
    tf.wcs = wcs;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    asctime_r(&local, text);
    // asctime_r ends its text with a line feed, which is not allowed in a FITS header card; the
    // precision of 24 cuts it off.
    std::snprintf(tf.when, sizeof tf.when, "%.24s", text);

    if (c->MP != 0) write_multi_plane(fits, c, status, tf, planes);
    // A failed multi-plane image stops the single-plane one. In the other direction, a finished
    // multi-plane file stays if the single-plane image then fails.
    if (status->I_status != 0) return;
    if (c->SP == 1) write_single_plane(fits, c, status, tf, sp_image);
}
