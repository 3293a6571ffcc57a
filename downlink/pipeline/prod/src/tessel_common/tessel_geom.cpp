#include "tessel_geom.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include <fitsio.h>

#include "tbl.h"
#include "tessel_common.h"
#include "tessel_files.h"

namespace {

constexpr int GEOM_MISSING_OFFSET = 0x050006;
constexpr int GEOM_MISSING_COLUMN = 0x050008;
constexpr int GEOM_OPEN_FAILED = 0x050011;
constexpr int GEOM_BAD_AXES = 0x050016;
constexpr int GEOM_TOO_LONG = 0x050019;
constexpr int GEOM_OUT_OF_RANGE = 0x050019;  // incorrect parameters, like an overlong line
constexpr int GEOM_SIZE_MISMATCH = 0x05001C;

constexpr size_t PATH_MAX_CHARS = TESSEL_GEOM_PATH_MAX;  // an image path field
constexpr size_t LIST_LINE_MAX = PATH_MAX_CHARS - 1;      // a list line: the path, then its line feed

// Image list mode: one path a line. Only the line feed, and a carriage return
// before it, end a line; a last line without a line feed keeps all its characters.
bool read_list(FILE *f, std::vector<TesselGeomRow> &rows, int *status_word)
{
    std::string line;
    // An int, so that EOF stays distinct from a byte of value 255.
    int c;
    // True once a character has been read since the last line feed. It keeps a last line that has
    // no line feed, while a file ending in a line feed gives no extra empty row.
    bool pending = false;
    // Takes off one carriage return before measuring, so the limit applies to the path alone.
    auto finish = [&]() {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > LIST_LINE_MAX) {
            std::printf("read_geom: Error: line %zu of the image list is longer than %zu characters\n",
                        rows.size() + 1, LIST_LINE_MAX);
            *status_word = GEOM_TOO_LONG;
            return false;
        }
        TesselGeomRow r;
        r.path = line.c_str();  // a path ends at its first NUL, as a C string would
        rows.push_back(std::move(r));
        line.clear();
        pending = false;
        return true;
    };
    while ((c = std::getc(f)) != EOF) {
        // A blank line also goes through finish and makes a row with an empty path, so rows.size()
        // + 1 stays the line number for the message.
        if (c == '\n') {
            if (!finish()) return false;
        } else {
            // The early finish below runs at LIST_LINE_MAX + 2 characters. Even without one
            // carriage return LIST_LINE_MAX + 1 remain, so it is bound to fail and never stores
            // half a line as a row.
            line.push_back(static_cast<char>(c));
            pending = true;
            // Past the longest line and its carriage return: refuse it now, not after reading it all.
            if (line.size() > LIST_LINE_MAX + 1 && !finish()) return false;
        }
    }
    // Leaves *status_word alone; the caller takes a false result with status 0 as a file it could
    // not read and stores the open failure itself.
    if (std::ferror(f)) return false;
    if (pending && !finish()) return false;
    return true;
}

bool read_table(const char *name, std::vector<TesselGeomRow> &rows, int verbose, const TesselGeomTableForm &form,
                int *status_word)
{
    tbl_filinfo *info = nullptr;
    tbl_owner table(tbl_open(name, &info));
    if (table.get() < 0) {
        std::printf(" read_geom_input table error: open ifile = %s\n", name);
        *status_word = GEOM_OPEN_FAILED;
        return false;
    }
    const int handle = table.get();
    const int repeat = (verbose ? 1 : 0) + (form.counts_always ? 1 : 0);
    for (int i = 0; i < repeat; ++i) std::printf(" Number of params in table file = %d\n", info->ncols);
    for (int i = 0; i < repeat; ++i) std::printf(" Number of keywords = %d\n", info->nkeywords);

    std::string dir;
    if (info->nkeywords > 0) {
        char value[TBL_KEY_LEN] = "";
        int indx = -1;
        (void)tbl_keyval(handle, "OUTPUT_DIR", value, &indx);
        dir = value;
        for (int i = 0; i < repeat; ++i) std::printf("indx %d dir [%s]\n", indx, value);
        // A folder cut at the reader's line limit would name other files.
        if (indx > 0 && tbl_keycut(handle, indx - 1) == 1) {
            std::printf("read_geom: Error: OUTPUT_DIR of %s is longer than the table reader holds\n", name);
            *status_word = GEOM_TOO_LONG;
            return false;
        }
    }

    enum { IMAGE_ID, IMAGEX, IMAGEY, OFFSETX, OFFSETY, FILENAME, NREQ };
    const char *const *names = form.columns;
    if (form.max_columns > 0 && info->ncols > form.max_columns) {
        std::printf("read_geom: Error: the tile table has %d columns, more than %d\n", info->ncols,
                    form.max_columns);
        *status_word = GEOM_TOO_LONG;
        return false;
    }
    // Which required item each column feeds, -1 for none; a name given twice feeds from its last column.
    std::vector<int> role(static_cast<size_t>(info->ncols > 0 ? info->ncols : 0), -1);
    bool found[NREQ] = {};
    for (int col = 0; col < info->ncols; ++col) {
        struct tbl_colinfo ci {};
        if (tbl_colinfo(handle, col, &ci) != TBL_OK) {
            std::fputs(form.colinfo_error, stdout);
            *status_word = form.read_failed;
            return false;
        }
        if (form.column_text_max > 0 &&
            (std::strlen(ci.name) > form.column_text_max || std::strlen(ci.data_type) > form.column_text_max)) {
            std::printf("read_geom: Error: name or type of column %d is longer than %zu characters\n", col + 1,
                        form.column_text_max);
            *status_word = GEOM_TOO_LONG;
            return false;
        }
        if (verbose) std::printf("pind %d name [%s] type [%s]\n", col, ci.name, ci.data_type);
        for (int r = 0; r < NREQ; ++r) {
            if (std::strcmp(ci.name, names[r]) != 0) continue;
            for (int &old : role)
                if (old == r) old = -1;
            role[static_cast<size_t>(col)] = r;
            found[r] = true;
        }
    }
    for (int r = 0; r < NREQ; ++r)
        if (!found[r]) tessel_geom_printerr(status_word, form.missing[r]);
    if (*status_word != 0) return false;

    int nrows = 0;
    // Rows are counted to the table's end; a row that cannot be read (or never ends) is no end.
    const int counted = tbl_numcheck(handle, &nrows);
    if (counted != TBL_EOF && counted != TBL_OK) {
        std::printf(" read_geom_input table error: Read Data\n");
        *status_word = form.read_failed;
        return false;
    }
    if (nrows < 0) nrows = 0;
    rows.reserve(static_cast<size_t>(nrows));

    for (int row = 0; row < nrows; ++row) {
        int value[NREQ] = {};
        std::string filename;
        bool end = false;
        for (int col = 0; col < info->ncols; ++col) {
            int st = 0;
            const char *cell = tbl_colstr(handle, row, col, &st);
            if (st == TBL_EOF) {
                end = true;
                break;
            }
            if (st < 0) {
                std::printf(" read_geom_input table error: Read Data\n");
                *status_word = form.read_failed;
                return false;
            }
            const int r = role[static_cast<size_t>(col)];
            if (r == FILENAME)
                filename = cell;
            else if (r == IMAGE_ID)
                value[r] = tessel_leading_int(cell);  // shown only
            else if (r >= 0 && !tessel_leading_int_in_range(cell, &value[r])) {
                std::printf("read_geom: Error: value of column %s in row %d is past the range of pixel positions\n",
                            names[r], row + 1);
                *status_word = GEOM_OUT_OF_RANGE;
                return false;
            }
        }
        if (end) break;
        if (verbose)
            std::printf("%8d %6d %6d %9d %9d  [%s] \n", value[IMAGE_ID], value[IMAGEX], value[IMAGEY],
                        value[OFFSETX], value[OFFSETY], filename.c_str());
        TesselGeomRow g;
        g.path = dir + filename;
        if (g.path.size() > PATH_MAX_CHARS) {
            std::printf("read_geom: Error: image path of row %d is longer than %zu characters\n", row + 1,
                        PATH_MAX_CHARS);
            *status_word = GEOM_TOO_LONG;
            return false;
        }
        g.xsize = value[IMAGEX];
        g.ysize = value[IMAGEY];
        g.xoff = value[OFFSETX];
        g.yoff = value[OFFSETY];
        rows.push_back(std::move(g));
    }
    return true;
}

// The co-addition takes an image's last column or row as offset + size - 1 in int.
bool box_in_range(int off, int size)
{
    // Summed in 64 bits, because the int sum could overflow. Offset 2147483640 with size 8 ends at
    // 2147483647 and passes; size 9 ends one past it and fails.
    const long long last = static_cast<long long>(off) + size - 1;
    return last >= INT_MIN && last <= INT_MAX;
}

// Reads offset keyword `key` of image m; false after printing `missing` (when given) if absent,
// or after a line of its own when its value lies past int.
bool read_offset(fitsfile *f, int m, const char *key, const char *missing, int *value, int *status_word)
{
    int st = 0;
    long long v = 0;
    fits_read_key(f, TLONGLONG, key, &v, nullptr, &st);
    // Reading into 64 bits separates a value past int from a keyword that is absent; NUM_OVERFLOW
    // stands for a number too large even for that.
    if (st == NUM_OVERFLOW || (st == 0 && (v < INT_MIN || v > INT_MAX))) {
        std::printf("read_geom: Error: keyword %s of image %d is past the range of pixel positions\n", key, m);
        *status_word = GEOM_OUT_OF_RANGE;
        return false;
    }
    *value = static_cast<int>(v);
    // Other library errors, not just an absent keyword, also end as a missing offset.
    if (st == 0) return true;
    if (missing) std::puts(missing);
    *status_word = GEOM_MISSING_OFFSET;
    return false;
}

}  // namespace

// Takes the images in order and stops at the first fault, with *status_word as the only sign of
// it. In list mode the arrays are then filled only part of the way, so they must not be used after
// a failure. With read_bitpix set, *bitpix ends up with the value of the last image read.
void tessel_geom_check_images(const TesselImageCheckForm &form, bool list_mode, char *const *images, int n,
                              const TesselGeomArrays &geom, int verbose, int *bitpix, int *status_word)
{
    for (int m = 0; m < n; ++m) {
        const char *path = images[m];
        if (form.trace_path && verbose) std::printf("reading image header [%s]\n", path);
        int st = 0;
        fitsfile *raw = nullptr;
        std::unique_ptr<char[]> header;  // outlives `image` below
        tessel_open_local_header(&raw, path, header, &st);
        if (st != 0) {
            std::printf("Error in opening Fits file [%s] for image %d\n", path, m);
            *status_word = form.open_failed;
            return;
        }
        // Closes the file on each way out of this pass of the loop, and does so before header is
        // freed, since it is declared later.
        TesselFitsOwner image(raw);
        if (form.read_bitpix) {
            int value = 0;
            fits_read_key(raw, TINT, "BITPIX", &value, nullptr, &st);
            if (st != 0) {
                *status_word = form.bad_bitpix;
                return;
            }
            *bitpix = value;
        }
        long naxes[3] = {0, 0, 0};
        int nfound = 0;
        // Asks for up to three axes, but an image with two gives nfound 2 and no error, so NAXIS3
        // may be absent.
        fits_read_keys_lng(raw, const_cast<char *>("NAXIS"), 1, 3, naxes, &nfound, &st);
        // Both axis lengths are needed; a header without them has no size to check.
        if (st != 0 || nfound < 2 || naxes[0] > INT_MAX || naxes[1] > INT_MAX) {
            *status_word = GEOM_BAD_AXES;
            return;
        }
        // The casts keep the value, because lengths past INT_MAX were turned away above.
        const int naxis1 = static_cast<int>(naxes[0]);
        const int naxis2 = static_cast<int>(naxes[1]);
        // In list mode the header is the source of size and offset. In table mode only the size is
        // compared, and the table's offsets stand without a look at the header's.
        if (list_mode) {
            int xoff = 0, yoff = 0;
            if (!read_offset(raw, m, form.xoff_key, form.xoff_missing, &xoff, status_word) ||
                !read_offset(raw, m, form.yoff_key, form.yoff_missing, &yoff, status_word))
                return;
            geom.xsize[m] = naxis1;
            geom.ysize[m] = naxis2;
            geom.xoff[m] = xoff;
            geom.yoff[m] = yoff;
            if (verbose) std::printf("im %d size %d %d off %d %d\n", m, naxis1, naxis2, xoff, yoff);
        } else if (naxis1 != geom.xsize[m] || naxis2 != geom.ysize[m]) {
            // Counts images from 1, whereas the other messages of this check print m, which starts
            // at 0.
            std::printf("# %d File image size does not match with the data in the input geom file\n", m + 1);
            *status_word = GEOM_SIZE_MISMATCH;
            return;
        }
        // Comes after the list mode branch has filled the arrays, so one test serves both modes.
        if (form.check_range &&
            (!box_in_range(geom.xoff[m], geom.xsize[m]) || !box_in_range(geom.yoff[m], geom.ysize[m]))) {
            std::printf("read_geom: Error: image %d [%s] lies past the range of pixel positions\n", m, path);
            *status_word = GEOM_OUT_OF_RANGE;
            return;
        }
    }
}

void tessel_geom_printerr(int *status_word, const char *message)
{
    std::printf("%s\n", message);
    *status_word = GEOM_MISSING_COLUMN;
}

void tessel_geom_no_memory(int *status_word)
{
    std::printf("read_geom: Error: memory allocation error\n");
    *status_word = TESSEL_GEOM_NO_MEMORY;
}

// The text after the last dot decides the mode, with case counted: "tiles.tbl" is read as a table,
// "tiles.TBL" or a name without a dot as a list. *table_mode is not set when the file cannot be
// opened, and after a later failure rows may hold the entries read before it.
bool tessel_geom_read_rows(const char *name, int verbose, const TesselGeomTableForm &form,
                           std::vector<TesselGeomRow> &rows, bool *table_mode, int *status_word)
{
    if (verbose) std::printf(" read_geom_table: GEOM input filename = %s\n", name);
    TesselFileOwner file(std::fopen(name, "r"));
    if (!file) {
        std::printf(" read_geom_input table error: open ifile = %s\n", name);
        *status_word = GEOM_OPEN_FAILED;
        return false;
    }
    const char *dot = std::strrchr(name, '.');
    *table_mode = dot && std::strcmp(dot + 1, "tbl") == 0;

    if (*table_mode) {
        // The open above only showed that the file can be read; the table reader opens it again by
        // name.
        file.reset();
        if (!read_table(name, rows, verbose, form, status_word)) return false;
    } else {
        if (!read_list(file.get(), rows, status_word)) {
            if (*status_word == 0) {  // a folder, or a file that cannot be read
                std::printf(" read_geom_input table error: open ifile = %s\n", name);
                *status_word = GEOM_OPEN_FAILED;
            }
            return false;
        }
        file.reset();
    }
    // tessel_geom_check_images counts images with an int, so more rows than that are refused here.
    if (rows.size() > static_cast<size_t>(INT_MAX)) {
        tessel_geom_no_memory(status_word);
        return false;
    }
    return true;
}
