// Glue between pairsieve / twincheck and the record layer (toolrec.h): failure
// records kept as texts (the loader reports, the caller prints and stops), reads
// that tell "no value" from "bad value", and the file-name rules.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "loadids.h"
#include "toolrec.h"

namespace mrec {

using toolrec::Field;

// One item of a console record kept for later: a text, an integer or a 32-bit real.
struct Item {
    enum Kind { Text, Int, Real } kind;
    std::string text;
    long long i = 0;
    float r = 0;
    Item(const char *t) : kind(Text), text(t) {}
    Item(std::string t) : kind(Text), text(std::move(t)) {}
    Item(int v) : kind(Int), i(v) {}
    Item(float v) : kind(Real), r(v) {}
};

// The free-form record of the items (no line end; empty for no items).
std::string freeform(const std::vector<Item> &items);

// Writes one finished record and its line end; a failed write ends the run with status 2.
void put(std::FILE *f, const std::string &record);

// A write of the record layer that failed ends the run with status 2.
void check(toolrec::RecStatus st);

// Free-form read of the first integer of `text`, or of positions left..right of `line`.
enum ReadResult { ReadOk, ReadNone, ReadBad };
[[nodiscard]] ReadResult read_int(const std::string &text, int &value);
[[nodiscard]] ReadResult read_int(const std::string &line, int left, int right, int &value);

// Column span of `name` in the column-name line; false with the message record
// and the trimmed line in `records` when it is missing or lacks a bar.
[[nodiscard]] bool findcol(const std::string &line, const std::string &name, toolrec::Span &span,
                           std::vector<std::string> &records);

// A file-name argument without trailing blanks; refused when longer than 150.
[[nodiscard]] merged::Outcome filename_arg(const char *arg, std::string &name);

// An option argument cut or blank-padded to `len` characters.
std::string option_arg(const char *arg, size_t len);

// True when both names exist and are the same file (however named).
bool same_file(const std::string &output, const std::string &input);

// The "\ " comment line holding `text` (makefmt), written to f.
void comment(std::FILE *f, const std::string &text);

}  // namespace mrec
