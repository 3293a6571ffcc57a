// Positions per second from plane 1 to plane 2 for a TAN pair with SIP distortion
// (orders 3 and 4), through the in-plane route and through the sky route, and for
// a ZEA / STG pair described by CDELT/CROTA2 through the sky route.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "twoplane.h"

namespace {

std::string card(const char *key, const std::string &value) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-8s= %20s", key, value.c_str());
    std::string s(buf);
    s.resize(80, ' ');
    return s;
}

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.12g", v);
    return b;
}

// A 4096 x 4096 TAN-SIP frame; A/B of order `order`, AP/BP of order `order`.
std::string sip_header(double ra, double dec, double rot, int order) {
    double c = std::cos(rot), s = std::sin(rot), scale = 2.75e-4;
    std::string h = card("NAXIS", "2") + card("NAXIS1", "4096") + card("NAXIS2", "4096") +
                    card("CTYPE1", "'RA---TAN-SIP'") + card("CTYPE2", "'DEC--TAN-SIP'") + card("CRVAL1", num(ra)) +
                    card("CRVAL2", num(dec)) + card("CRPIX1", "2048.5") + card("CRPIX2", "2048.5") +
                    card("CD1_1", num(-scale * c)) + card("CD1_2", num(scale * s)) + card("CD2_1", num(scale * s)) +
                    card("CD2_2", num(scale * c));
    const char *names[4] = {"A", "B", "AP", "BP"};
    for (int k = 0; k < 4; ++k) {
        double sign = k < 2 ? 1.0 : -1.0;
        h += card((std::string(names[k]) + "_ORDER").c_str(), std::to_string(order));
        for (int p = 0; p <= order; ++p)
            for (int q = 0; p + q <= order; ++q) {
                if (p + q < 2) continue;
                double v = sign * 1e-6 / std::pow(1000.0, p + q - 2) * (1 + 0.1 * p - 0.07 * q + 0.03 * k);
                h += card((std::string(names[k]) + "_" + std::to_string(p) + "_" + std::to_string(q)).c_str(), num(v));
            }
    }
    h += "END";
    h.resize(h.size() + 77, ' ');
    return h;
}

// A 4096 x 4096 frame described by increments and a rotation (no CD matrix), as
// the modules describe the FIF: libwcs sets its projection up only when it first
// converts a position.
std::string cdelt_header(const char *code, double ra, double dec, double rot_deg) {
    std::string h = card("NAXIS", "2") + card("NAXIS1", "4096") + card("NAXIS2", "4096") +
                    card("CTYPE1", std::string("'RA---") + code + "'") +
                    card("CTYPE2", std::string("'DEC--") + code + "'") + card("CRVAL1", num(ra)) +
                    card("CRVAL2", num(dec)) + card("CRPIX1", "2048.5") + card("CRPIX2", "2048.5") +
                    card("CDELT1", "-0.000275") + card("CDELT2", "0.000275") + card("CROTA2", num(rot_deg)) +
                    card("RADESYS", "'FK5'") + card("EQUINOX", "2000");
    h += "END";
    h.resize(h.size() + 77, ' ');
    return h;
}

struct Result {
    double seconds;
    long inside;
    double sum;
};

template <class Fn>
Result run(long n, Fn fn) {
    auto t0 = std::chrono::steady_clock::now();
    long inside = 0;
    double sum = 0.0;
    for (long i = 0; i < n; ++i) {
        // A 4000 x 2500 walk over the frame, so positions differ on every call.
        double x = 1.0 + static_cast<double>(i % 4000) * 1.02;
        double y = 1.0 + static_cast<double>((i / 4000) % 2500) * 1.63;
        double ox, oy;
        if (fn(x, y, &ox, &oy) == 0) ++inside;
        sum += ox + oy;
    }
    auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), inside, sum};
}

void report(const char *what, long n, const Result &r) {
    std::printf("%-28s %9ld positions  %8.3f s  %12.0f positions/s  (inside %ld, checksum %.6g)\n", what, n,
                r.seconds, n / r.seconds, r.inside, r.sum);
}

}  // namespace

int main() {
    std::string h1 = sip_header(150.0, 2.2, 0.0, 3);
    std::string h2 = sip_header(150.3, 2.4, 0.35, 4);

    TwoPlane plane;
    std::memset(&plane, 0, sizeof plane);
    if (Initialize_TwoPlane_BothDistort(&plane, h1.c_str(), h2.c_str()) != 0 || plane.twoplane_implemented != 1 ||
        plane.first_distorted != 1 || plane.second_distorted != 1) {
        std::printf("twoplane_bench: could not set up the in-plane record\n");
        return 1;
    }
    const long n_plane = 10000000;
    report("in-plane route (SIP 3/4)", n_plane, run(n_plane, [&](double x, double y, double *ox, double *oy) {
               return plane1_to_plane2_transform(x, y, ox, oy, &plane);
           }));

    // The sky functions work on any record holding the two coordinate-record copies;
    // a pair not handled in the plane gets them from the initialiser. Here the same
    // TAN pair is given its copies by hand, with libwcs's own SIP switched off.
    TwoPlane sky = plane;
    sky.wcs_1 = wcsinit(h1.c_str());
    sky.wcs_2 = wcsinit(h2.c_str());
    if (sky.wcs_1 == nullptr || sky.wcs_2 == nullptr) {
        std::printf("twoplane_bench: could not set up the sky-route record\n");
        return 1;
    }
    sky.wcs_1->distcode = DISTORT_NONE;
    sky.wcs_2->distcode = DISTORT_NONE;
    sky.sys_1 = sky.wcs_1->sysin;
    sky.sys_2 = sky.wcs_2->sysin;
    const long n_sky = 1000000;
    report("sky route (SIP 3/4)", n_sky, run(n_sky, [&](double x, double y, double *ox, double *oy) {
               return plane1_to_sky_to_plane2_transform(x, y, ox, oy, &sky);
           }));

    // A ZEA / STG pair written with CDELT/CROTA2: the initialiser's own sky route.
    std::string c1 = cdelt_header("ZEA", 150.0, 2.2, 30.0), c2 = cdelt_header("STG", 150.3, 2.4, -20.0);
    TwoPlane cdelt;
    std::memset(&cdelt, 0, sizeof cdelt);
    if (Initialize_TwoPlane_BothDistort(&cdelt, c1.c_str(), c2.c_str()) != 0 || cdelt.twoplane_implemented != 0) {
        std::printf("twoplane_bench: could not set up the CDELT/CROTA2 sky-route record\n");
        return 1;
    }
    report("sky route (CDELT/CROTA2)", n_sky, run(n_sky, [&](double x, double y, double *ox, double *oy) {
               return plane1_to_plane2_transform(x, y, ox, oy, &cdelt);
           }));
    Release_TwoPlane(&cdelt);
    Release_TwoPlane(&sky);
    Release_TwoPlane(&plane);
    return 0;
}
