/*
 * Builds FITS header texts, turns them into libwcs records, and captures what code prints to
 * standard output. Headers are strings of 80-column cards, and the distortion cards are made the
 * same way, so they can be passed in through the frame's extra text. Capturing swaps file
 * descriptor 1, so output from C code is caught too; each begin needs its end before the text is
 * read.
 */
#include "frames.h"

#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace twoplane_test {

// The value is right-justified to end in column 30, and the resize fills or cuts the card to
// exactly 80 columns.
std::string card(const std::string &key, const std::string &value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-8s= %20s", key.c_str(), value.c_str());
    std::string s(buf);
    s.resize(80, ' ');
    return s;
}

std::string card(const std::string &key, double value) {
    char v[40];
    std::snprintf(v, sizeof v, "%.15g", value);
    return card(key, std::string(v));
}

std::string header(const FrameSpec &f) {
    std::string h = card("SIMPLE", "T") + card("BITPIX", "16") + card("NAXIS", "2") +
                    card("NAXIS1", std::to_string(f.naxis1)) + card("NAXIS2", std::to_string(f.naxis2)) +
                    card("CTYPE1", "'" + f.ctype1 + "'") + card("CTYPE2", "'" + f.ctype2 + "'") +
                    card("CRVAL1", f.crval1) + card("CRVAL2", f.crval2) + card("CRPIX1", f.crpix1) +
                    card("CRPIX2", f.crpix2);
    // The scale is written in one form only, so the two can never disagree within a header.
    if (f.cdelt_form)
        h += card("CDELT1", f.cdelt1) + card("CDELT2", f.cdelt2) + card("CROTA2", f.crota2);
    else
        h += card("CD1_1", f.cd11) + card("CD1_2", f.cd12) + card("CD2_1", f.cd21) + card("CD2_2", f.cd22);
    h += f.extra;
    h += "END";
    // "END" has 3 characters, and 77 blanks complete its card.
    h.resize(h.size() + 77, ' ');
    return h;
}

Wcs make_wcs(const std::string &header_text) {
    Wcs w(wcsinit(header_text.c_str()));
    if (!w) throw std::runtime_error("wcsinit gave no record");
    return w;
}

// Each AP/BP coefficient is the negated A/B one, which undoes the distortion to first order. The
// factor leaves the orders alone.
std::string sip_cards(double s) {
    return card("A_ORDER", "3") + card("A_2_0", 2e-6 * s) + card("A_1_1", -1e-6 * s) + card("A_0_2", 1.5e-6 * s) +
           card("A_3_0", 1e-9 * s) + card("A_1_2", -2e-9 * s) + card("B_ORDER", "3") + card("B_2_0", -1e-6 * s) +
           card("B_1_1", 2e-6 * s) + card("B_0_2", 1e-6 * s) + card("B_0_3", 1.5e-9 * s) + card("B_2_1", 1e-9 * s) +
           card("AP_ORDER", "3") + card("AP_2_0", -2e-6 * s) + card("AP_1_1", 1e-6 * s) +
           card("AP_0_2", -1.5e-6 * s) + card("AP_3_0", -1e-9 * s) + card("AP_1_2", 2e-9 * s) +
           card("BP_ORDER", "3") + card("BP_2_0", 1e-6 * s) + card("BP_1_1", -2e-6 * s) +
           card("BP_0_2", -1e-6 * s) + card("BP_0_3", -1.5e-9 * s) + card("BP_2_1", -1e-9 * s);
}

int begin_capture(std::FILE **tmp) {
    // Text still buffered belongs to the real output and must leave before the switch.
    std::fflush(stdout);
    *tmp = std::tmpfile();
    int saved = dup(1);
    dup2(fileno(*tmp), 1);
    return saved;
}

void end_capture(int saved) {
    // The flush must come while descriptor 1 is still the temporary file, or the last text would
    // go to the restored output.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

// Takes over the stream: closing it also deletes the temporary file.
std::string read_captured(std::FILE *f) {
    std::rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

}  // namespace twoplane_test
