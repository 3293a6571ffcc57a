// The record rules pairsieve and twincheck need: free-form console records and
// reads, field format texts on output, fixed-width input fields, the column lookup
// findcol, the format builders, and the command-line file-name rules.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "loadids.h"

namespace mrec {

constexpr size_t kNameMax = 150;  // file names the tools hold

// One item of a record: a text, an integer or a 32-bit real.
struct Item {
    enum Kind { Text, Int, Real } kind;
    std::string text;
    long long i = 0;
    float r = 0;
    Item(const char *t) : kind(Text), text(t) {}
    Item(std::string t) : kind(Text), text(std::move(t)) {}
    Item(int v) : kind(Int), i(v) {}
    Item(float v) : kind(Real), r(v) {}
    Item(double v) : kind(Real), r(static_cast<float>(v)) {}
};

// A free-form record: a leading blank, texts joined as they are, one blank
// between any other two neighbours, shortest round-trip reals. No line end.
std::string freeform(const std::vector<Item> &items);

// The records that field format text `fmt` lays out for `items` (I, F, 1pE, A,
// quoted text, X, repeat counts, "/"). Output stops at the first data item with
// no value left. A malformed text gives one record of asterisks.
std::vector<std::string> format(const std::string &fmt, const std::vector<Item> &items);

// Writes one record and its line end.
void put(std::FILE *f, const std::string &record);

// Free-form read of the first integer of `text`.
enum ReadResult { ReadOk, ReadNone, ReadBad };
[[nodiscard]] ReadResult read_int(const std::string &text, int &value);
// The same over positions left..right (1-based, inclusive) of `line`.
[[nodiscard]] ReadResult read_int(const std::string &line, int left, int right, int &value);

// Fixed-width input fields at 1-based position `pos`, `w` characters (blank beyond
// the line's end): blanks ignored, all blanks read 0, a real without a point gets
// `d` implied decimals. False when the field does not read.
[[nodiscard]] bool fixed_int(const std::string &line, int pos, int w, int &value);
[[nodiscard]] bool fixed_real(const std::string &line, int pos, int w, int d, float &value);

// Column span of `name` (trailing blanks ignored for the search, shown as given in
// the messages) in column-name line `line`. False with the two failure records in
// `records` when the name or a bar around it is missing.
struct ColSpan {
    int left = 0, right = 0;
};
[[nodiscard]] bool findcol(const std::string &line, const std::string &name, ColSpan &span,
                           std::vector<std::string> &records);

// `text` blank-padded (or cut) to n characters.
std::string padded(const std::string &text, size_t n);

// "('\ ',A   n)": the comment line holding an n-character text.
std::string makefmt(int n);

// A file-name argument without trailing blanks; a name longer than the 150
// characters a tool holds is refused (it would be cut and could name another file).
[[nodiscard]] merged::Outcome filename_arg(const char *arg, std::string &name);

// An option argument cut or blank-padded to `len` characters.
std::string option_arg(const char *arg, size_t len);

// True when `name` is not blank and names an existing file that is not a folder.
bool file_exists(const std::string &name);

// True when both names exist and are the same file (however named).
bool same_file(const std::string &a, const std::string &b);

// "<tool> vsn <vsn> execution begun|ended <date>" as a free-form record.
std::string start_line(const char *tool, const char *vsn);
std::string end_line(const char *tool, const char *vsn);

}  // namespace mrec
