// Row access of the reader layer: sequential reading with the shared row counter,
// rewind, cells of the current row, keywords by index and closing a slot.
#include <cstring>
#include <new>

#include "tavel.h"

namespace {

// Lines beginning with a bar, backslash or minus are header lines, never data rows.
bool skipped(const tblstruct &s)
{
    char c = s.rec[0];
    return s.len > 0 && (c == '|' || c == '\\' || c == '-');
}

// Reads lines until a data row; 0, or the failing read's status.
int next_data_line(int ifile)
{
    for (;;) {
        int r = tavel_gets(ifile);
        if (r < 0) return r;
        if (!skipped(tbl[ifile])) return 0;
    }
}

// The line just read becomes the current data row.
int take_row(tblstruct &s)
{
    try {
        if (s.row.size() < static_cast<std::size_t>(s.len) + 1) s.row.resize(static_cast<std::size_t>(s.len) + 1);
    } catch (const std::bad_alloc &) {
        return TBL_NOMEM;
    }
    std::memcpy(s.row.data(), s.rec.data(), static_cast<std::size_t>(s.len) + 1);
    s.rowlen = s.len;
    return 0;
}

// Reads the fixed-length row at tavel_add unless it is the one already held.
void load_fixed_row(tblstruct &s)
{
    if (s.fixrow_add == s.tavel_add) return;
    s.fixrow_add = s.tavel_add;
    s.fixrow_len = 0;
    if (s.rec_bytes <= 0) return;
    try {
        if (s.fixrow.size() < static_cast<std::size_t>(s.rec_bytes)) s.fixrow.resize(static_cast<std::size_t>(s.rec_bytes));
    } catch (const std::bad_alloc &) {
        return;
    }
    FILE *f = s.tfile.get();
    if (std::fseek(f, s.tavel_add, SEEK_SET) != 0) return;
    s.fixrow_len = static_cast<long>(std::fread(s.fixrow.data(), 1, static_cast<std::size_t>(s.rec_bytes), f));
    std::clearerr(f);
}

}  // namespace

char *tavel_value(const char *text, std::size_t n)
{
    if (tbl_ival.size() < n + 1) {
        try {
            tbl_ival.resize(n + 1);
        } catch (const std::bad_alloc &) {
            if (tbl_ival.empty()) {
                static char none[1];
                return none;
            }
            n = tbl_ival.size() - 1;
        }
    }
    std::memmove(tbl_ival.data(), text, n);
    tbl_ival[n] = '\0';
    return tbl_ival.data();
}

char *tavel_value(const char *text)
{
    return tavel_value(text, std::strlen(text));
}

int tavel_rewind(int ifile)
{
    srow = 0;
    tblstruct *s = tavel_slot(ifile, "No such file reference.", "File not open.");
    if (!s) return TBL_ERR;
    s->at_start = false;
    std::rewind(s->tfile.get());
    s->fixrow_add = -1;
    int r;
    do {
        r = tavel_gets(ifile);
        if (r < 0) return r;
    } while (skipped(*s));
    s->at_start = true;
    return r;
}

int tavel_read(int ifile, int erow)
{
    tblstruct *s = tavel_slot(ifile, "NO such file reference.", FILE_NOT_OPEN_TEXT);
    if (!s) return TBL_ERR;
    if (erow < 0) return TBL_ERR;
    if (srow > 0 && erow == srow - 1) return 0;

    int next = srow;  // number of the next data row to be read
    bool from_top = !(srow > 0 && erow >= srow);
    if (from_top) {
        // Row 0 is the current line only right after open or rewind; otherwise start over.
        if (srow > 0 || !s->at_start) {
            int r = tavel_rewind(ifile);
            if (r < 0) return r;
        }
        s->at_start = false;
        while (!s->have_line || skipped(*s)) {
            int r = tavel_gets(ifile);
            if (r < 0) return r;
        }
        int r = take_row(*s);
        if (r < 0) return r;
        next = 1;
    }
    for (; next <= erow; ++next) {
        int r = next_data_line(ifile);
        if (r == 0) r = take_row(*s);
        if (r < 0) {
            // The counter follows the row actually held, so later requests stay in step.
            if (!from_top && next > srow) srow = next;
            return r;
        }
    }
    srow = erow + 1;
    return 0;
}

char *tavel_colstr(int ifile, int icol, int *stat)
{
    *stat = 0;
    if (ifile < 0 || ifile >= static_cast<int>(tbl.size())) {
        *stat = TBL_NOTABLE;
        return tavel_value(NO_SUCH_FILE_TEXT);
    }
    tblstruct &s = tbl[ifile];
    if (!s.tfile) {
        *stat = TBL_NOTOPEN;
        return tavel_value(FILE_NOT_OPEN_TEXT);
    }
    if (icol < 0 || icol >= s.ncols) {
        *stat = TBL_ERR;
        return tavel_value("NO such column.");
    }
    const long begin = icol == 0 ? 0 : s.colinfo[icol - 1].endcol;
    const long end = icol == s.ncols - 1 ? s.colinfo[icol].endcol : s.colinfo[icol].endcol - 1;

    const char *text;
    long stop;
    if (s.fix == 'T') {
        load_fixed_row(s);
        if (begin >= s.fixrow_len) {
            *stat = TBL_EOF;
            return tavel_value(TBL_EOF_TEXT);
        }
        text = s.fixrow.data();
        stop = end + 1 < s.fixrow_len ? end + 1 : s.fixrow_len;
        // A cell ends at its row's line feed, which is no part of the value.
        const void *lf = std::memchr(text + begin, '\n', static_cast<std::size_t>(stop - begin));
        if (lf) stop = static_cast<const char *>(lf) - text;
    } else {
        text = s.row.empty() ? "" : s.row.data();
        stop = end + 1 < s.rowlen ? end + 1 : s.rowlen;
    }
    long b = begin;
    if (stop < b) stop = b;
    while (stop > b && text[stop - 1] == ' ') --stop;
    while (b < stop && text[b] == ' ') ++b;
    return tavel_value(text + b, static_cast<std::size_t>(stop - b));
}

int tavel_keyinfo(int ifile, int ith, int *numkey, char *key, char *kval)
{
    if (ifile < 0 || ifile >= static_cast<int>(tbl.size()) || !tbl[ifile].tfile) return TBL_ERR;
    const tblstruct &s = tbl[ifile];
    *numkey = s.keynum;
    if (ith < 0 || ith >= s.keynum) return TBL_ERR;
    bounded_copy(key, TBL_KEY_LEN, s.keyinfo[ith].key);
    bounded_copy(kval, TBL_KEY_LEN, s.keyinfo[ith].kval);
    return 0;
}

int tavel_close(int ifile)
{
    tblstruct *s = tavel_slot(ifile, "NO such file reference. ", "File not open.");
    if (!s) return TBL_ERR;
    tavel_clear_cells(s->ncols);
    // Closes the file and frees every buffer of the slot, which is then free.
    *s = tblstruct{};
    return 0;
}
