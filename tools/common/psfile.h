// The point-source file as sigtune and skyalign take it: their command line of
// flag and value pairs, the header copy with the count keyword, the added comment
// line, the column lookup, the data-line loop and the line count at the end. Each
// tool brings its own texts, its columns and the work on one data line.
//
// Every failure here writes its console records and ends the run (status 64 for
// a reported error, 2 for a fault such as an output that cannot be written).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "toolrec.h"

namespace psfile {

// What tells the two tools apart in the shared steps. Texts are the tool's own
// and must outlive the run.
struct Tool {
    const char *name;       // the tool's name in its start and end lines
    const char *vsn;        // the 11-character version text
    const char *generated;  // the added comment line up to the version text
    std::size_t flagsize;   // characters of a flag that are compared
    void (*usage)();        // writes the usage text and ends the run (never returns)
};

// A flag whose value is one real, with its texts.
struct RealFlag {
    const char *flag;        // the flag as compared, at most flagsize characters
    const char *illegal;     // a value that does not read: this text and the value
    const char *using_text;  // a value taken: this text and the value
    const char *missing;     // the flag never given
    double *value;           // receives the value; the caller's variable
    bool got = false;        // set once the flag has been taken
};

// A used column of the data lines. The tool fills the texts; locate() sets span
// and build_format() ff.
struct Column {
    const char *name;           // the column name searched in the column-name line
    const char *not_found;      // the locate failures, each followed by the column-name line
    const char *no_bar_before;
    const char *no_bar_after;
    const char *decimals;       // the field format after "(1x,F" and the width, e.g. ".3)"
    const char *read_error;     // a value that does not read, followed by the lines read
    toolrec::Span span{};
    toolrec::FieldFormat ff{};
};

// The input and output names as the command line gave them (150 characters).
struct Files {
    std::string infilnam;
    std::string outfilnam;
};

// Writes the start line and returns the date text it shows (24 characters), the
// one the added comment line carries.
std::string begin(const Tool &tool);

// Takes the arguments in pairs from argument 1 on: -i (tested for existence at
// once), -o, and the real flags of reals[0..n). An unknown flag, a value that
// does not read, or a flag never given after all pairs writes its message, an
// empty line and the usage text. Returns the file names; each real flag's value
// and got are set. The caller has checked the number of arguments.
Files take_args(const Tool &tool, int argc, char **argv, RealFlag *reals, std::size_t n);

template <std::size_t N>
Files take_args(const Tool &tool, int argc, char **argv, RealFlag (&reals)[N])
{
    return take_args(tool, argc, argv, reals, N);
}

// One run over a point-source file: the input open for reading, the output
// created, both owned and closed here. The current line is always 5000
// characters, blank-padded. tool is kept by reference and must outlive the run.
class Copy {
public:
    // Refuses an output that is the input, then opens both files (a failure to
    // open either is a fault, status 2).
    Copy(const Tool &tool, const Files &files);

    // The header copy up to the first data line: header lines, the count keyword,
    // the added comment line (tool.generated, the version text, on, date), the
    // column-name line, the columns located there in order (cols[0..n)), then the
    // further column lines. The first data line is then current.
    void header(const std::string &date, Column *cols, std::size_t n);
    template <std::size_t N>
    void header(const std::string &date, Column (&cols)[N])
    {
        header(date, cols, N);
    }

    // The data lines from the current one: process() rewrites the current line in
    // place (through field and rewrite), which is then written; the loop stops
    // after the count of the keyword (a count of 0 or below never stops it) or at
    // the end of the input.
    template <class F>
    void data(F &&process)
    {
        for (int n = 1;; ++n) {
            process();
            copyline(line_);
            if (n == nsrc_ || !next_data()) break;
        }
    }

    // The value of column c in the current line, read free-form; a text that does
    // not read or holds no value ends the run with c.read_error and the lines read.
    [[nodiscard]] double field(const Column &c) const;
    // Writes v into column c of the current line with the column's field format
    // (a fault if it cannot).
    void rewrite(const Column &c, double v);

    // Ends the run with text and the number of lines read so far (status 64).
    [[noreturn]] void fail(const char *text) const;

    // Closes the output (a fault if that fails) and writes the line count.
    void finish();

private:
    struct FileCloser {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    using File = std::unique_ptr<std::FILE, FileCloser>;

    toolrec::LineStatus nextline();
    bool next_data();
    void copyline(std::string_view line);
    void locate(Column &c) const;
    void build_format(Column &c) const;

    const Tool &tool_;
    std::string outfilnam_;
    File in_, out_;
    std::string line_;
    int nlines_ = 0;
    int nsrc_ = 0;
    std::string fmt_;             // scratch of copyline
    toolrec::FieldFormat copyff_;
};

}  // namespace psfile
