#include "tessel_flagstack.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "tessel_common.h"
#include "tessel_geom.h"

void geom_printerr(Status *status, const char *message);

namespace {

constexpr int GEOM_MISSING_OFFSET = 0x050006;
constexpr int GEOM_BAD_AXES = 0x050016;
constexpr int GEOM_OUT_OF_RANGE = 0x050019;  // incorrect parameters, like an overlong line
constexpr int GEOM_SIZE_MISMATCH = 0x05001C;
constexpr int GEOM_READ_FAILED = 0x05001F;
constexpr int GEOM_IMAGE_OPEN_FAILED = 0x050020;

// Geometry tables name the images by image_id; their reader reports its counts even when quiet.
const char *const GEOM_COLUMNS[] = {"image_id", "ImageX", "ImageY", "OffsetX", "OffsetY", "filename"};
const char *const GEOM_MISSING[] = {
    "Missing Column  'image_id' in  input GEOM file", "Missing Column 'ImageX' in input GEOM file",
    "Missing Column 'ImageY' in input GEOM file",    "Missing Column 'OffsetX' in input GEOM file",
    "Missing Column 'OffsetY' in input GEOM file",   "Missing Column 'filename' in input GEOM file"};
const TesselGeomTableForm GEOM_FORM = {GEOM_COLUMNS, GEOM_MISSING, true, 0, 0,
                                       " read_geom_input table error: Table col info \n", GEOM_READ_FAILED};
static_assert(QMV_TEXT > TESSEL_GEOM_PATH_MAX, "an image path field holds the longest path");

// The co-addition takes an image's last column or row as offset + size - 1 in int.
bool box_in_range(int off, int size)
{
    const long long last = static_cast<long long>(off) + size - 1;
    return last >= INT_MIN && last <= INT_MAX;
}

// Opens every image once to check its header: its size, and in list mode its offsets.
void check_images(bool list_mode, QMV_Constants *c, QMV_File_Lists *lists, Status *status)
{
    for (int m = 0; m < lists->Num_Images; ++m) {
        const char *path = lists->Images[m];
        int st = 0;
        fitsfile *raw = nullptr;
        fits_open_file(&raw, path, READONLY, &st);
        if (st != 0) {
            std::printf("Error in opening Fits file [%s] for image %d\n", path, m);
            status->I_status = GEOM_IMAGE_OPEN_FAILED;
            return;
        }
        TesselFitsOwner image(raw);
        long naxes[3] = {0, 0, 0};
        int nfound = 0;
        fits_read_keys_lng(raw, const_cast<char *>("NAXIS"), 1, 3, naxes, &nfound, &st);
        // Both axis lengths are needed; a header without them has no size to check.
        if (st != 0 || nfound < 2 || naxes[0] > INT_MAX || naxes[1] > INT_MAX) {
            status->I_status = GEOM_BAD_AXES;
            return;
        }
        const int naxis1 = static_cast<int>(naxes[0]);
        const int naxis2 = static_cast<int>(naxes[1]);
        if (list_mode) {
            int xoff = 0, yoff = 0;
            fits_read_key(raw, TINT, "MINTOFFX", &xoff, nullptr, &st);
            fits_read_key(raw, TINT, "MINTOFFY", &yoff, nullptr, &st);
            if (st != 0) {
                status->I_status = GEOM_MISSING_OFFSET;
                return;
            }
            c->Img_Xsize[m] = naxis1;
            c->Img_Ysize[m] = naxis2;
            c->Img_Xoff[m] = xoff;
            c->Img_Yoff[m] = yoff;
            if (status->I_Verbose) std::printf("im %d size %d %d off %d %d\n", m, naxis1, naxis2, xoff, yoff);
        } else if (naxis1 != c->Img_Xsize[m] || naxis2 != c->Img_Ysize[m]) {
            std::printf("# %d File image size does not match with the data in the input geom file\n", m + 1);
            status->I_status = GEOM_SIZE_MISMATCH;
            return;
        }
        if (!box_in_range(c->Img_Xoff[m], c->Img_Xsize[m]) || !box_in_range(c->Img_Yoff[m], c->Img_Ysize[m])) {
            std::printf("read_geom: Error: image %d [%s] lies past the range of pixel positions\n", m, path);
            status->I_status = GEOM_OUT_OF_RANGE;
            return;
        }
    }
}

}  // namespace

void geom_printerr(Status *status, const char *message)
{
    tessel_geom_printerr(&status->I_status, message);
}

void tessel_flagstack_read_geom(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                Status *status)
{
    if (status->I_status != 0) return;
    std::vector<TesselGeomRow> rows;
    bool table_mode = false;
    if (!tessel_geom_read_rows(fnames->CP_Fname_Geom_In, status->I_Verbose, GEOM_FORM, rows, &table_mode,
                               &status->I_status))
        return;
    if (!tessel_geom_store_rows(rows, QMV_TEXT, constants, lists, &status->I_status)) return;
    check_images(!table_mode, constants, lists, status);
}
