// Reader layer of the tbl reader, shared by its source files only: the reader
// slot record, the process-wide reader state and the parsing steps of an open.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tbl.h"

struct tavel_file_closer {
    void operator()(FILE *f) const { std::fclose(f); }
};
using tavel_file = std::unique_ptr<FILE, tavel_file_closer>;

// One column of a table.
struct colstruct {
    int maxname = TBL_TEXT_LEN;  // capacity of the name text
    int endcol = 0;              // position of the column's closing boundary
    int width = 0;
    int precis = 0;
    int delcol = 0;
    int update = 0;
    // Texts of at most maxname - 1 characters, held at their own length so that
    // tables of thousands of columns stay small.
    std::string name;
    std::string dtyp;  // data type
    std::string unit;
    std::string null;
    std::string scal;  // scale
    std::string zero;  // offset
};

// One reader slot: an open table and everything the reader keeps about it.
struct tblstruct {
    tavel_file tfile;       // null: slot free
    int header = 0;         // kept, without effect
    int reclen = 0;         // size of the line buffer
    std::vector<char> rec;  // last line read, NUL-terminated
    int len = 0;            // length of the line in rec
    bool have_line = false; // rec holds a line (false after a failed read)
    bool endless = false;   // a line ran on past TBL_LINE_ENDLESS bytes: the stream stands inside it
    int maxcols = 0;        // column records allocated (reserved; made as columns appear)
    int ncols = 0;
    std::vector<colstruct> colinfo;
    std::vector<keyword> keyinfo;  // capacity is the keyword store's size
    int keynum = 0;
    std::vector<char> keycut;      // per keyword: its name or value was cut at position 255

    // Per-table layout values.
    long key_bytes = 0;    // byte offset of the first data row
    long rec_bytes = 0;    // bytes per data row
    long buffer_size = 0;  // file size
    long tavel_add = 0;    // byte offset of the fixed-length row being read
    char fix = 'F';        // 'T': fixed-length table

    // Current data row of sequential reading, kept apart from rec so that lines
    // passed over by a failed forward read do not replace it.
    std::vector<char> row;
    int rowlen = 0;
    bool at_start = false;  // positioned before row 0 (just opened or rewound)

    // Bytes of the fixed-length row at fixrow_add, so a row is read once for all its cells.
    std::vector<char> fixrow;
    long fixrow_add = -1;
    long fixrow_len = 0;
};

// Texts the reader writes in more than one place.
inline constexpr char TBL_EOF_TEXT[] = "TBL_EOF";
inline constexpr char NO_SUCH_FILE_TEXT[] = "NO such file";
inline constexpr char FILE_NOT_OPEN_TEXT[] = "File not open";

// Process-wide reader state.
extern std::vector<tblstruct> tbl;  // reader slots; size is maxfiles
extern int srow;                    // next-row counter shared by all tables
extern std::vector<char> tbl_ival;  // value buffer of cell texts; size is vlen

// The slot ifile when it is in range and open, else null with tblerror set to
// out_of_range or not_open.
tblstruct *tavel_slot(int ifile, const char *out_of_range, const char *not_open);

// Parsing steps of tavel_open (results as in tbl.h).
int tavel_mallc(int *ifile);
int tavel_colmallc(int ifile);
int tavel_colrallc(int ifile);
int tavel_keymallc(int ifile);
int tavel_submallc(int ifile, int ncols);
int tavel_valmallc(int ifile);
int tavel_header(int ifile, int *numcol);
int tavel_keyword(int ifile);
int tavel_barparse(int ifile, int ncols, int i, int *k);
int tavel_subtit(int ifile);
void tavel_clear_cells(int ncols);

// Writes text (n bytes) into the value buffer, NUL-terminated, and returns it.
char *tavel_value(const char *text, std::size_t n);
char *tavel_value(const char *text);

// Copies n bytes of src into dst of cap bytes, NUL-terminated, cutting at cap - 1.
// Returns false when it had to cut.
bool bounded_copy(char *dst, std::size_t cap, const char *src, std::size_t n);
bool bounded_copy(char *dst, std::size_t cap, const char *src);
// The same into a text of at most cap - 1 characters.
bool bounded_copy(std::string &dst, std::size_t cap, const char *src, std::size_t n);
