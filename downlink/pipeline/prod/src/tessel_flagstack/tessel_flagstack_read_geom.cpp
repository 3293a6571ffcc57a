/*
 * Loads the geometry input, stores its rows as the run's images, sizes and offsets, and then has
 * the images checked against the stored arrays. The rows live in a local vector between reading
 * and storing. One status code runs through the three steps: it must be zero on entry, and a read
 * or store call that returns false ends the work there. Constant forms hand the shared geometry
 * routines their column names, header keywords, messages and error codes.
 */
#include "tessel_flagstack.h"

#include <cstdio>
#include <vector>

#include "tessel_common.h"
#include "tessel_geom.h"

void geom_printerr(Status *status, const char *message);

namespace {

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
// Strictly greater, so that a path of exactly TESSEL_GEOM_PATH_MAX characters still leaves a byte
// for the terminating null.
static_assert(QMV_TEXT > TESSEL_GEOM_PATH_MAX, "an image path field holds the longest path");

// Image headers carry their offsets as MINTOFFX and MINTOFFY.
const TesselImageCheckForm IMAGE_FORM = {GEOM_IMAGE_OPEN_FAILED, false, false, 0, "MINTOFFX", "MINTOFFY",
                                         nullptr, nullptr, true};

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
    // Copies the four array pointers as they stand, so it must be built after
    // tessel_geom_store_rows, which is handed the same constants.
    const TesselGeomArrays geom = {constants->Img_Xsize, constants->Img_Ysize, constants->Img_Xoff,
                                   constants->Img_Yoff};
    tessel_geom_check_images(IMAGE_FORM, !table_mode, lists->Images, lists->Num_Images, geom, status->I_Verbose,
                             nullptr, &status->I_status);
}
