// Arbitrary bytes as a table file: open, every keyword, every column description,
// the row count, every cell, a few rows out of order, close.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tbl.h"

namespace {

// The path is made once per process, on the first call, and later calls return the same string, so
// one input after another overwrites a single file.
const std::string &table_path()
{
    static const std::string path = [] {
        char tmpl[] = "/tmp/tbl_reader_fuzz_XXXXXX";
        int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { unlink(table_path().c_str()); });
        return std::string(tmpl);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = table_path();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    // Closing comes before tbl_open because stdio may still hold written bytes in its buffer.
    std::fclose(f);

    tbl_filinfo *info = nullptr;
    int h = tbl_open(path.c_str(), &info);
    if (h < 0) return 0;
    tbl_owner owner(h);
    if (!info || info->ncols < 0 || info->nkeywords < 0) std::abort();

    char key[TBL_KEY_LEN], val[TBL_KEY_LEN];
    for (int i = 0; i < info->nkeywords; ++i) {
        key[0] = val[0] = '\0';
        tbl_keyinfo(h, i, key, val);
        int indx = 0;
        // A repeated name may be found at an earlier place, so the 1-based indx can be anything
        // from 1 to i + 1: for i = 2, 1 to 3.
        if (tbl_keyval(h, key, val, &indx) != 0 || indx < 1 || indx > i + 1) std::abort();
        int cut = tbl_keycut(h, i);
        if (cut != 0 && cut != 1) std::abort();
    }
    for (int c = 0; c < info->ncols; ++c) {
        struct tbl_colinfo ci {};
        if (tbl_colinfo(h, c, &ci) != 0) std::abort();
    }
    int rows = 0;
    int r = tbl_numcheck(h, &rows);
    if (r != 0 && r != TBL_EOF) std::abort();

    const long budget = 200000;  // cells per input, to keep runs quick
    long cells = 0;
    for (int row = 0; cells < budget; ++row) {
        int stat = 0;
        bool end = false;
        // c runs to ncols inclusive, so one column past the last is also asked for and must still
        // give non-null text.
        for (int c = 0; c <= info->ncols && cells < budget; ++c, ++cells) {
            const char *text = tbl_colstr(h, row, c, &stat);
            if (!text) std::abort();
            if (stat == TBL_EOF) {
                end = true;
                break;
            }
        }
        // Without columns a row costs one cell, so the budget alone would allow 200000 rows.
        if (info->ncols == 0) break;
        if (end) {
            if (row < rows) std::abort();  // every counted row can be read
            if (end && info->nrows == 0 && r == TBL_EOF && row != rows) std::abort();
            break;
        }
    }
    int stat = 0;
    // Jumps back and forth: 5 rows ask for 4, 0, 5, 1, 2, and an empty table for -1, 0, 0, 1, 0.
    for (int row : {rows - 1, 0, rows, 1, rows / 2}) (void)tbl_colstr(h, row, 0, &stat);
    return 0;
}
