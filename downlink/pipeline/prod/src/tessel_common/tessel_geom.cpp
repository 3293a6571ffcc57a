#include "tessel_geom.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "tbl.h"
#include "tessel_common.h"

namespace {

constexpr int GEOM_MISSING_COLUMN = 0x050008;
constexpr int GEOM_OPEN_FAILED = 0x050011;
constexpr int GEOM_TOO_LONG = 0x050019;

constexpr size_t PATH_MAX_CHARS = TESSEL_GEOM_PATH_MAX;  // an image path field
constexpr size_t LIST_LINE_MAX = PATH_MAX_CHARS - 1;      // a list line: the path, then its line feed

// Image list mode: one path a line. Only the line feed, and a carriage return
// before it, end a line; a last line without a line feed keeps all its characters.
bool read_list(FILE *f, std::vector<TesselGeomRow> &rows, int *status_word)
{
    std::string line;
    int c;
    bool pending = false;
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
        if (c == '\n') {
            if (!finish()) return false;
        } else {
            line.push_back(static_cast<char>(c));
            pending = true;
            // Past the longest line and its carriage return: refuse it now, not after reading it all.
            if (line.size() > LIST_LINE_MAX + 1 && !finish()) return false;
        }
    }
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
                *status_word = form.read_failed;
                return false;
            }
            const int r = role[static_cast<size_t>(col)];
            if (r == FILENAME)
                filename = cell;
            else if (r >= 0)
                value[r] = tessel_leading_int(cell);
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

}  // namespace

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
    if (rows.size() > static_cast<size_t>(INT_MAX)) {
        tessel_geom_no_memory(status_word);
        return false;
    }
    return true;
}
