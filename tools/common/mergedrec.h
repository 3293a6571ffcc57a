// What pairsieve, twincheck and their loader need beyond the record layer
// (toolrec.h): raw table lines that end the run when they cannot be written, the
// findcol search that hands its report back instead of printing it, and the
// file-name rules of their command lines and outputs.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "toolrec.h"

namespace mrec {

// Writes `record` as it stands and a line end to f (a table line, or a record
// laid out earlier with toolrec::fftext); a failed write ends the run with status 2.
void put(std::FILE *f, std::string_view record);

// A write of the record layer that failed ends the run with status 2.
void check(toolrec::RecStatus st);

// Column span of `name` in the column-name line; false with the message record
// and the trimmed line in `records` (free-form records) when it is missing or lacks a bar.
[[nodiscard]] bool findcol(std::string_view line, std::string_view name, toolrec::Span &span,
                           std::vector<std::string> &records);

// A file-name argument without trailing blanks. A name longer than 150
// characters is refused: the message and status 64 end the run.
std::string filename_arg(const char *arg);

// The fields of a dump record, (I8,I8,F8.2,F8.2,11X,I7,I8,19X,F8.1): seed, an
// unused integer, seed x and y, candidate band, candidate, chi-square.
struct DumpRecord {
    int seed = 0, unused = 0;
    float x = 0, y = 0;
    int band = 0, cand = 0;
    float chisq = 0;
};

// Reads a dump record as fmtread reads it with that format (a short line is
// blank-padded): true when every field reads, false at the first bad one (r
// then holds no useful values). The usual field shapes are read in one pass
// over the line, anything else by the general rules.
[[nodiscard]] bool readdump(std::string_view line, DumpRecord &r);

// The "\ " comment line holding `text` (makefmt), written to f.
void comment(std::FILE *f, const std::string &text);

}  // namespace mrec
