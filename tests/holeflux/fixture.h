// Band images for the holeflux tests, written byte by byte so that a test can
// shape the header (missing keywords, cards out of place) and the data (NaNs,
// byte order, a short file) as it needs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hftest {

// One 80-column card "KEY     = value" (value right-justified in columns 11-30).
std::string card(const std::string &key, const std::string &value, const std::string &comment = "");
std::string endcard();

// The cards of a 2-D 32-bit float image of instrument/channel with CDELT1 = -cdelt, CDELT2 = cdelt.
std::vector<std::string> stdcards(int nx, int ny, const std::string &instr, int channel, double cdelt = 0.000333);

struct Image {
    int nx = 0, ny = 0;
    std::vector<float> pixels;       // row after row, x fastest
    std::vector<std::string> cards;  // written as given, then blank-padded to a whole block
    bool native = false;             // pixels in machine order instead of FITS (big-endian) order
    std::size_t keep = std::string::npos;  // cut the file to this many bytes
};

// An image of nx x ny pixels valued f(x, y) (x, y from 1).
template <class F>
Image makeimage(int nx, int ny, const std::string &instr, int channel, F f)
{
    Image im;
    im.nx = nx;
    im.ny = ny;
    im.cards = stdcards(nx, ny, instr, channel);
    for (int y = 1; y <= ny; ++y)
        for (int x = 1; x <= nx; ++x) im.pixels.push_back(static_cast<float>(f(x, y)));
    return im;
}

void writeimage(const std::string &path, const Image &im);

// The bytes of pixels only (no header), in machine order: an image with nhdr = 0;
// each pixel's four bytes reversed when swapped: what byteswap = T undoes.
void writepixels(const std::string &path, const std::vector<float> &pixels, bool swapped = false);

}  // namespace hftest
