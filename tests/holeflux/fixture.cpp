/*
 * Builds small FITS images and bare pixel files for the tests. Header cards are made as
 * 80-character strings, and writeimage joins them with the pixel bytes, pads both parts to whole
 * blocks and may then cut the file short. writepixels writes only the values, and both writers
 * throw if the stream reports a failure.
 */
#include "fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace hftest {

std::string card(const std::string &key, const std::string &value, const std::string &comment)
{
    char buf[128];
    // The keyword is cut to eight characters, and a value longer than 20 pushes the rest to the
    // right.
    std::snprintf(buf, sizeof buf, "%-8.8s= %20s%s%s", key.c_str(), value.c_str(), comment.empty() ? "" : " / ",
                  comment.c_str());
    std::string s(buf);
    // Pads short cards and cuts long ones, so each card keeps its 80 bytes whatever the comment
    // length.
    s.resize(80, ' ');
    return s;
}

std::string endcard()
{
    std::string s = "END";
    s.resize(80, ' ');
    return s;
}

std::vector<std::string> stdcards(int nx, int ny, const std::string &instr, int channel, double cdelt)
{
    char c1[32], c2[32];
    std::snprintf(c1, sizeof c1, "%.6G", -cdelt);
    std::snprintf(c2, sizeof c2, "%.6G", cdelt);
    return {card("SIMPLE", "T"),          card("BITPIX", "-32"),  card("NAXIS", "2"),
            card("NAXIS1", std::to_string(nx)), card("NAXIS2", std::to_string(ny)),
            card("CDELT1", c1),          card("CDELT2", c2),
            card("INSTRUME", "'" + instr + "'"), card("CHNLNUM", std::to_string(channel)), endcard()};
}

void writeimage(const std::string &path, const Image &im)
{
    std::string bytes;
    for (const std::string &c : im.cards) bytes += c;
    // Rounds up to a multiple of 2880: ten cards give 800 bytes and become 2880, while exactly
    // 2880 stays as it is.
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, ' ');
    for (float v : im.pixels) {
        std::uint32_t w;
        std::memcpy(&w, &v, 4);
        unsigned char b[4];
        if (im.native) {
            std::memcpy(b, &w, 4);
        } else {
            // Shifts put the highest byte first whatever the byte order of the machine.
            b[0] = static_cast<unsigned char>(w >> 24);
            b[1] = static_cast<unsigned char>(w >> 16);
            b[2] = static_cast<unsigned char>(w >> 8);
            b[3] = static_cast<unsigned char>(w);
        }
        bytes.append(reinterpret_cast<const char *>(b), 4);
    }
    bytes.resize((bytes.size() + 2879) / 2880 * 2880, '\0');
    // The cut comes after padding and counts header bytes too. A keep beyond the end changes
    // nothing.
    if (im.keep != std::string::npos && im.keep < bytes.size()) bytes.resize(im.keep);
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void writepixels(const std::string &path, const std::vector<float> &pixels, bool swapped)
{
    std::string bytes(pixels.size() * 4, '\0');
    std::memcpy(&bytes[0], pixels.data(), bytes.size());
    if (swapped)
        for (std::size_t k = 0; k < bytes.size(); k += 4) {
            std::swap(bytes[k], bytes[k + 3]);
            std::swap(bytes[k + 1], bytes[k + 2]);
        }
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

}  // namespace hftest
