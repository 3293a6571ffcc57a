#include "tessel_flagmerge.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fitsio.h>
#include <memory>
#include <string>
#include <vector>

#include "tbl.h"

void geom_printerr(Status *status, const char *message);

namespace {

constexpr int GEOM_IMAGE_OPEN_FAILED = 0x050005;
constexpr int GEOM_MISSING_OFFSET = 0x050006;
constexpr int GEOM_MISSING_COLUMN = 0x050008;
constexpr int GEOM_OPEN_FAILED = 0x050011;
constexpr int GEOM_BAD_AXES = 0x050016;
constexpr int GEOM_TOO_LONG = 0x050019;
constexpr int GEOM_TABLE_READ = 0x05001A;
constexpr int GEOM_BAD_BITPIX = 0x05001B;
constexpr int GEOM_SIZE_MISMATCH = 0x05001C;
constexpr int GEOM_NO_MEMORY = 0x050071;

constexpr size_t PATH_MAX_CHARS = QMV_TEXT - 1;  // an image path field
constexpr size_t LIST_LINE_MAX = QMV_TEXT - 2;   // a list line: the path, then its line feed
constexpr int TABLE_MAX_COLUMNS = 6;             // the six columns of a tile table
constexpr size_t COLUMN_TEXT_MAX = 79;           // a column's name and type

int leading_int(const char *text)
{
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

struct FileClose {
    void operator()(FILE *f) const { std::fclose(f); }
};
using FileOwner = std::unique_ptr<FILE, FileClose>;

struct FitsClose {
    void operator()(fitsfile *f) const
    {
        int st = 0;
        fits_close_file(f, &st);
    }
};
using FitsOwner = std::unique_ptr<fitsfile, FitsClose>;

// One tile image: its path, size and offset in the FIF grid.
struct GeomRow {
    std::string path;
    int xsize = 0, ysize = 0, xoff = 0, yoff = 0;
};

// Image list mode: one path a line. Only the line feed, and a carriage return
// before it, end a line; a last line without a line feed keeps all its characters.
bool read_list(FILE *f, std::vector<GeomRow> &rows, Status *status)
{
    std::string line;
    int c;
    bool pending = false;
    auto finish = [&]() {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > LIST_LINE_MAX) {
            std::printf("read_geom: Error: line %zu of the image list is longer than %zu characters\n",
                        rows.size() + 1, LIST_LINE_MAX);
            status->I_status = GEOM_TOO_LONG;
            return false;
        }
        GeomRow r;
        r.path = line.c_str();  // a path ends at its first NUL, as a C string would
        rows.push_back(std::move(r));
        line.clear();
        pending = false;
        return true;
    };
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n') {
            if (!finish()) return false;
        } else {
            line.push_back(static_cast<char>(c));
            pending = true;
        }
    }
    if (std::ferror(f)) return false;
    if (pending && !finish()) return false;
    return true;
}

bool read_table(const char *name, std::vector<GeomRow> &rows, int verbose, Status *status)
{
    tbl_filinfo *info = nullptr;
    tbl_owner table(tbl_open(name, &info));
    if (table.get() < 0) {
        std::printf(" read_geom_input table error: open ifile = %s\n", name);
        status->I_status = GEOM_OPEN_FAILED;
        return false;
    }
    const int handle = table.get();
    if (verbose) {
        std::printf(" Number of params in table file = %d\n", info->ncols);
        std::printf(" Number of keywords = %d\n", info->nkeywords);
    }

    // OUTPUT_DIR carries its own trailing "/"; a table with keywords but without it puts
    // the reader's one-blank not-found value in front, which the FITS open skips.
    std::string dir;
    if (info->nkeywords > 0) {
        char value[TBL_KEY_LEN] = "";
        int indx = -1;
        (void)tbl_keyval(handle, "OUTPUT_DIR", value, &indx);
        dir = value;
        if (verbose) std::printf("indx %d dir [%s]\n", indx, value);
        // A folder cut at the reader's line limit would name other files.
        if (indx > 0 && tbl_keycut(handle, indx - 1) == 1) {
            std::printf("read_geom: Error: OUTPUT_DIR of %s is longer than the table reader holds\n", name);
            status->I_status = GEOM_TOO_LONG;
            return false;
        }
    }

    enum { TILE_ID, IMAGEX, IMAGEY, OFFSETX, OFFSETY, FILENAME, NREQ };
    static const char *const names[NREQ] = {"Tile_id", "ImageX", "ImageY", "OffsetX", "OffsetY", "filename"};
    static const char *const missing[NREQ] = {
        "Missing Column  'Tile_id' in  input GEOM file", "Missing Column 'ImageX' in input GEOM file",
        "Missing Column 'ImageY' in input GEOM file",   "Missing Column 'OffsetX' in input GEOM file",
        "Missing Column 'OffsetY' in input GEOM file",  "Missing Column 'filename' in input GEOM file"};
    // Which required item each column feeds, -1 for none; a name given twice feeds from its last column.
    if (info->ncols > TABLE_MAX_COLUMNS) {
        std::printf("read_geom: Error: the tile table has %d columns, more than %d\n", info->ncols,
                    TABLE_MAX_COLUMNS);
        status->I_status = GEOM_TOO_LONG;
        return false;
    }
    std::vector<int> role(static_cast<size_t>(info->ncols > 0 ? info->ncols : 0), -1);
    bool found[NREQ] = {};
    for (int col = 0; col < info->ncols; ++col) {
        struct tbl_colinfo ci {};
        if (tbl_colinfo(handle, col, &ci) < 0) {
            std::printf(" read_geom_input table error: Read Col info\n");
            status->I_status = GEOM_TABLE_READ;
            return false;
        }
        if (std::strlen(ci.name) > COLUMN_TEXT_MAX || std::strlen(ci.data_type) > COLUMN_TEXT_MAX) {
            std::printf("read_geom: Error: name or type of column %d is longer than %zu characters\n", col + 1,
                        COLUMN_TEXT_MAX);
            status->I_status = GEOM_TOO_LONG;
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
        if (!found[r]) geom_printerr(status, missing[r]);
    if (status->I_status != 0) return false;

    int nrows = 0;
    (void)tbl_numcheck(handle, &nrows);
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
                status->I_status = GEOM_TABLE_READ;
                return false;
            }
            const int r = role[static_cast<size_t>(col)];
            if (r == FILENAME)
                filename = cell;
            else if (r >= 0)
                value[r] = leading_int(cell);
        }
        if (end) break;
        if (verbose)
            std::printf("%8d %6d %6d %9d %9d  [%s] \n", value[TILE_ID], value[IMAGEX], value[IMAGEY],
                        value[OFFSETX], value[OFFSETY], filename.c_str());
        GeomRow g;
        g.path = dir + filename;
        if (g.path.size() > PATH_MAX_CHARS) {
            std::printf("read_geom: Error: image path of row %d is longer than %zu characters\n", row + 1,
                        PATH_MAX_CHARS);
            status->I_status = GEOM_TOO_LONG;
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

// Stores the rows into the run records. The combination step frees the paths and
// the exit step the arrays, both with free().
bool store_rows(const std::vector<GeomRow> &rows, QMV_Constants *c, QMV_File_Lists *lists, Status *status)
{
    const size_t n = rows.size();
    const size_t alloc = n > 0 ? n : 1;
    lists->Num_Images = static_cast<int>(n);
    lists->Images = static_cast<char **>(std::calloc(alloc, sizeof(char *)));
    if (!lists->Images) {
        std::printf("read_geom: Error: memory allocation error\n");
        status->I_status = GEOM_NO_MEMORY;
        return false;
    }
    c->Img_Id = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Xoff = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Yoff = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Xsize = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    c->Img_Ysize = static_cast<int *>(std::calloc(alloc, sizeof(int)));
    if (!c->Img_Id || !c->Img_Xsize || !c->Img_Ysize || !c->Img_Xoff || !c->Img_Yoff) {
        std::printf("read_geom: Error: memory allocation error\n");
        status->I_status = GEOM_NO_MEMORY;
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        lists->Images[k] = static_cast<char *>(std::calloc(QMV_TEXT, 1));
        if (!lists->Images[k]) {
            std::printf("get_flist: Error: memory allocation error\n");
            status->I_status = GEOM_NO_MEMORY;
            return false;
        }
        std::memcpy(lists->Images[k], rows[k].path.c_str(), rows[k].path.size());  // checked against the limit
        c->Img_Xsize[k] = rows[k].xsize;
        c->Img_Ysize[k] = rows[k].ysize;
        c->Img_Xoff[k] = rows[k].xoff;
        c->Img_Yoff[k] = rows[k].yoff;
    }
    return true;
}

// Opens every image once to check its header: BITPIX and size, and in list mode its offsets.
void check_images(bool list_mode, QMV_Constants *c, QMV_File_Lists *lists, Status *status)
{
    for (int m = 0; m < lists->Num_Images; ++m) {
        const char *path = lists->Images[m];
        if (status->I_Verbose) std::printf("reading image header [%s]\n", path);
        int st = 0;
        fitsfile *raw = nullptr;
        fits_open_file(&raw, path, READONLY, &st);
        if (st != 0) {
            std::printf("Error in opening Fits file [%s] for image %d\n", path, m);
            status->I_status = GEOM_IMAGE_OPEN_FAILED;
            return;
        }
        FitsOwner image(raw);
        int bitpix = 0;
        fits_read_key(raw, TINT, "BITPIX", &bitpix, nullptr, &st);
        if (st != 0) {
            status->I_status = GEOM_BAD_BITPIX;
            return;
        }
        c->Bit_Pix = bitpix;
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
            fits_read_key(raw, TINT, "OFFSET_X", &xoff, nullptr, &st);
            if (st != 0) {
                std::puts("Keyword OFFSET_X not found in image header");
                status->I_status = GEOM_MISSING_OFFSET;
                return;
            }
            fits_read_key(raw, TINT, "OFFSET_Y", &yoff, nullptr, &st);
            if (st != 0) {
                std::puts("Keyword OFFSET_Y not found in image header");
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
    }
}

}  // namespace

void geom_printerr(Status *status, const char *message)
{
    std::printf("%s\n", message);
    status->I_status = GEOM_MISSING_COLUMN;
}

void tessel_flagmerge_read_geom(QMV_Constants *constants, QMV_Fnames *fnames, QMV_File_Lists *lists,
                                Status *status)
{
    if (status->I_status != 0) return;
    const char *name = fnames->CP_Fname_Geom_In;
    if (status->I_Verbose) std::printf(" read_geom_table: GEOM input filename = %s\n", name);
    FileOwner file(std::fopen(name, "r"));
    if (!file) {
        std::printf(" read_geom_input table error: open ifile = %s\n", name);
        status->I_status = GEOM_OPEN_FAILED;
        return;
    }
    const char *dot = std::strrchr(name, '.');
    const bool table_mode = dot && std::strcmp(dot + 1, "tbl") == 0;

    std::vector<GeomRow> rows;
    if (table_mode) {
        file.reset();
        if (!read_table(name, rows, status->I_Verbose, status)) return;
    } else {
        if (!read_list(file.get(), rows, status)) {
            if (status->I_status == 0) {  // a folder, or a file that cannot be read
                std::printf(" read_geom_input table error: open ifile = %s\n", name);
                status->I_status = GEOM_OPEN_FAILED;
            }
            return;
        }
        file.reset();
    }
    if (rows.size() > static_cast<size_t>(INT_MAX)) {
        std::printf("read_geom: Error: memory allocation error\n");
        status->I_status = GEOM_NO_MEMORY;
        return;
    }
    if (!store_rows(rows, constants, lists, status)) return;
    check_images(!table_mode, constants, lists, status);
}
