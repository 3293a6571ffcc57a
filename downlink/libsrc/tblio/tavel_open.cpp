// Opening a table: reader slots, line reading and the header grammar (keyword
// lines, column-name line, bar lines).
#include <array>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "tavel.h"

char tblerror[256];
std::vector<tblstruct> tbl;
int srow = 0;

namespace {

constexpr int LINE_STEP = 4096;
constexpr int SLOT_STEP = 10;
constexpr int COL_STEP = 500;
constexpr int KEY_STEP = 1000;
constexpr int BAR_LINES = 6;  // column-name line and five attribute lines

constexpr char NOMEM_SLOTS[] = "cannot malloc() enough memory.";
constexpr char NOMEM_CELLS[] = "Cannot malloc() enough memory. ";
constexpr char NOMEM_COLS[] = "Cannot malloc () enough memory.";
constexpr char READ_ERROR[] = " ERROR on read";

// Attribute cells of the table being opened: bar line b, column c at b * cellcap + c.
std::vector<std::array<char, TBL_CELL_LEN>> tbl_subtit;
int cellcap = 0;

// Room for at least `want` records; capacity at least doubles, so a header of
// many thousand keywords or columns is not copied over and over.
template <class T>
void grow_to(std::vector<T> &v, std::size_t want)
{
    if (want > v.capacity()) v.reserve(want > 2 * v.capacity() ? want : 2 * v.capacity());
}

void set_error(const char *text)
{
    bounded_copy(tblerror, sizeof tblerror, text);
}

bool starts_word(const char *s, const char *word)
{
    std::size_t n = std::strlen(word);
    return std::strncmp(s, word, n) == 0 && (s[n] == ' ' || s[n] == '\t');
}

// Column record c, made when first used; records up to maxcols are reserved,
// so this never allocates.
colstruct &column(tblstruct &s, int c)
{
    while (static_cast<int>(s.colinfo.size()) <= c) s.colinfo.emplace_back();
    return s.colinfo[c];
}

// Removes trailing blanks of s (length n); returns the new length.
std::size_t trim_right(const char *s, std::size_t n)
{
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

}  // namespace

bool bounded_copy(char *dst, std::size_t cap, const char *src, std::size_t n)
{
    if (cap == 0) return n == 0;
    std::size_t m = n < cap - 1 ? n : cap - 1;
    std::memmove(dst, src, m);
    dst[m] = '\0';
    return m == n;
}

bool bounded_copy(char *dst, std::size_t cap, const char *src)
{
    return bounded_copy(dst, cap, src, std::strlen(src));
}

bool bounded_copy(std::string &dst, std::size_t cap, const char *src, std::size_t n)
{
    std::size_t m = cap == 0 ? 0 : (n < cap - 1 ? n : cap - 1);
    dst.assign(src, m);
    return m == n;
}

tblstruct *tavel_slot(int ifile, const char *out_of_range, const char *not_open)
{
    if (ifile < 0 || ifile >= static_cast<int>(tbl.size())) {
        set_error(out_of_range);
        return nullptr;
    }
    if (!tbl[ifile].tfile) {
        set_error(not_open);
        return nullptr;
    }
    return &tbl[ifile];
}

// Takes the lowest free slot, or adds ten when none is free, and readies its line buffer and
// column store. The slot still counts as free until tavel_open gives it a file, so a failure
// before that needs no undoing.
int tavel_mallc(int *ifile)
{
    int free_slot = -1;
    for (std::size_t i = 0; i < tbl.size(); ++i) {
        if (!tbl[i].tfile) {
            free_slot = static_cast<int>(i);
            break;
        }
    }
    try {
        if (free_slot < 0) {
            free_slot = static_cast<int>(tbl.size());
            tbl.resize(tbl.size() + SLOT_STEP);
        }
        tblstruct &s = tbl[free_slot];
        // Wipes what the slot's last table left behind; its keywords, offsets and cached rows
        // would otherwise show up in the new one.
        s = tblstruct{};
        s.rec.assign(LINE_STEP, '\0');
    } catch (const std::bad_alloc &) {
        set_error(NOMEM_SLOTS);
        return TBL_NOMEM;
    }
    tbl[free_slot].reclen = LINE_STEP;
    *ifile = free_slot;
    return tavel_colmallc(free_slot);
}

int tavel_colmallc(int ifile)
{
    tblstruct &s = tbl[ifile];
    try {
        s.colinfo.clear();
        s.colinfo.reserve(COL_STEP);
    } catch (const std::bad_alloc &) {
        set_error(NOMEM_COLS);
        return TBL_NOMEM;
    }
    s.maxcols = COL_STEP;
    s.ncols = 0;
    return 0;
}

int tavel_colrallc(int ifile)
{
    tblstruct &s = tbl[ifile];
    try {
        grow_to(s.colinfo, static_cast<std::size_t>(s.maxcols) + COL_STEP);
    } catch (const std::bad_alloc &) {
        set_error(NOMEM_SLOTS);
        return TBL_NOMEM;
    }
    s.maxcols += COL_STEP;
    return 0;
}

int tavel_keymallc(int ifile)
{
    tblstruct &s = tbl[ifile];
    try {
        s.keyinfo.clear();
        s.keyinfo.reserve(KEY_STEP);
        s.keycut.clear();
        s.keycut.reserve(KEY_STEP);
    } catch (const std::bad_alloc &) {
        return TBL_NOMEM;
    }
    s.keynum = 0;
    return 0;
}

// Sizes the attribute cells for ncols columns in steps of 500: 501 columns give room for 1000 in
// each of the six bar lines. The room never shrinks here.
int tavel_submallc(int, int ncols)
{
    try {
        int cap = cellcap;
        while (cap < ncols) cap += COL_STEP;
        if (cap != cellcap) {
            // Cells are filled afresh by every open, so the old ones need not move.
            tbl_subtit.assign(static_cast<std::size_t>(BAR_LINES) * cap, std::array<char, TBL_CELL_LEN>{});
            cellcap = cap;
        }
    } catch (const std::bad_alloc &) {
        set_error(NOMEM_CELLS);
        return TBL_NOMEM;
    }
    srow = 0;
    return 0;
}

std::vector<char> tbl_ival;

// Makes the shared value buffer at least as long as this table's line buffer, in steps of 4096.
// Growing it may move it, so older pointers into it go stale.
int tavel_valmallc(int ifile)
{
    try {
        std::size_t vlen = tbl_ival.size();
        if (vlen == 0) vlen = LINE_STEP;
        while (vlen < static_cast<std::size_t>(tbl[ifile].reclen)) vlen += LINE_STEP;
        if (vlen != tbl_ival.size()) tbl_ival.resize(vlen);
    } catch (const std::bad_alloc &) {
        set_error(NOMEM_CELLS);
        return TBL_NOMEM;
    }
    return 0;
}

int tbl_skip_line(std::FILE *in, long long held)
{
    // fgets writes a NUL into the last byte of the piece only when it fills the piece, so
    // that byte tells a full piece from one that stopped at a line feed or at the end.
    char piece[LINE_STEP * 16];
    constexpr std::size_t last = sizeof piece - 1;
    for (;;) {
        piece[last] = 'x';
        if (!std::fgets(piece, sizeof piece, in)) return std::ferror(in) ? TBL_RDERR : TBL_EOF;
        if (piece[last] != '\0') {
            if (std::ferror(in)) return TBL_RDERR;
            return std::feof(in) ? TBL_EOF : TBL_OK;
        }
        if (piece[last - 1] == '\n') return TBL_OK;
        held += static_cast<long long>(last);
        if (held > TBL_LINE_ENDLESS) return TBL_ENDLESS;
    }
}

int tavel_gets(int ifile)
{
    tblstruct *s = tavel_slot(ifile, "NO such file reference.", FILE_NOT_OPEN_TEXT);
    if (!s) return TBL_ERR;
    FILE *f = s->tfile.get();
    s->have_line = false;
    if (s->endless) return TBL_RDERR;  // what follows is still that line, never a line of its own
    int n = 0;
    for (;;) {
        int c = getc_unlocked(f);
        if (c == EOF) {
            if (std::ferror(f)) {
                set_error(READ_ERROR);
                return TBL_RDERR;
            }
            // Bytes after the last line feed form no line.
            return TBL_EOF;
        }
        if (c == '\n') break;
        if (n == TBL_LINE_MAX) {
            // The line reads as its first TBL_LINE_MAX bytes; the rest is passed over unheld.
            const int r = tbl_skip_line(f, static_cast<long long>(n) + 1);
            if (r == TBL_OK) break;
            if (r == TBL_EOF) return TBL_EOF;
            if (r == TBL_ENDLESS) {
                s->endless = true;
                std::printf("Error in reading input file: %s\n", TBL_ENDLESS_TEXT);
                set_error(TBL_ENDLESS_TEXT);
            } else {
                set_error(READ_ERROR);
            }
            return TBL_RDERR;
        }
        if (n + 1 >= s->reclen) {
            try {
                s->rec.resize(static_cast<std::size_t>(s->reclen) + LINE_STEP);
            } catch (const std::bad_alloc &) {
                set_error(NOMEM_SLOTS);
                return TBL_NOMEM;
            }
            s->reclen += LINE_STEP;
        }
        s->rec[n++] = static_cast<char>(c);
    }
    if (n > 0 && s->rec[n - 1] == '\r') --n;
    s->rec[n] = '\0';
    s->len = n;
    s->have_line = true;
    return n;
}

// Appends character i of the current line to the name of column ncols. k counts the characters
// kept so far; the caller sets it back to 0 at each bar.
int tavel_barparse(int ifile, int ncols, int i, int *k)
{
    colstruct &col = column(tbl[ifile], ncols);
    // Names are cut at their limit; the rest of a longer name is dropped.
    if (*k < col.maxname - 1) {
        col.name.push_back(tbl[ifile].rec[i]);
        ++*k;
    }
    return 0;
}

namespace {

// Name, value and comment of one keyword line.
struct keyword_text {
    int ktype = 0;
    std::string key;
    std::string value;
    std::string comment;
};

// Splits keyword line `line` (len bytes, a backslash first) taking the name and
// the value from positions 1 to `last` only.
void split_keyword(const char *line, int len, int last, keyword_text &k)
{
    int eq = -1;
    for (int i = 1; i < len && i <= last; ++i) {
        if (line[i] == '=') {
            eq = i;
            break;
        }
    }
    const int name_end = eq >= 0 ? eq : (len - 1 < last ? len : last + 1);
    std::string name;
    for (int i = 1; i < name_end; ++i)
        if (line[i] != '"') name.push_back(line[i]);
    name.resize(trim_right(name.data(), name.size()));

    const char *nm = name.c_str();
    if (starts_word(nm, "character") || starts_word(nm, "CHARACTER")) {
        nm += 10;
        k.ktype = 3;
    } else if (starts_word(nm, "char") || starts_word(nm, "CHAR")) {
        nm += 5;
        k.ktype = 3;
    }
    if (starts_word(nm, "int") || starts_word(nm, "INT")) {
        nm += 3;
        k.ktype = 2;
    }
    if (starts_word(nm, "float") || starts_word(nm, "FLOAT")) {
        nm += 5;
        k.ktype = 1;
    }
    if (starts_word(nm, "real") || starts_word(nm, "REAL")) {
        nm += 4;
        k.ktype = 1;
    }
    while (*nm == ' ' || *nm == '\t') ++nm;

    int after = len;  // line position just after the value
    if (eq >= 0) {
        int p = eq + 1;
        while (p < len && line[p] == ' ') ++p;
        if (p < len && (line[p] == '\'' || line[p] == '"')) ++p;
        int q = p;
        while (q < len && q <= last && line[q] != '\\' && line[q] != '"' && line[q] != '\'') ++q;
        after = q;
        std::size_t b = static_cast<std::size_t>(p);
        std::size_t e = trim_right(line, static_cast<std::size_t>(q));
        // Trimming can run back past the value's start: in "a =   " it stops just after the "=",
        // which lies before p.
        if (e < b) e = b;
        while (b < e && (line[b] == ' ' || line[b] == '\t')) ++b;
        k.value.assign(line + b, e - b);
    }

    if (k.ktype == 1 || k.ktype == 2) {
        // For \int n = 5 / rows the value is still "5 / rows" here; the comment becomes "/ rows"
        // and the value is cut at its first blank or slash to "5". Without a slash nothing is
        // split off.
        const std::size_t last_slash = k.value.rfind('/');
        if (last_slash != std::string::npos) {
            k.comment = k.value.substr(last_slash);
            k.value.resize(k.value.find_first_of(" /"));
        }
    } else if (k.ktype == 3) {
        char lower[8] = {};
        for (int i = 0; i < 7 && nm[i]; ++i)
            lower[i] = static_cast<char>(nm[i] >= 'A' && nm[i] <= 'Z' ? nm[i] - 'A' + 'a' : nm[i]);
        // Free text needs no "=": \char history flat fielded gives key history and value " flat
        // fielded", with the blank kept. Only the first seven letters are compared, in either
        // case, and the key keeps its own spelling.
        if (k.value.empty() && (std::strcmp(lower, "comment") == 0 || std::strcmp(lower, "history") == 0)) {
            k.value = nm + 7;
            k.key.assign(nm, 7);
            return;
        }
        // Steps over the closing quote, so \char obj = 'M31' / target has value M31 and comment "
        // / target". Without an "=", after equals len and the comment stays empty.
        int c = after;
        if (c < len && (line[c] == '\'' || line[c] == '"')) ++c;
        if (c < len) k.comment.assign(line + c, static_cast<std::size_t>(len - c));
    }
    k.key = nm;
}

}  // namespace

// Parses the line in rec into the next keyword record. Returns 0 when stored, 4 for a comment line
// and TBL_NOMEM when memory runs out; keynum ends up higher only for a stored keyword.
int tavel_keyword(int ifile)
{
    tblstruct &s = tbl[ifile];
    if (s.keynum >= static_cast<int>(s.keyinfo.capacity())) {
        try {
            grow_to(s.keyinfo, s.keyinfo.capacity() + KEY_STEP);
            grow_to(s.keycut, s.keyinfo.capacity());
        } catch (const std::bad_alloc &) {
            return TBL_NOMEM;
        }
    }
    // A comment line leaves its blank record behind uncounted and the next keyword reuses it, so
    // keyinfo may be one longer than keynum.
    if (static_cast<int>(s.keyinfo.size()) <= s.keynum) s.keyinfo.emplace_back();
    keyword &kw = s.keyinfo[s.keynum];
    kw = keyword{};
    const char *line = s.rec.data();
    const int len = s.len;
    if (len < 2 || line[1] == ' ') return 4;  // comment line
    ++s.keynum;

    constexpr int LAST = TBL_KEY_LEN - 1;  // name and value come from positions 1 to 255
    keyword_text k;
    bool cut = false;
    try {
        split_keyword(line, len, LAST, k);
        // A line running past position 255 may have lost part of its name or value;
        // tbl_keycut tells the caller.
        if (len > LAST + 1) {
            keyword_text whole;
            // Splits again without the limit and compares: only a different name or value counts
            // as cut, so a long comment after a short quoted value does not.
            split_keyword(line, len, INT_MAX, whole);
            cut = std::strcmp(whole.key.c_str(), k.key.c_str()) != 0 ||
                  std::strcmp(whole.value.c_str(), k.value.c_str()) != 0;
        }
        s.keycut.resize(static_cast<std::size_t>(s.keynum));
    } catch (const std::bad_alloc &) {
        --s.keynum;
        return TBL_NOMEM;
    }
    s.keycut.back() = cut;
    kw.ktype = k.ktype;
    bounded_copy(kw.key, sizeof kw.key, k.key.c_str());
    bounded_copy(kw.kval, sizeof kw.kval, k.value.data(), k.value.size());
    bounded_copy(kw.kcomment, sizeof kw.kcomment, k.comment.data(), k.comment.size());
    if (std::strcmp(kw.key, "fixlen") == 0) s.fix = kw.kval[0];
    return 0;
}

// Reads keyword lines up to the first line without a leading backslash and takes the columns from
// that one. That line stays in rec, where tavel_subtit expects it.
int tavel_header(int ifile, int *numcol)
{
    tblstruct &s = tbl[ifile];
    s.keynum = 0;
    s.fix = 'F';
    s.key_bytes = 0;
    s.ncols = 0;
    *numcol = 0;
    int n;
    for (;;) {
        n = tavel_gets(ifile);
        if (n == TBL_EOF) return 0;  // no column-name line: 0 columns
        if (n == TBL_NOMEM) return TBL_NOMEM;
        if (n < 0) return TBL_ERR;
        if (s.rec[0] != '\\') break;
        // The line feed counts too, since key_bytes is a file offset: keyword lines of 10 and 20
        // characters give 32.
        s.key_bytes += n + 1;
        tavel_keyword(ifile);  // a bad keyword line does not stop the open
    }

    s.rec_bytes = n + 1;
    const char *line = s.rec.data();
    int nc = 0;
    if (std::memchr(line, '|', static_cast<std::size_t>(n))) {
        int k = 0;
        for (int i = 0; i < n; ++i) {
            char c = line[i];
            if (c == '\\' && i > 0) break;
            if (c == '|') {
                // A bar at position 0 only opens the first column. In "|ra |dec|" the bars at 4
                // and 8 close the two columns.
                if (i == 0) continue;
                column(s, nc).endcol = i;
                ++nc;
                k = 0;
                // Grown as soon as the limit is reached, so the record for the next column has
                // reserved room.
                if (nc >= s.maxcols) {
                    int r = tavel_colrallc(ifile);
                    if (r < 0) return r;
                }
            } else if (c != ' ') {
                tavel_barparse(ifile, nc, i, &k);
            }
        }
    } else {
        // Word form: the line is the first data row; each column ends just before the next word.
        int i = 0;
        while (i < n) {
            while (i < n && line[i] == ' ') ++i;
            if (i >= n) break;
            // For "  1.0  2.5" the second word starts at 7, so the first column ends at 6 and the
            // last, set after the loop, at the line's length, 10.
            if (nc > 0) s.colinfo[nc - 1].endcol = i - 1;
            column(s, nc);
            ++nc;
            if (nc >= s.maxcols) {
                int r = tavel_colrallc(ifile);
                if (r < 0) return r;
            }
            while (i < n && line[i] != ' ') ++i;
        }
        if (nc > 0) s.colinfo[nc - 1].endcol = n;
    }

    for (int c = 0; c < nc; ++c) {
        colstruct &col = s.colinfo[c];
        // The first column also counts position 0: ends 4 and 8 give widths 5 and 4.
        col.width = c == 0 ? col.endcol + 1 : col.endcol - s.colinfo[c - 1].endcol;
        col.delcol = 0;
        if (col.name.empty()) {
            char field[32];
            std::snprintf(field, sizeof field, "field.%d", c);
            col.name = field;
        }
    }
    s.ncols = nc;
    *numcol = nc;
    return 0;
}

int tavel_subtit(int ifile)
{
    tblstruct &s = tbl[ifile];
    static std::string cell;
    int nbar = 0;
    while (nbar < BAR_LINES && s.have_line && (s.rec[0] == '|' || s.rec[0] == '-')) {
        const char *line = s.rec.data();
        const int len = s.len;
        for (int c = 0; c < s.ncols; ++c) {
            const int begin = c == 0 ? 0 : s.colinfo[c - 1].endcol;
            const int end = s.colinfo[c].endcol;
            cell.clear();
            for (int i = begin; i <= end && i < len; ++i) {
                char ch = line[i];
                if (ch == '|' || (nbar == 0 && ch == '-')) continue;
                cell.push_back(ch);
            }
            std::size_t m = cell.size();
            while (m > 1 && cell[m - 1] == ' ') --m;
            std::size_t b = 0;
            if (m > 0 && cell.find_first_not_of(' ') < m)
                while (cell[b] == ' ') ++b;
            auto &dst = tbl_subtit[static_cast<std::size_t>(nbar) * cellcap + c];
            bounded_copy(dst.data(), dst.size(), cell.data() + b, m - b);
        }
        ++nbar;
        // The end of the file ends the bar lines; a line that cannot be read ends the open.
        const int r = tavel_gets(ifile);
        if (r == TBL_EOF) break;
        if (r < 0) return r;
    }
    const int last_end = s.ncols > 0 ? s.colinfo[s.ncols - 1].endcol : 0;
    s.key_bytes += static_cast<long>(nbar) * (last_end + 2);
    for (int c = 0; c < s.ncols; ++c) {
        colstruct &col = s.colinfo[c];
        std::string *texts[5] = {&col.dtyp, &col.unit, &col.null, &col.scal, &col.zero};
        for (int b = 1; b < BAR_LINES; ++b) {
            if (b < nbar) {
                const char *cell = tbl_subtit[static_cast<std::size_t>(b) * cellcap + c].data();
                bounded_copy(*texts[b - 1], TBL_TEXT_LEN, cell, std::strlen(cell));
            } else {
                texts[b - 1]->clear();
            }
        }
    }
    return 0;
}

// Clears the attribute cells of a closed table's columns.
void tavel_clear_cells(int ncols)
{
    // Ending each cell at its first byte is enough, as the cells are read as terminated text.
    for (int b = 0; b < BAR_LINES; ++b)
        for (int c = 0; c < ncols && c < cellcap; ++c) tbl_subtit[static_cast<std::size_t>(b) * cellcap + c][0] = '\0';
}

// Opens a table and returns its slot number, or a TBL_ code on failure. The steps depend on their
// order: the header gives the column count that sizes the cells and the line length that sizes the
// value buffer, and tavel_subtit then fills the cells.
int tavel_open(const char *fname, int *numcol)
{
    int ifile = -1;
    int r = tavel_mallc(&ifile);
    if (r < 0) return r;
    FILE *f = fname ? std::fopen(fname, "r") : nullptr;
    if (!f) {
        std::printf("Error in opening input file \n");
        return TBL_ERR;
    }
    // From here the slot counts as taken, so a later failure has to go through tavel_close.
    tbl[ifile].tfile.reset(f);
    int ncols = 0;
    r = tavel_keymallc(ifile);
    try {
        if (r >= 0) r = tavel_header(ifile, &ncols);
        if (r >= 0) r = tavel_submallc(ifile, ncols);
        if (r >= 0) r = tavel_valmallc(ifile);
        if (r >= 0) r = tavel_subtit(ifile);
    } catch (const std::bad_alloc &) {
        // Column names and attribute texts are the only allocations left unchecked.
        set_error(NOMEM_COLS);
        r = TBL_NOMEM;
    }
    if (r < 0) {
        tavel_close(ifile);
        return r;
    }
    tbl[ifile].at_start = true;
    if (numcol) *numcol = ncols;
    return ifile;
}
