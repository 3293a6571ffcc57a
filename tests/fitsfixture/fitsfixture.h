// FITS fixtures for tests: write small images with CFITSIO and read them back.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tessel_test {

// One header keyword to write: integer, real or text value.
struct Card {
    std::string key;
    enum Kind { Int, Real, Text } kind = Int;
    long ival = 0;
    double rval = 0.0;
    std::string sval;
    std::string comment;
};
Card int_card(const std::string &key, long v, const std::string &comment = "");
Card real_card(const std::string &key, double v, const std::string &comment = "");
Card text_card(const std::string &key, const std::string &v, const std::string &comment = "");

// Writes a 2-D 16-bit image nx x ny (row-major, x fastest) with the given cards. Throws on failure.
void write_i16_image(const std::string &path, int nx, int ny, const std::vector<short> &pixels,
                     const std::vector<Card> &cards = {});

struct FitsImage {
    int bitpix = 0;
    std::vector<long> naxes;
    std::vector<double> pixels;           // every pixel of the primary array, in file order
    std::vector<std::string> cards;       // every 80-column header card, END excluded
    // Value text of a keyword as CFITSIO reads it (quotes removed), or "" when missing.
    std::string value(const std::string &key) const;
    bool has(const std::string &key) const;
};
// Reads the primary array and header of an image. Throws on failure.
FitsImage read_image(const std::string &path);

// Headers laid out by hand, for those the library would not write (repeated keywords, PCOUNT in a
// primary header, cut files): a card "KEY     = value" with the value as written (a quoted text
// from column 11, anything else right-justified to column 30), or the text of a card as it is.
std::string card(const std::string &key, const std::string &value);
std::string card(const std::string &text);
// The bytes of one HDU: `cards` and END, blank-filled to whole records, then `data`, zero-filled to
// whole records when `pad`.
std::string hdu_bytes(const std::vector<std::string> &cards, const std::string &data = "", bool pad = true);
// 16-bit values as the file stores them (big-endian).
std::string be16(const std::vector<short> &values);

// Runs fitsverify on a file; returns its report and whether it found no errors.
std::pair<bool, std::string> fitsverify(const std::string &path);

}  // namespace tessel_test
