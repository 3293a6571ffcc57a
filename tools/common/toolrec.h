// Record layer of the source-list tools: field format texts (fixed-width output
// and input), free-form console records and reads, line reading, column spans of
// bar-delimited tables, the run-time format builders and the shared run
// conventions (exit statuses, message path, start and end lines, argument tests).
//
// Everything lives in namespace toolrec; a tool writes `using namespace toolrec;`.
// Positions of spans are 1-based and inclusive, as the tables count them.
// Nothing here keeps state between calls except reused scratch buffers, so the
// functions may be called once per data line without allocating.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace toolrec {

// ---- Limits and exit statuses -------------------------------------------------

constexpr std::size_t kLineSize = 5000;  // one input line (readline)
constexpr std::size_t kNameSize = 150;   // a file name from the command line
constexpr std::size_t kValueSize = 25;   // a numeric value from the command line
constexpr std::size_t kVsnSize = 11;     // a tool's version text
constexpr std::size_t kDateSize = 24;    // the date text

constexpr int kStatusOk = 0;     // successful run
constexpr int kStatusFault = 2;  // failure the tool does not catch itself (I/O, bad format text)
constexpr int kStatusUsage = 32; // usage text of pairsieve, twincheck, holeflux
constexpr int kStatusError = 64; // every reported error (and the usage text of sigtune, skyalign)

// Result of the record functions below.
enum class RecStatus {
    ok = 0,
    bad_format,  // the field format text is not valid
    wrong_kind,  // a value or target of a kind the item does not take (text for I, integer for F...)
    bad_value,   // input text that does not read as the expected kind, or outside its range
    no_value,    // free-form read: the text ended before a value began
    bad_span,    // writefield: the format's width differs from the span, or the span leaves the line
    io_error,    // writing the record to its file failed
};

// ---- Values handed to the output interpreter ----------------------------------

// One output value; built implicitly from an integer, a real or a text. A float
// stays single precision (free-form writes it at that precision). A text is only
// viewed: it must outlive the call.
struct Field {
    enum Kind { Int, Real4, Real8, Text } kind;
    long long i = 0;
    double r = 0.0;
    std::string_view s;

    Field(int v) : kind(Int), i(v) {}
    Field(long v) : kind(Int), i(v) {}
    Field(long long v) : kind(Int), i(v) {}
    Field(unsigned v) : kind(Int), i(v) {}
    Field(unsigned long v) : kind(Int), i(static_cast<long long>(v)) {}
    Field(unsigned long long v) : kind(Int), i(static_cast<long long>(v)) {}
    Field(float v) : kind(Real4), r(v) {}
    Field(double v) : kind(Real8), r(v) {}
    Field(std::string_view v) : kind(Text), s(v) {}
    Field(const char *v) : kind(Text), s(v) {}
    Field(const std::string &v) : kind(Text), s(v) {}
};

// One receiving variable of a read. An int is 32-bit; a float receives a value
// rounded once to single precision. Text targets: Target(s) receives the value at
// its own length; Target::text(s, len) is a fixed text of len characters, the
// value cut or blank-padded to len (as a tool's fixed text fields are).
// Targets point at the caller's variables, which must outlive the call.
struct Target {
    enum Kind { Int, Real4, Real8, Text } kind;
    void *p;
    std::size_t len = 0;  // Text: 0 = free length, else the fixed length

    Target(int &v) : kind(Int), p(&v) {}
    Target(float &v) : kind(Real4), p(&v) {}
    Target(double &v) : kind(Real8), p(&v) {}
    Target(std::string &v) : kind(Text), p(&v) {}
    static Target text(std::string &v, std::size_t len)
    {
        Target t(v);
        t.len = len;
        return t;
    }
};

// ---- Field format texts ---------------------------------------------------------

// A parsed field format text such as "(I10,I3,I4,I9,I4,I9)" or
// "('\ No. of Sources in File #1:',I7)". Items: 'text' (doubled quote = one quote),
// Iw, Fw.d, Ew.d, kP (scale factor, stays in force until changed), Aw, A, nX,
// repeat counts (2I8, 0p2F9.2), "/" (new record), "$" (no advance at the end).
// Blanks outside quoted text are ignored, letters may be either case. Parse once
// and reuse: output and input never parse again.
class FieldFormat {
public:
    FieldFormat() = default;
    // Parses text; on failure the object is invalid (every use gives bad_format).
    explicit FieldFormat(std::string_view text) { (void)parse(text); }
    // Replaces the contents with the parsed text. Returns ok or bad_format.
    [[nodiscard]] RecStatus parse(std::string_view text);
    bool valid() const { return valid_; }

    struct Item {
        enum Kind { Lit, I, F, E, A, X, Slash, Scale } kind;
        int count = 1;  // repeat count (I, F, E, A; X: the number of blanks; Slash: records)
        int w = 0;      // field width; A without width: -1
        int d = 0;      // decimals (F, E); scale factor (Scale)
        std::size_t off = 0, len = 0;  // literal text in lits_
    };

private:
    friend struct FormatAccess;
    std::vector<Item> items_;
    std::string lits_;
    bool advance_ = true;   // false when the text holds "$"
    bool has_data_ = false; // at least one I, F, E or A item
    bool valid_ = false;
};

// Lays out values with format f and APPENDS the characters to out: a line feed
// ends each record ("/" and the closing parenthesis), none after a "$" format.
// Writing stops at the first data item for which no value is left; more values
// than data items start the format again on a new record. A numeric value too
// wide for its field fills it with asterisks. Returns ok, bad_format or
// wrong_kind (what was laid out before the bad item stays in out).
[[nodiscard]] RecStatus fmtwrite(std::string &out, const FieldFormat &f, std::initializer_list<Field> values);

// The same, written to file `out` (a shared scratch buffer, no allocation per
// call once warm). Returns ok, bad_format, wrong_kind or io_error.
[[nodiscard]] RecStatus writerec(std::FILE *out, const FieldFormat &f, std::initializer_list<Field> values);
// Parses `fmt` on the spot: for records written once (header and comment lines).
[[nodiscard]] RecStatus writerec(std::FILE *out, std::string_view fmt, std::initializer_list<Field> values);

// Splits one fixed-width record with format f into targets, in order: Iw and
// Fw.d/Ew.d ignore blanks, an all-blank field reads 0, a real without a point
// takes its last d digits as decimals, an exponent may be E, D (either case) or a
// sign alone; Aw takes w characters, A as many as the target holds; nX skips. A
// record shorter than the format reads as blank-padded. Targets beyond the data
// items are left unchanged; quoted text or "/" met while targets remain is
// bad_format (one record, no literals). Returns ok, bad_format, wrong_kind or
// bad_value (targets before the bad field are set).
[[nodiscard]] RecStatus fmtread(const FieldFormat &f, std::string_view record, std::initializer_list<Target> targets);

// One field of a fixed-width record read without a format: the w characters at
// 0-based position pos, read as fmtread reads an Iw (int) or an Fw.d (float, no
// scale factor) field there. For loops over large files whose record layout is
// known. Returns ok or bad_value; v is set only on ok.
[[nodiscard]] RecStatus readfixed(std::string_view record, std::size_t pos, std::size_t w, int &v);
[[nodiscard]] RecStatus readfixed(std::string_view record, std::size_t pos, std::size_t w, int d, float &v);

// ---- Free-form records ----------------------------------------------------------

// Builds one free-form record: a leading blank, then the items (a record of no
// items is empty: message() writes an empty line); two texts next to
// each other are joined, any other neighbours get one blank between them; an
// integer in its shortest form; a real in the shortest digits that read back at
// its stored precision (float as float): 0.00123, 1.5, 15., 1.5E+7, 2.E-9, 0.
class FreeForm {
public:
    FreeForm() { clear(); }
    void clear();  // back to the record of no items
    FreeForm &operator<<(std::string_view text);
    FreeForm &operator<<(const char *text) { return *this << std::string_view(text); }
    FreeForm &operator<<(const std::string &text) { return *this << std::string_view(text); }
    FreeForm &operator<<(int v) { return integer(v); }
    FreeForm &operator<<(long v) { return integer(v); }
    FreeForm &operator<<(long long v) { return integer(v); }
    FreeForm &operator<<(unsigned v) { return integer(v); }
    FreeForm &operator<<(unsigned long v) { return integer(static_cast<long long>(v)); }
    FreeForm &operator<<(unsigned long long v) { return integer(static_cast<long long>(v)); }
    FreeForm &operator<<(float v);
    FreeForm &operator<<(double v);
    // The record without its line feed.
    const std::string &text() const { return buf_; }

private:
    FreeForm &integer(long long v);
    void sep(bool is_text);
    std::string buf_;
    enum { None, TextItem, NumItem } last_ = None;
};

// The shortest text of a real as a free-form record writes it (no blanks).
std::string realtext(double v);
std::string realtext(float v);

// The free-form record of the items as text (its leading blank, no line feed;
// empty for no items): for a record laid out now and written later, such as a
// failure report handed back to the caller.
template <class... T>
std::string fftext(const T &...items);

// Writes one free-form record and a line feed to file `out`. Returns ok or io_error.
template <class... T>
[[nodiscard]] RecStatus ffwrite(std::FILE *out, const T &...items);

// The console message path of every tool: one free-form record on standard output.
template <class... T>
void message(const T &...items);

// Reads values free-form from text into targets, in order: values separated by
// blanks, tabs or one comma (blanks around it included); "/" ends the read; an
// empty value between commas and targets after "/" keep their contents; r*v is r
// copies of v, r* r empty values. Integer: sign and digits, 32-bit range. Real:
// sign, digits with an optional point, exponent by E, D or a sign alone. Text:
// quoted ('..' or "..", doubled quote = one) or up to a blank, comma or "/".
// Returns ok, bad_value, wrong_kind, or no_value when the text ends before a
// value for every target began (targets read so far are set).
[[nodiscard]] RecStatus ffread(std::string_view text, std::initializer_list<Target> targets);

// ---- Lines, date, text helpers ----------------------------------------------------

enum class LineStatus {
    ok,    // a line was read
    cut,   // a line was read, but it was longer than 5000 characters: the rest was skipped
    end,   // end of file before any character of a line
    error, // the file could not be read (the tool ends with status 2)
};

// What becomes of the characters of a line past the 5000 kept: skip passes over
// them up to the line feed (the next read gives the next line); stop leaves them
// unread, for a caller that refuses such a line and ends the run. Either way
// they are never held, so a line costs at most 5000 characters.
enum class LongLine { skip, stop };

// Reads the next line of `in` into `line`, which becomes exactly 5000 characters:
// the line without its line feed (and without a carriage return just before it),
// blank-padded. A last line without a line feed counts as a line.
[[nodiscard]] LineStatus readline(std::FILE *in, std::string &line, LongLine rest = LongLine::skip);

// The same line rule without the padding: `line` receives only the line's own
// characters (at most 5000; line.size() is its length). Every reader of this
// layer (readfield, fmtread, locatecol, trimlen) treats positions past the end
// as blanks, so a line read either way gives the same values; this one saves
// writing 5000 characters per line in loops over large files.
[[nodiscard]] LineStatus readline_bare(std::FILE *in, std::string &line, LongLine rest = LongLine::skip);

// Length of text without its trailing blanks (0 for an all-blank text).
std::size_t trimlen(std::string_view text);
// text without its trailing blanks.
std::string_view trimmed(std::string_view text);
// text cut or blank-padded to exactly n characters.
std::string padded(std::string_view text, std::size_t n);

// Local time t as the 24-character date text "Mon Dec  1 09:05:07 2026" (English
// names whatever the locale; day of month blank-padded).
std::string datetext(std::time_t t);
std::string datetext();  // now

// ---- Column spans ---------------------------------------------------------------

// A column of a bar-delimited table: from the '|' before its name (left) up to the
// character before the next '|' (right), 1-based, inclusive.
struct Span {
    int left = 0;
    int right = 0;
    int width() const { return right - left + 1; }
};

enum class ColStatus { found, no_name, no_bar_before, no_bar_after };

// The search of findcol without its report: the first occurrence of the trimmed
// name in line (case-sensitive substring, so Delta_X is found inside an earlier
// Delta_XY), the '|' before it and the first '|' after it within the trimmed line.
// Sets span only when found.
[[nodiscard]] ColStatus locatecol(std::string_view line, std::string_view name, Span &span);

// findcol(line, name): the span of column `name` in the column-name line. On
// failure writes the message (name shown as given, padding included) and then the
// trimmed line as two console records, and ends the run with status 64.
Span findcol(std::string_view line, std::string_view name);

// The console record findcol writes for a failure (no leading blank, no line feed).
std::string findcol_message(ColStatus st, std::string_view name);

// ---- Fields of a data line --------------------------------------------------------

// The characters of positions span.left to span.right that the line holds (those past its end
// are blanks to every reader, so they are left out).
std::string_view span_text(std::string_view line, Span span);

// readfield(line, span, v): reads one value free-form from positions span.left to
// span.right of line (positions past the end of line count as blanks). Returns ok,
// bad_value (letters, a point in an integer field, out of range) or no_value (only
// blanks): the tool gives its read error for both.
[[nodiscard]] RecStatus readfield(std::string_view line, Span span, int &v);
[[nodiscard]] RecStatus readfield(std::string_view line, Span span, float &v);
[[nodiscard]] RecStatus readfield(std::string_view line, Span span, double &v);

// writefield(line, span, f, v): replaces positions span.left to span.right of line
// by v laid out with f, whose record must be exactly span.width() characters; the
// rest of the line is untouched. Returns ok, bad_format, wrong_kind or bad_span
// (line unchanged then).
[[nodiscard]] RecStatus writefield(std::string &line, Span span, const FieldFormat &f, Field v);

// ---- Format builders (results blank-padded to their size) ---------------------------

// "('\ ',A", n in 4 characters, ")": the comment line "\ " + text in an n-character field. Size 14.
void makefmt(std::string &fmt, int n);
// "(A", n in 4 characters, ")": the text in an n-character field. Size 14 in pairsieve, 11 elsewhere.
void makefmta(std::string &fmt, int n, std::size_t size = 11);
// "(I", n in 4 characters, ")": one integer field of width n. Size 11.
void makefmti(std::string &fmt, int n);
// "(1pE", n in 2 characters, "  .", d, ")": one scientific field of width n, d decimals. Size 11.
// A width above 99 gives "**" in place of the width (not a valid format text).
void makefmtf(std::string &fmt, int n, char d);
// Widths that do not fit their places (above 9999, or below -999) are written as asterisks.

// ---- Run conventions ------------------------------------------------------------------

// Flushes standard output and every open output stream, then ends the run with
// status; a run that would end with 0 but could not write its standard output
// (where twincheck may write its table) ends with 2 instead.
[[noreturn]] void stop(int status);

// Reports a failure the tool does not catch itself ("ERROR: " and the items as one
// console record) and ends the run with status 2.
template <class... T>
[[noreturn]] void fault(const T &...items);

// "<tool> vsn <vsn> execution begun <date>" and "... execution ended <date>" as
// console records; vsn keeps its inner blanks.
void startline(std::string_view tool, std::string_view vsn);
void endline(std::string_view tool, std::string_view vsn);

// Argument i (1-based) of the command line cut or blank-padded to size characters;
// an argument beyond the last is all blanks.
std::string getarg(int argc, char **argv, int i, std::size_t size);

// True when arg, cut or padded to len characters, equals opt padded to len:
// optmatch("-ab", "-a", 2) is true, optmatch("-ix", "-i", 3) is false.
bool optmatch(std::string_view arg, std::string_view opt, std::size_t len);

// The file-existence test: the trimmed name names an existing file that is not a
// folder; an all-blank name counts as missing.
bool file_exists(std::string_view name);

// The missing-input messages, followed by the trimmed name: pairsieve, twincheck
// and holeflux write kNotFoundError, sigtune and skyalign kNotFoundPlain.
constexpr const char *kNotFoundError = "ERROR: File not found: ";
constexpr const char *kNotFoundPlain = "File not found: ";
// When name fails file_exists: message(text, trimmed name) and stop(64).
void require_file(std::string_view name, const char *text = kNotFoundError);

// A file name argument longer than the 150 characters a tool holds is refused:
// the tool writes message(kNameTooLong, argument) and stops with status 64.
constexpr const char *kNameTooLong = "ERROR: file name longer than 150 characters: ";
bool name_too_long(std::string_view arg);

// An output file that is one of the run's input files (the same file under any
// name: same device and inode, links followed, or for a file not made yet the
// same folder and last name) is refused before anything is opened for writing:
// the tool writes message(kOutputIsInput, output name) and stops with status 64.
// Names are trimmed; an all-blank name is no file.
constexpr const char *kOutputIsInput = "ERROR: output file is also an input file: ";
bool output_is_input(std::string_view output, const std::vector<std::string_view> &inputs);

// Two outputs of one run that are one file (as output_is_input tells files
// apart) are refused too, since the later would replace the earlier: the tool
// writes message(kSameOutputs, the later name) and stops with status 64. A
// character device such as /dev/null, or a FIFO such as the pipe that /dev/stdout
// may name, takes any number of outputs: writing through it replaces nothing.
constexpr const char *kSameOutputs = "ERROR: two output files are the same file: ";
bool same_output(std::string_view a, std::string_view b);

// ---- Template definitions -------------------------------------------------------------

namespace detail {
FreeForm &scratch_record();  // reused record buffer of message/ffwrite
RecStatus put_record(std::FILE *out, const FreeForm &rec);
}  // namespace detail

template <class... T>
std::string fftext(const T &...items)
{
    FreeForm rec;
    ((void)(rec << items), ...);
    return rec.text();
}

template <class... T>
RecStatus ffwrite(std::FILE *out, const T &...items)
{
    FreeForm &rec = detail::scratch_record();
    rec.clear();
    ((void)(rec << items), ...);
    return detail::put_record(out, rec);
}

template <class... T>
void message(const T &...items)
{
    (void)ffwrite(stdout, items...);
}

template <class... T>
void fault(const T &...items)
{
    message("ERROR: ", items...);
    stop(kStatusFault);
}

}  // namespace toolrec
