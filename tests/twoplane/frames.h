// Test frames: FITS header texts for two-plane cases and libwcs records made from them.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <wcstools/wcs.h>

namespace twoplane_test {

// One frame: axis types, reference value/pixel, CD matrix (or increments and
// rotation), size, and extra cards.
struct FrameSpec {
    std::string ctype1 = "RA---TAN", ctype2 = "DEC--TAN";
    double crval1 = 150.0, crval2 = 30.0;
    double crpix1 = 500.5, crpix2 = 400.5;
    double cd11 = -2.8e-4, cd12 = 0.0, cd21 = 0.0, cd22 = 2.8e-4;
    bool cdelt_form = false;  // written as CDELT1/CDELT2/CROTA2 in place of the CD cards
    double cdelt1 = -2.8e-4, cdelt2 = 2.8e-4, crota2 = 0.0;
    int naxis1 = 1000, naxis2 = 800;
    std::string extra;  // more cards, already 80-column
};

// One 80-column card "KEY     = value".
std::string card(const std::string &key, const std::string &value);
std::string card(const std::string &key, double value);
// The frame as header text ending in an END card.
std::string header(const FrameSpec &f);

struct WcsFree {
    void operator()(WorldCoor *w) const { wcsfree(w); }
};
using Wcs = std::unique_ptr<WorldCoor, WcsFree>;
Wcs make_wcs(const std::string &header_text);

// SIP cards of a mild third-order distortion about the frame's reference pixel,
// with AP/BP a close inverse, scaled by `s`.
std::string sip_cards(double s);

// Helpers of capture_stdout.
std::string read_captured(std::FILE *f);
int begin_capture(std::FILE **tmp);
void end_capture(int saved);

// Standard output of `fn` while it runs.
template <class F>
std::string capture_stdout(F fn) {
    std::FILE *tmp = nullptr;
    int saved = begin_capture(&tmp);
    fn();
    end_capture(saved);
    return read_captured(tmp);
}

}  // namespace twoplane_test
