/*
 * Fills the image list and the per-image sizes and offsets from the geometry input, then checks
 * the images against them. The work is done by shared geometry functions; this code supplies their
 * column names, messages, keywords and status words. Rows are read into a temporary vector, stored
 * in the run's records, and only then compared with the image headers. A failure at one stage
 * keeps the later ones from running.
 */
#include "tessel_flagmerge.h"

#include <cstdio>
#include <vector>

#include "tessel_common.h"
#include "tessel_geom.h"

// Declared ahead of its definition because it is visible outside this source and sits outside the
// unnamed namespace.
void geom_printerr(Status *status, const char *message);

namespace {

constexpr int GEOM_IMAGE_OPEN_FAILED = 0x050005;
constexpr int GEOM_TABLE_READ = 0x05001A;
constexpr int GEOM_BAD_BITPIX = 0x05001B;

// Tile tables name the images by Tile_id and have at most six columns.
constexpr int TABLE_MAX_COLUMNS = 6;    // the six columns of a tile table
constexpr size_t COLUMN_TEXT_MAX = 79;  // a column's name and type
const char *const GEOM_COLUMNS[] = {"Tile_id", "ImageX", "ImageY", "OffsetX", "OffsetY", "filename"};
// Entry i is the message for column i of GEOM_COLUMNS, so the two lists must keep the same order
// and length.
const char *const GEOM_MISSING[] = {
    "Missing Column  'Tile_id' in  input GEOM file", "Missing Column 'ImageX' in input GEOM file",
    "Missing Column 'ImageY' in input GEOM file",   "Missing Column 'OffsetX' in input GEOM file",
    "Missing Column 'OffsetY' in input GEOM file",  "Missing Column 'filename' in input GEOM file"};
// The values are matched to the form's members by position, so their order matters.
const TesselGeomTableForm GEOM_FORM = {GEOM_COLUMNS,    GEOM_MISSING,
                                       false,           TABLE_MAX_COLUMNS,
                                       COLUMN_TEXT_MAX, " read_geom_input table error: Read Col info\n",
                                       GEOM_TABLE_READ};
// Strictly greater, which leaves a byte for the terminator after the longest path.
static_assert(QMV_TEXT > TESSEL_GEOM_PATH_MAX, "an image path field holds the longest path");

// Tile headers carry BITPIX 8 or 16 and their offsets as OFFSET_X and OFFSET_Y.
const TesselImageCheckForm IMAGE_FORM = {GEOM_IMAGE_OPEN_FAILED,
                                         true,
                                         true,
                                         GEOM_BAD_BITPIX,
                                         "OFFSET_X",
                                         "OFFSET_Y",
                                         "Keyword OFFSET_X not found in image header",
                                         "Keyword OFFSET_Y not found in image header",
                                         false};

}  // namespace

// Adapts the run's Status record to the shared printer, which takes only the status word.
void geom_printerr(Status *status, const char *message)
{
    tessel_geom_printerr(&status->I_status, message);
}

void tessel_flagmerge_read_geom(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                Status *status)
{
    if (status->I_status != 0) return;
    std::vector<TesselGeomRow> rows;
    // Set by the row reader and passed on inverted, so the image check knows when the rows did not
    // come from a table.
    bool table_mode = false;
    if (!tessel_geom_read_rows(fnames->CP_Fname_Geom_In, status->I_Verbose, GEOM_FORM, rows, &table_mode,
                               &status->I_status))
        return;
    // Has to come before the image check, which works from the stored list and arrays rather than
    // from `rows`.
    if (!tessel_geom_store_rows(rows, QMV_TEXT, constants, lists, &status->I_status)) return;
    // Built only after the store step has filled the records; taken earlier, it would hold the
    // members' previous values.
    const TesselGeomArrays geom = {constants->Img_Xsize, constants->Img_Ysize, constants->Img_Xoff,
                                   constants->Img_Yoff};
    // Bit_Pix is passed by address along with the status word, and the outcome is left in I_status
    // for the caller to test.
    tessel_geom_check_images(IMAGE_FORM, !table_mode, lists->Images, lists->Num_Images, geom, status->I_Verbose,
                             &constants->Bit_Pix, &status->I_status);
}
