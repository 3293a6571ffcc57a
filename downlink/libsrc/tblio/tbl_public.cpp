// Public tbl_ interface: ten table handles over the reader slots.
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

#include "tavel.h"

namespace {

// The array is allocated once and never resized, so a pointer handed out by tbl_open stays put
// while further tables are opened. A handle indexes this array, while file_handle inside the
// record indexes the reader's own tbl; the two numbers can differ.
std::unique_ptr<tbl_filinfo[]> tbl_finfo;  // the ten public slots, allocated on first open

// The record of open handle ifile, or null.
tbl_filinfo *open_slot(int ifile)
{
    if (!tbl_finfo || ifile < 0 || ifile >= TBL_MAXTABLES || !tbl_finfo[ifile].fileptr) return nullptr;
    return &tbl_finfo[ifile];
}

}  // namespace

int tbl_open(const char *fname, tbl_filinfo **passinfo)
{
    if (!tbl_finfo) {
        try {
            // make_unique zero-fills the records, so each fileptr starts out null and all ten
            // handles begin free.
            tbl_finfo = std::make_unique<tbl_filinfo[]>(TBL_MAXTABLES);
        } catch (const std::bad_alloc &) {
            return TBL_NOMEM;
        }
    }
    int handle = -1;
    // The lowest free handle is taken before the reader is called, so a full table list leaves no
    // reader slot occupied.
    for (int i = 0; i < TBL_MAXTABLES; ++i) {
        if (!tbl_finfo[i].fileptr) {
            handle = i;
            break;
        }
    }
    if (handle < 0) {
        bounded_copy(tblerror, sizeof tblerror, "Too many open tables.");
        return TBL_ERR;
    }
    int ncols = 0;
    int slot = tavel_open(fname, &ncols);
    if (slot < 0) return TBL_ERR;

    // This reference is taken only after tavel_open has returned, because opening may grow tbl and
    // move its elements.
    tblstruct &s = tbl[slot];
    tbl_filinfo &info = tbl_finfo[handle];
    bounded_copy(info.file_name, sizeof info.file_name, fname);
    // The stream is borrowed; the reader slot keeps ownership. Storing it also marks the handle as
    // in use.
    info.fileptr = s.tfile.get();
    info.table_type = TBL_TYPE;
    info.file_handle = slot;
    info.ncols = ncols;
    info.nkeywords = s.keynum;
    info.link_handle = -1;
    info.nrows = 0;
    if (s.fix == 'T') {
        struct stat st;
        // If fstat fails the size becomes 0, which leaves nrows at 0.
        s.buffer_size = fstat(fileno(s.tfile.get()), &st) == 0 ? static_cast<long>(st.st_size) : 0;
        // nrows = (file size - key_bytes) / rec_bytes, rounded down
        if (s.rec_bytes > 0 && s.buffer_size > s.key_bytes) info.nrows = (s.buffer_size - s.key_bytes) / s.rec_bytes;
    }
    if (passinfo) *passinfo = &info;
    return handle;
}

int tbl_close(int ifile)
{
    tbl_filinfo *info = open_slot(ifile);
    if (!info) {
        bounded_copy(tblerror, sizeof tblerror, "NO such file reference. ");
        return TBL_ERR;
    }
    int r = 0;
    if (info->table_type == TBL_TYPE) r = tavel_close(info->file_handle);
    // tavel_close has destroyed the stream by now, so the borrowed pointer must be dropped; that
    // also frees the handle.
    info->fileptr = nullptr;
    return r;
}

int tbl_keyinfo(int ifile, int ith, char *key, char *kval)
{
    tbl_filinfo *info = open_slot(ifile);
    if (!info) return TBL_ERR;
    if (info->table_type == TBL_TYPE) {
        int numkey = 0;
        tavel_keyinfo(info->file_handle, ith, &numkey, key, kval);
    }
    return 0;
}

int tbl_keyval(int ifile, const char *key, char *kval, int *indx)
{
    tbl_filinfo *info = open_slot(ifile);
    if (info && info->table_type != TBL_TYPE) return TBL_WRONGTYPE;
    if (info && key) {
        const char *name = key;
        while (*name == ' ') ++name;
        if (*name == '\0') name = key;  // a name of blanks only is taken whole
        const tblstruct &s = tbl[info->file_handle];
        for (int i = 0; i < s.keynum; ++i) {
            if (std::strcmp(s.keyinfo[i].key, name) == 0) {
                bounded_copy(kval, TBL_KEY_LEN, s.keyinfo[i].kval);
                *indx = i + 1;
                return 0;
            }
        }
    }
    // A handle that is not open and a null key end here too, with the same result as a keyword
    // that was not found.
    bounded_copy(kval, TBL_KEY_LEN, " ");
    *indx = -1;
    return TBL_ERR;
}

int tbl_keycut(int ifile, int ith)
{
    tbl_filinfo *info = open_slot(ifile);
    if (!info || info->table_type != TBL_TYPE) return TBL_ERR;
    const tblstruct &s = tbl[info->file_handle];
    if (ith < 0 || ith >= s.keynum) return TBL_ERR;
    return s.keycut[static_cast<std::size_t>(ith)] ? 1 : 0;
}

int tbl_colinfo(int ifile, int icol, struct tbl_colinfo *cinfo)
{
    tbl_filinfo *info = open_slot(ifile);
    if (!info) return TBL_ERR;
    if (info->table_type != TBL_TYPE) return 0;
    const tblstruct &s = tbl[info->file_handle];
    if (icol < 0 || icol >= s.ncols) return TBL_ERR;
    const colstruct &col = s.colinfo[icol];
    cinfo->byte_width = col.width;
    cinfo->endcol = col.endcol;
    bounded_copy(cinfo->name, sizeof cinfo->name, col.name.data(), col.name.size());
    bounded_copy(cinfo->data_type, sizeof cinfo->data_type, col.dtyp.data(), col.dtyp.size());
    bounded_copy(cinfo->unit, sizeof cinfo->unit, col.unit.data(), col.unit.size());
    bounded_copy(cinfo->null_string, sizeof cinfo->null_string, col.null.data(), col.null.size());
    bounded_copy(cinfo->scale, sizeof cinfo->scale, col.scal.data(), col.scal.size());
    bounded_copy(cinfo->offset, sizeof cinfo->offset, col.zero.data(), col.zero.size());
    bounded_copy(cinfo->display, sizeof cinfo->display, " ");
    return 0;
}

int tbl_numcheck(int ifile, int *erow)
{
    tbl_filinfo *info = open_slot(ifile);
    if (!info) {
        *erow = 0;
        return TBL_ERR;
    }
    // The count of a fixed-length table was worked out in tbl_open, so no row is read here.
    if (info->table_type != TBL_TYPE || tbl[info->file_handle].fix == 'T') {
        *erow = static_cast<int>(info->nrows);
        return 0;
    }
    int rows = 0;
    // With three data rows, reads 0, 1 and 2 succeed and read 3 returns TBL_EOF, leaving rows at
    // 3. The shared counter then stands at the last row, so a later request for row 0 makes
    // tavel_read rewind.
    int r;
    while ((r = tavel_read(info->file_handle, rows)) == 0) ++rows;
    *erow = rows;
    return r;
}

char *tbl_colstr(int ifile, int erow, int col, int *stat)
{
    int dummy;
    if (!stat) stat = &dummy;
    *stat = 0;
    // Checked apart from open_slot, which returns null both for a handle out of range and for a
    // closed one, while the caller gets a different status for each.
    if (!tbl_finfo || ifile < 0 || ifile >= TBL_MAXTABLES) {
        *stat = TBL_NOTABLE;
        return tavel_value(NO_SUCH_FILE_TEXT);
    }
    tbl_filinfo *info = open_slot(ifile);
    if (!info) {
        *stat = TBL_NOTOPEN;
        return tavel_value(FILE_NOT_OPEN_TEXT);
    }
    const int slot = info->file_handle;
    tblstruct &s = tbl[slot];
    // This branch leaves the shared row counter alone, so rows may be asked for in any order
    // without a rewind. tavel_colstr keeps the row last loaded and reads again only when tavel_add
    // changes.
    if (s.fix == 'T') {
        if (erow < 0) {
            *stat = TBL_ERR;
            return tavel_value(TBL_EOF_TEXT);
        }
        // Fixed-length rows are addressed directly: offset = erow * rec_bytes + key_bytes.
        s.tavel_add = static_cast<long>(erow) * s.rec_bytes + s.key_bytes;
        // The limit is the file size, not nrows. In a 1050-byte file with key_bytes 200 and
        // rec_bytes 100, row 8 starts at 1000 and passes; tavel_colstr then holds 50 bytes and
        // reports TBL_EOF for columns beginning beyond them.
        if (s.tavel_add >= s.buffer_size) {
            *stat = TBL_EOF;
            return tavel_value(TBL_EOF_TEXT);
        }
        return tavel_colstr(slot, col, stat);
    }
    // Asking for the row already held costs no read, so fetch all columns of one row before moving
    // on. With row 4 held, row 6 reads two more data rows, while row 2 rewinds and reads from the
    // top.
    int r = tavel_read(slot, erow);
    if (r < 0) {
        *stat = r;
        return tavel_value(TBL_EOF_TEXT);
    }
    return tavel_colstr(slot, col, stat);
}
