// Reading the geometry of a run's images: a table (name ending in ".tbl") with one
// row per image, or an image list with one path a line, and storing the rows into a
// module's run records.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

constexpr size_t TESSEL_GEOM_PATH_MAX = 255;  // an image path field holds this and its NUL
constexpr int TESSEL_GEOM_NO_MEMORY = 0x050071;

// One row of the geometry: where an image lies and how large it is.
struct TesselGeomRow {
    std::string path;
    int xsize = 0, ysize = 0, xoff = 0, yoff = 0;
};

// What a module's geometry table looks like and how its reader reports.
struct TesselGeomTableForm {
    const char *const *columns;  // six names: identifier, ImageX, ImageY, OffsetX, OffsetY, file name
    const char *const *missing;  // the six lines printed when that column is absent
    bool counts_always;          // column and keyword counts (and OUTPUT_DIR) printed without verbose too,
                                 // and once more with it
    int max_columns;             // more columns are refused (0x050019); 0: any number
    size_t column_text_max;      // a longer column name or type is refused (0x050019); 0: any length
    const char *colinfo_error;   // printed whole when a column's description cannot be read
    int read_failed;             // status word of a column description or cell that cannot be read
};

// Prints `message` and its line end and stores 0x050008 (missing column) in *status_word.
void tessel_geom_printerr(int *status_word, const char *message);
// Prints the geometry step's memory error and stores 0x050071 in *status_word.
void tessel_geom_no_memory(int *status_word);

// Reads geometry file `name` into `rows` (with `verbose`, the reader's verbose lines);
// sets *table_mode when it was read as a table. A table row's path is OUTPUT_DIR
// followed by its file name; list rows have sizes and offsets 0. Returns false after
// printing the error and storing its word in *status_word: 0x050011 (cannot open or
// read), 0x050019 (an overlong list line, path, OUTPUT_DIR or column, a size or offset past
// int), 0x050008 (a required column missing), form.read_failed, 0x050071 (too many rows).
[[nodiscard]] bool tessel_geom_read_rows(const char *name, int verbose, const TesselGeomTableForm &form,
                                         std::vector<TesselGeomRow> &rows, bool *table_mode, int *status_word);

// How a module checks its images' headers against the geometry.
struct TesselImageCheckForm {
    int open_failed;           // status word of an image that cannot be opened
    bool trace_path;           // with verbose, each image's path before it is opened
    bool read_bitpix;          // BITPIX must be readable (else bad_bitpix); the last one read is handed back
    int bad_bitpix;
    const char *xoff_key;      // header keywords of the offsets, read in list mode
    const char *yoff_key;
    const char *xoff_missing;  // line printed when that keyword is missing, or nullptr
    const char *yoff_missing;
    bool check_range;          // an image's last column or row must stay within int
};

// Where the checked images lie: one entry per image.
struct TesselGeomArrays {
    int *xsize, *ysize, *xoff, *yoff;
};

// Opens each of the n `images` once and checks its header: in list mode the sizes and
// offsets are taken from it into `geom`, else its size must match `geom`. Stores the
// BITPIX read last in *bitpix when form.read_bitpix. Stops at the first failure and
// stores its word: form.open_failed, form.bad_bitpix, 0x050016 (axis lengths missing or
// too large), 0x050006 (an offset keyword missing), 0x05001C (size mismatch), 0x050019
// (past the range of pixel positions, an offset keyword past int). Images are opened as
// local disk files only (tessel_open_local).
void tessel_geom_check_images(const TesselImageCheckForm &form, bool list_mode, char *const *images, int n,
                              const TesselGeomArrays &geom, int verbose, int *bitpix, int *status_word);

// Stores `rows` into a module's records: Num_Images and Images (one zeroed path field of
// path_field bytes each) in *lists, Img_Id and the size and offset arrays in *c, all with
// calloc; the caller's later steps free them. Returns false with 0x050071 when out of memory.
template <class Constants, class Lists>
[[nodiscard]] bool tessel_geom_store_rows(const std::vector<TesselGeomRow> &rows, size_t path_field, Constants *c,
                                          Lists *lists, int *status_word)
{
    const size_t n = rows.size();
    const size_t alloc = n > 0 ? n : 1;
    lists->Num_Images = static_cast<int>(n);
    lists->Images = static_cast<char **>(std::calloc(alloc, sizeof(char *)));
    c->Img_Id = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Xsize = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Ysize = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Xoff = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Yoff = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    if (!lists->Images || !c->Img_Id || !c->Img_Xsize || !c->Img_Ysize || !c->Img_Xoff || !c->Img_Yoff) {
        tessel_geom_no_memory(status_word);
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        lists->Images[k] = static_cast<char *>(std::calloc(path_field, 1));
        if (!lists->Images[k]) {
            std::printf("get_flist: Error: memory allocation error\n");
            *status_word = TESSEL_GEOM_NO_MEMORY;
            return false;
        }
        // Paths were checked against TESSEL_GEOM_PATH_MAX when read.
        std::memcpy(lists->Images[k], rows[k].path.c_str(), rows[k].path.size());
        c->Img_Xsize[k] = rows[k].xsize;
        c->Img_Ysize[k] = rows[k].ysize;
        c->Img_Xoff[k] = rows[k].xoff;
        c->Img_Yoff[k] = rows[k].yoff;
    }
    return true;
}
