// Fixtures of the tessel_flagmerge tests: tile images written with CFITSIO, FIF tables,
// the texts the program prints, and the masking of its clock readings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fitsfixture.h"
#include "modulefixture.h"

namespace merge_test {

using modulefixture::capture_stdout;

// Writes an 8-bit image nx x ny x nz (planes one after another, rows x fastest); nz 0
// writes a 2-D image. Throws on failure.
void write_u8_cube(const std::string &path, int nx, int ny, int nz, const std::vector<unsigned char> &pixels,
                   const std::vector<tessel_test::Card> &cards = {});
// A 16-bit image nx x ny x nz (nz 0: 2-D), as write_u8_cube.
void write_i16_cube(const std::string &path, int nx, int ny, int nz, const std::vector<short> &pixels,
                    const std::vector<tessel_test::Card> &cards = {});
// A 2-D image of any BITPIX whose pixels are all `value`.
void write_filled(const std::string &path, int bitpix, int nx, int ny, double value,
                  const std::vector<tessel_test::Card> &cards = {});

// Offsets of a tile image in the FIF grid, as tessel_flagstack writes them.
std::vector<tessel_test::Card> offsets(int xoff, int yoff, std::vector<tessel_test::Card> more = {});

// FIF table of a frame nx x ny (the other keywords fixed), and the header cards its
// sky record prints.
std::string fif_table(int nx, int ny);
std::string fif_cards(int nx, int ny);

// Banner with the clock masked; `namelist_note` adds the line of a run without -n.
std::string banner(bool namelist_note = true);
// Closing lines of a failed run, after the step's own output.
std::string failed(int message, const std::string &message_text, int function, const std::string &function_text,
                   bool verbose = false);
// Closing lines of a good run.
std::string succeeded(bool verbose = false);
// Hides the local time of the banner and the processor time of the report.
std::string mask(const std::string &out);

// Usage text and the command-line step's two failure texts.
extern const std::string USAGE;
extern const std::string SYNTAX;
extern const std::string INCOMPLETE;

}  // namespace merge_test
