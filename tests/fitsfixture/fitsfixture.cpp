/*
 * Makes and inspects FITS files for tests. write_i16_image and read_image go through CFITSIO,
 * while card, be16 and hdu_bytes assemble the raw bytes by hand, which also allows files that
 * CFITSIO would not write. CFITSIO calls share one status and do nothing once it is set, so a
 * sequence of them is checked once at its end; a failure becomes an exception.
 */
#include "fitsfixture.h"

#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <fitsio.h>

namespace tessel_test {

// The kind tells write_i16_image which value member to use; the others are not read.
Card int_card(const std::string &key, long v, const std::string &comment)
{
    Card c;
    c.key = key;
    c.kind = Card::Int;
    c.ival = v;
    c.comment = comment;
    return c;
}
Card real_card(const std::string &key, double v, const std::string &comment)
{
    Card c;
    c.key = key;
    c.kind = Card::Real;
    c.rval = v;
    c.comment = comment;
    return c;
}
Card text_card(const std::string &key, const std::string &v, const std::string &comment)
{
    Card c;
    c.key = key;
    c.kind = Card::Text;
    c.sval = v;
    c.comment = comment;
    return c;
}

static void check(int status, const std::string &what)
{
    if (status != 0) {
        char text[FLEN_STATUS];
        fits_get_errstatus(status, text);
        throw std::runtime_error(what + ": " + text);
    }
}

// Writes a 16-bit image with the cards in the given order. A repeated key updates the earlier card
// in place, so the last value wins.
void write_i16_image(const std::string &path, int nx, int ny, const std::vector<short> &pixels,
                     const std::vector<Card> &cards)
{
    if (pixels.size() != static_cast<size_t>(nx) * static_cast<size_t>(ny))
        throw std::runtime_error("pixel count does not match the image size");
    int status = 0;
    fitsfile *f = nullptr;
    // The leading ! makes CFITSIO overwrite an existing file instead of failing.
    std::string name = "!" + path;
    fits_create_file(&f, name.c_str(), &status);
    check(status, "create " + path);
    long naxes[2] = {nx, ny};
    fits_create_img(f, SHORT_IMG, 2, naxes, &status);
    for (const auto &c : cards) {
        // With a null comment, CFITSIO leaves the comment of an existing keyword as it is.
        char *comment = c.comment.empty() ? nullptr : const_cast<char *>(c.comment.c_str());
        switch (c.kind) {
        case Card::Int: {
            long v = c.ival;
            fits_update_key(f, TLONG, c.key.c_str(), &v, comment, &status);
            break;
        }
        case Card::Real: {
            double v = c.rval;
            fits_update_key(f, TDOUBLE, c.key.c_str(), &v, comment, &status);
            break;
        }
        case Card::Text:
            fits_update_key(f, TSTRING, c.key.c_str(), const_cast<char *>(c.sval.c_str()), comment, &status);
            break;
        }
    }
    if (!pixels.empty())
        fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pixels.size()), const_cast<short *>(pixels.data()),
                       &status);
    // Closes the file even if an earlier call failed, and keeps that first error for check().
    fits_close_file(f, &status);
    check(status, "write " + path);
}

FitsImage read_image(const std::string &path)
{
    int status = 0;
    fitsfile *f = nullptr;
    fits_open_file(&f, path.c_str(), READONLY, &status);
    check(status, "open " + path);
    FitsImage img;
    int naxis = 0;
    long naxes[9] = {0};
    fits_get_img_param(f, 9, &img.bitpix, &naxis, naxes, &status);
    img.naxes.assign(naxes, naxes + naxis);
    // Without axes there are no pixels; the empty product would give 1.
    long n = naxis > 0 ? 1 : 0;
    for (int i = 0; i < naxis; ++i) n *= naxes[i];
    img.pixels.resize(static_cast<size_t>(n));
    if (n > 0) {
        int anynul = 0;
        // Pixels of any type are converted to double, with BSCALE and BZERO applied. The null
        // pointer turns off the replacement of undefined pixels.
        fits_read_img(f, TDOUBLE, 1, n, nullptr, img.pixels.data(), &anynul, &status);
    }
    int nkeys = 0;
    // The count leaves out END, so cards does not contain it.
    fits_get_hdrspace(f, &nkeys, nullptr, &status);
    for (int i = 1; i <= nkeys; ++i) {
        char card[FLEN_CARD];
        fits_read_record(f, i, card, &status);
        img.cards.emplace_back(card);
    }
    fits_close_file(f, &status);
    check(status, "read " + path);
    return img;
}

static std::string card_key(const std::string &card)
{
    std::string k = card.substr(0, 8);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    return k;
}

bool FitsImage::has(const std::string &key) const
{
    for (const auto &c : cards)
        if (card_key(c) == key) return true;
    return false;
}

// Value of the first card with this key, with quotes and trailing blanks removed: 'ANGLE   ' gives
// ANGLE. An absent key gives an empty text, as an empty value does; has() tells them apart.
std::string FitsImage::value(const std::string &key) const
{
    for (const auto &c : cards) {
        if (card_key(c) != key) continue;
        char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
        int status = 0;
        fits_parse_value(const_cast<char *>(c.c_str()), value, comment, &status);
        std::string v = value;
        if (v.size() >= 2 && v.front() == '\'') {
            v = v.substr(1, v.size() - 2);
            while (!v.empty() && v.back() == ' ') v.pop_back();
        }
        return v;
    }
    return "";
}

std::string card(const std::string &key, const std::string &value)
{
    std::string k = key;
    k.resize(8, ' ');
    std::string v = value;
    // Right-justifies an unquoted value to column 30: 2 becomes 19 blanks and the digit. Quoted
    // text starts at column 11.
    if (v.empty() || v[0] != '\'') v = std::string(v.size() < 20 ? 20 - v.size() : 0, ' ') + v;
    return card(k + "= " + v);
}

std::string card(const std::string &text)
{
    std::string c = text;
    // Longer text is cut at 80.
    c.resize(80, ' ');
    return c;
}

std::string hdu_bytes(const std::vector<std::string> &cards, const std::string &data, bool pad)
{
    std::string b;
    for (const auto &c : cards) b += card(c);
    b += card("END");
    // Rounds up to whole 2880-byte blocks: 4 cards, 320 bytes, become 2880, and exactly 2880
    // stays. Headers are filled with blanks, data with zero bytes.
    b.resize((b.size() + 2879) / 2880 * 2880, ' ');
    b += data;
    if (pad) b.resize((b.size() + 2879) / 2880 * 2880, '\0');
    return b;
}

std::string be16(const std::vector<short> &values)
{
    std::string b;
    for (short v : values) {
        // Unsigned, so the shift gives the plain high byte: -2 is 0xfffe and yields ff, fe.
        const unsigned short u = static_cast<unsigned short>(v);
        b += static_cast<char>(u >> 8);
        b += static_cast<char>(u & 0xff);
    }
    return b;
}

std::pair<bool, std::string> fitsverify(const std::string &path)
{
    std::string cmd = "fitsverify -q -e '" + path + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) throw std::runtime_error("cannot run fitsverify");
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
    // release() hands the pipe over, so it is closed once and its exit status is kept. If the
    // shell cannot find fitsverify, the status is nonzero and ok is false.
    int rc = pclose(p.release());
    // fitsverify -q prints one line; "verification OK" means no errors.
    bool ok = rc == 0 && out.find("verification OK") != std::string::npos;
    return {ok, out};
}

}  // namespace tessel_test
