/*
 * Writes the FITS images and builds the texts that the merge tests use as input and as expected
 * output. The image writers all go through write_image, which passes one CFITSIO status from step
 * to step and throws if any of them failed. fif_table and fif_cards give the same sky values, once
 * as keyword lines to be read and once as printed cards, so they have to be changed together. The
 * message builders return pieces of output in which <TIME> and <T> replace the varying times, so
 * real output needs the same marks before a comparison.
 */
#include "merge_fixture.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

#include <fitsio.h>

namespace merge_test {

using tessel_test::Card;

namespace {

// Turns a CFITSIO status into an exception, so a broken fixture stops the test instead of leaving
// it to run on a bad file. The message joins the step and path with the library's short error
// text.
void check(int status, const std::string &what)
{
    if (status != 0) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        throw std::runtime_error(what + ": " + text);
    }
}

// The kind of a card picks the CFITSIO type; whatever is neither Int nor Real is written as a
// string. fits_update_key replaces a key that exists already, so of two cards with the same key
// the later one wins.
void put_cards(fitsfile *f, const std::vector<Card> &cards, int *status)
{
    for (const auto &c : cards) {
        char *comment = c.comment.empty() ? nullptr : const_cast<char *>(c.comment.c_str());
        if (c.kind == Card::Int) {
            // TLONG makes CFITSIO read a long through the pointer, so the value is first copied
            // into a variable of just that type.
            long v = c.ival;
            fits_update_key(f, TLONG, c.key.c_str(), &v, comment, status);
        } else if (c.kind == Card::Real) {
            double v = c.rval;
            fits_update_key(f, TDOUBLE, c.key.c_str(), &v, comment, status);
        } else {
            fits_update_key(f, TSTRING, c.key.c_str(), const_cast<char *>(c.sval.c_str()), comment, status);
        }
    }
}

// Creates an image of `bitpix` and writes `n` pixels of `datatype` from `data`.
void write_image(const std::string &path, int bitpix, std::vector<long> naxes, int datatype, void *data, long n,
                 const std::vector<Card> &cards)
{
    int status = 0;
    fitsfile *f = nullptr;
    // The leading ! tells CFITSIO to overwrite an existing file instead of failing on it.
    fits_create_file(&f, ("!" + path).c_str(), &status);
    // Checked at once, because without a file there is no handle for the steps below. From here on
    // the status is gathered up to the close.
    check(status, "create " + path);
    fits_create_img(f, bitpix, static_cast<int>(naxes.size()), naxes.data(), &status);
    put_cards(f, cards, &status);
    // With n = 0 only the header is written by this code. CFITSIO counts pixels from 1 and
    // converts from `datatype` to the image's own depth.
    if (n > 0) fits_write_img(f, datatype, 1, n, data, &status);
    // The close comes before the check, so that the handle is not left open when check throws.
    fits_close_file(f, &status);
    check(status, "write " + path);
}

}  // namespace

// A depth of 0 gives two axes, while 1 gives a third axis of length 1. The pixel count must equal
// the product of the sizes, 60 for 4 by 3 by 5; otherwise it throws before any file is created.
void write_u8_cube(const std::string &path, int nx, int ny, int nz, const std::vector<unsigned char> &pixels,
                   const std::vector<Card> &cards)
{
    std::vector<long> naxes = {nx, ny};
    if (nz > 0) naxes.push_back(nz);
    const long n = static_cast<long>(nx) * ny * (nz > 0 ? nz : 1);
    if (pixels.size() != static_cast<size_t>(n)) throw std::runtime_error("pixel count does not match");
    // write_image takes a pointer to non-const data, as CFITSIO does, so the caller's pixels are
    // copied.
    std::vector<unsigned char> copy = pixels;
    write_image(path, BYTE_IMG, naxes, TBYTE, copy.data(), n, cards);
}

// Follows the same rules for depth and pixel count as write_u8_cube, with signed 16-bit pixels.
void write_i16_cube(const std::string &path, int nx, int ny, int nz, const std::vector<short> &pixels,
                    const std::vector<Card> &cards)
{
    std::vector<long> naxes = {nx, ny};
    if (nz > 0) naxes.push_back(nz);
    const long n = static_cast<long>(nx) * ny * (nz > 0 ? nz : 1);
    if (pixels.size() != static_cast<size_t>(n)) throw std::runtime_error("pixel count does not match");
    std::vector<short> copy = pixels;
    write_image(path, SHORT_IMG, naxes, TSHORT, copy.data(), n, cards);
}

// The pixels are handed over as doubles and converted by CFITSIO, so one function serves every
// depth. A value outside the range of `bitpix` sets an overflow status and ends in an exception.
void write_filled(const std::string &path, int bitpix, int nx, int ny, double value, const std::vector<Card> &cards)
{
    std::vector<double> pix(static_cast<size_t>(nx) * ny, value);
    write_image(path, bitpix, {nx, ny}, TDOUBLE, pix.data(), static_cast<long>(pix.size()), cards);
}

// The cards in `more` come after the two offsets, so when they are written an OFFSET_X or OFFSET_Y
// among them replaces the one made here.
std::vector<Card> offsets(int xoff, int yoff, std::vector<Card> more)
{
    std::vector<Card> cards = {tessel_test::int_card("OFFSET_X", xoff, "Offset relative to FIF"),
                               tessel_test::int_card("OFFSET_Y", yoff, "Offset relative to FIF")};
    cards.insert(cards.end(), more.begin(), more.end());
    return cards;
}

// Only the sizes vary. The reference pixel stays at 150.5, 100.5, which is the centre for 300 by
// 200: (300 + 1) / 2 = 150.5. There are no CTYPE lines, so a reader has to fill in the axis types.
std::string fif_table(int nx, int ny)
{
    return "\\int NAXIS1 = " + std::to_string(nx) + "\n\\int NAXIS2 = " + std::to_string(ny) +
           "\n"
           "\\CRVAL1 = 10.5\n"
           "\\CRVAL2 = -20.25\n"
           "\\CRPIX1 = 150.5\n"
           "\\CRPIX2 = 100.5\n"
           "\\CDELT1 = -0.001\n"
           "\\CDELT2 = 0.001\n"
           "\\CROTA2 = 0.0\n";
}

namespace {

// Pads to 79 characters and adds the line feed, 80 in all. `head` must not be longer than 79: the
// unsigned difference would wrap and the string constructor would throw.
std::string card(const std::string &head)
{
    return head + std::string(79 - head.size(), ' ') + "\n";
}

// Right-aligns the number in 20 characters. After a key part of 10, the value 300 gets 17 blanks
// and ends in column 30.
std::string int_value(const std::string &key, int v)
{
    std::string t = std::to_string(v);
    return card(key + std::string(20 - t.size(), ' ') + t);
}

}  // namespace

// The axis types, EPOCH and EQUINOX have no line in fif_table; they are what the program is
// expected to add by itself.
std::string fif_cards(int nx, int ny)
{
    return card("NAXIS   =                    2") + int_value("NAXIS1  = ", nx) + int_value("NAXIS2  = ", ny) +
           card("CRVAL1  =   10.500000000000000") + card("CRVAL2  =  -20.250000000000000") +
           card("CRPIX1  =  150.500000000000000") + card("CRPIX2  =  100.500000000000000") +
           card("CDELT1  =   -0.001000000000000") + card("CDELT2  =    0.001000000000000") +
           card("CROTA2  =    0.000000000000000") + card("CTYPE1  = 'RA--TAN'") + card("CTYPE2  = 'DEC-TAN'") +
           card("EPOCH   =    0.000000000000000") + card("EQUINOX =                 2000");
}

std::string banner(bool namelist_note)
{
    std::string t = "Pipeline Module TESSEL_FLAGMERGE Version 1.7\nProcessing time <TIME>\n\n";
    if (namelist_note) t += "tessel_flagmerge_parse_namelist: Information only: Namelist not specified.\n";
    return t;
}

namespace {

// Pads to at least four digits in lower case, so 22 becomes 0x0016; larger values simply take more
// digits.
std::string hex4(int v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

std::string closing(bool verbose)
{
    std::string t = "Time = <T> seconds\n";
    if (verbose)
        t += "tessel_flagmerge_error_handler: Exception Handler finished.\n"
             "tessel_flagmerge_exit: Memory Deallocated.\n";
    return t;
}

}  // namespace

// The message line comes before the function line, and the full stops are added here, so the texts
// are passed without one. Both codes go through hex4.
std::string failed(int message, const std::string &message_text, int function, const std::string &function_text,
                   bool verbose)
{
    return "tessel_flagmerge Error Message      " + hex4(message) + ": " + message_text + ".\n" +
           "tessel_flagmerge Error in Function  " + hex4(function) + ": " + function_text + ".\n" +
           closing(verbose) + "exit code 64\n";
}

std::string succeeded(bool verbose)
{
    return closing(verbose) + "exit code 0\n";
}

std::string mask(const std::string &out)
{
    return modulefixture::mask_times(out);
}

// Must stay above SYNTAX and INCOMPLETE: objects in one source file are initialised from top to
// bottom, and both copy this string.
const std::string USAGE = "Usage:\n\n"
                          "Required arguments:\n"
                          "-n\tnamelist filename\n"
                          "-f \tfilename defining the FIF input table \n"
                          "-g \tfilename defining the Geometry input table or the ist of input images\n"
                          "-o \tOutput FITS Filename  \n\n"
                          "Optional arguments:\n"
                          "-v\tputs the code in verbose mode\n\n";
const std::string SYNTAX = "parse_args: command line syntax error\n" + USAGE;
const std::string INCOMPLETE = "Error in command line arguments; required input not complete.\n\n" + USAGE;

}  // namespace merge_test
