// tbl table reader: open a bar-delimited tbl table, read its header keywords and
// column descriptions, count its rows and fetch any cell as trimmed text.
//
// Single-threaded and not reentrant. One row counter is shared by every open
// table, so read the rows of one table at a time (open, keywords, columns, row
// count, cells row by row until TBL_EOF, close).
#pragma once

#include <climits>
#include <cstdio>

// Status codes of every tbl_ and tavel_ function.
constexpr int TBL_OK = 0;          // success
constexpr int TBL_ERR = -1;        // cannot open/parse, bad slot, no such column or keyword
constexpr int TBL_NOMEM = -2;      // out of memory
constexpr int TBL_NOTABLE = -3;    // cell request: reader slot out of range
constexpr int TBL_EOF = -4;        // end of table (cell text "TBL_EOF")
constexpr int TBL_RDERR = -5;      // read error
constexpr int TBL_NOTOPEN = -6;    // cell request: table not open
constexpr int TBL_WRONGTYPE = -9;  // table of another type (tbl_keyval)
constexpr int TBL_ENDLESS = -7;    // tbl_skip_line: a line that runs on past TBL_LINE_ENDLESS bytes

constexpr int TBL_MAXTABLES = 10;  // tables open at once through tbl_open
constexpr int TBL_TYPE = 3;        // table_type of a tbl table

// Sizes of the text fields, NUL included.
constexpr int TBL_FNAME_LEN = 4096;
constexpr int TBL_TEXT_LEN = 800;     // column texts: at most 799 characters
constexpr int TBL_KEY_LEN = 256;      // keyword name and value: at most 255 characters
constexpr int TBL_KCOMMENT_LEN = 72;  // keyword comment: at most 71 characters
constexpr int TBL_CELL_LEN = 80;      // attribute cell: at most 79 characters

// Lines. The reader holds the first TBL_LINE_MAX bytes of a line; the rest of a longer
// line is passed over without being held, and the line reads as if it ended there (its
// keywords, columns and cells are those of the line cut at the limit). A line that runs
// on past TBL_LINE_ENDLESS bytes without its line feed (a file such as /dev/zero) is no
// line at all: reading it fails with TBL_RDERR, and the reader says so on standard output.
constexpr int TBL_LINE_MAX = 65536;
constexpr long long TBL_LINE_ENDLESS = INT_MAX;
// What is wrong with such a line, for the messages that report it.
constexpr char TBL_ENDLESS_TEXT[] = "a line runs on past 2147483647 bytes without a line feed";
static_assert(TBL_LINE_ENDLESS == 2147483647, "the text names the bound");

// One open table; the reader owns it, tbl_open hands out a pointer that stays
// valid until tbl_close.
struct tbl_filinfo {
    char file_name[TBL_FNAME_LEN];  // name given to tbl_open (cut at 4095 characters)
    int file_handle;                // reader slot of the table
    FILE *fileptr;                  // reader's stream; null marks a free slot
    int table_type;                 // TBL_TYPE
    int link_handle;                // -1
    long nrows;                     // rows of a fixed-length table; 0 otherwise (see tbl_numcheck)
    int ncols;                      // number of columns
    int nkeywords;                  // number of keywords stored
};

// Column description, filled by tbl_colinfo into a record the caller owns.
struct tbl_colinfo {
    int byte_width;  // column width in bytes
    int precis;      // left as the caller set it
    int endcol;      // position of the column's closing boundary
    char name[TBL_TEXT_LEN];
    char data_type[TBL_TEXT_LEN];
    char unit[TBL_TEXT_LEN];
    char null_string[TBL_TEXT_LEN];
    char scale[TBL_TEXT_LEN];
    char offset[TBL_TEXT_LEN];
    char display[TBL_TEXT_LEN];  // always " "
};

// One stored header keyword.
struct keyword {
    int ktype;  // 0 untyped, 1 real, 2 integer, 3 character
    char key[TBL_KEY_LEN];
    char kval[TBL_KEY_LEN];
    char kcomment[TBL_KCOMMENT_LEN];
};

// Text of the reader's last failure ("NO such file reference.", " ERROR on read", ...).
extern char tblerror[256];

// Opens table fname. Returns its handle (0 to 9) and points *passinfo at its
// record, or TBL_ERR when the file cannot be opened or read (prints "Error in
// opening input file " when it cannot be opened) or ten tables are open,
// TBL_NOMEM when out of memory. A file without a column-name line opens with 0 columns.
[[nodiscard]] int tbl_open(const char *fname, tbl_filinfo **passinfo);

// Closes table ifile and frees its handle. Returns TBL_OK, or TBL_ERR for a handle
// that is not open.
int tbl_close(int ifile);

// Copies name and value of keyword ith (0-based, file order) into key and kval
// (256 bytes each). Returns TBL_OK, also when ith is outside the keywords (buffers
// left unchanged); TBL_ERR for a handle that is not open.
int tbl_keyinfo(int ifile, int ith, char *key, char *kval);

// Looks keyword key up (leading blanks of key ignored, exact match, first wins).
// Found: kval (256 bytes) = its value, *indx = 1-based position, TBL_OK.
// Not found: kval = " ", *indx = -1, TBL_ERR. TBL_WRONGTYPE for another table type.
[[nodiscard]] int tbl_keyval(int ifile, const char *key, char *kval, int *indx);

// Keyword names and values are taken from line positions 1 to 255 only. Returns 1
// when the line of keyword ith (0-based, as for tbl_keyinfo; tbl_keyval's indx - 1)
// went on past position 255 so that its name or value came back shortened, 0 when
// both are whole, TBL_ERR for a handle that is not open or ith outside the keywords.
[[nodiscard]] int tbl_keycut(int ifile, int ith);

// Fills *cinfo for column icol (0 to ncols-1), precis untouched. Returns TBL_OK,
// or TBL_ERR for a handle that is not open or a column outside the table.
[[nodiscard]] int tbl_colinfo(int ifile, int icol, struct tbl_colinfo *cinfo);

// Row count into *erow. Fixed-length table: nrows, TBL_OK. Otherwise the rows are
// read through; returns the ending status, TBL_EOF at the normal end (TBL_RDERR
// after a read error). TBL_ERR for a handle that is not open.
int tbl_numcheck(int ifile, int *erow);

// Text of column col in data row erow (both 0-based), trimmed of blanks; *stat gets
// the status. Never null: on failure the text is "TBL_EOF" (end of table or failed
// row read, status of the read), "NO such column." (TBL_ERR), "NO such file"
// (TBL_NOTABLE) or "File not open" (TBL_NOTOPEN). The text lives in the reader's
// value buffer, valid until the next tbl_colstr or tbl_open.
[[nodiscard]] char *tbl_colstr(int ifile, int erow, int col, int *stat);

// Closes a table on scope exit: std::unique_ptr-style owner of a tbl_open handle.
class tbl_owner {
public:
    explicit tbl_owner(int handle = -1) : handle_(handle) {}
    ~tbl_owner() { reset(); }
    tbl_owner(const tbl_owner &) = delete;
    tbl_owner &operator=(const tbl_owner &) = delete;
    int get() const { return handle_; }
    // Gives up ownership without closing.
    int release() { int h = handle_; handle_ = -1; return h; }
    void reset(int handle = -1)
    {
        if (handle_ >= 0) tbl_close(handle_);
        handle_ = handle;
    }

private:
    int handle_;
};

// Reader layer: addresses a table by its reader slot (tbl_filinfo::file_handle).
// Reader slots grow as needed; tbl_ functions call these for you.

// Opens fname in a free reader slot and parses its header; *numcol = column count.
// Returns the slot, TBL_ERR or TBL_NOMEM; a failed open leaves no slot taken.
[[nodiscard]] int tavel_open(const char *fname, int *numcol);
// Reads the next line (at most TBL_LINE_MAX bytes of it are held); returns its length
// without line end, TBL_EOF at end of file, TBL_RDERR on a read error or a line that
// never ends (and then on every later read of that table), TBL_ERR for a bad or closed slot.
int tavel_gets(int ifile);
// Makes data row erow current (sequential, shared row counter); TBL_OK or the
// failing read's status.
int tavel_read(int ifile, int erow);
// Back to data row 0; returns its length, or the failing status.
int tavel_rewind(int ifile);
// Cell icol of the current row (of the row at the fixed-length offset for a
// fixed-length table); same texts and value buffer as tbl_colstr.
[[nodiscard]] char *tavel_colstr(int ifile, int icol, int *stat);
// Copies keyword ith into key and kval (256 bytes each), *numkey = keyword count.
// TBL_OK, or TBL_ERR when ith is outside the keywords or the slot is not open.
int tavel_keyinfo(int ifile, int ith, int *numkey, char *key, char *kval);
// Closes reader slot ifile; TBL_OK or TBL_ERR.
int tavel_close(int ifile);

// The reader's way past the rest of a long line, for anyone who reads table lines
// with the same limit: reads `in` on to the end of the current line, of which `held`
// bytes were read already, keeping nothing. Returns TBL_OK after its line feed, TBL_EOF
// at end of file (the line had no line feed), TBL_RDERR on a read error, TBL_ENDLESS
// when the line runs on past TBL_LINE_ENDLESS bytes (the stream then stands inside it).
[[nodiscard]] int tbl_skip_line(std::FILE *in, long long held);
