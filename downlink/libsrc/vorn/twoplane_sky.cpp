// Transforms through sky coordinates with libwcs, for pairs not handled in the plane.
#include <cmath>

#include "twoplane.h"

namespace {

// Source pixel -> sky (source system) -> target system -> target pixel.
int through_sky(double x, double y, double *out_x, double *out_y, WorldCoor *src, int src_sys, int src_distorted,
                const DistCoeff &src_coeff, WorldCoor *dst, int dst_sys, int dst_distorted,
                const DistCoeff &dst_coeff) {
    if (src_distorted > 0) undistort(x, y, src_coeff, &x, &y);
    double lon = 0.0, lat = 0.0;
    pix2wcs(src, x, y, &lon, &lat);
    *out_x = lon;  // an off-scale position reports the sky position it reached
    *out_y = lat;
    // A source pixel outside its projection's domain has no sky position (libwcs's 0, 0).
    if (src->offscl != 0) return 2;
    wcscon(src_sys, dst_sys, 0.0, 0.0, &lon, &lat, 0.0);
    *out_x = lon;
    *out_y = lat;
    double px = 0.0, py = 0.0;
    int offscale = 0;
    wcs2pix(dst, lon, lat, &px, &py, &offscale);
    if (offscale == 1) return 2;
    if (dst_distorted > 0) distort(px, py, dst_coeff, &px, &py);
    *out_x = px;
    *out_y = py;
    if (std::isnan(px) || std::isnan(py)) return 2;  // a NaN passes every bound test
    if (px < 0.5 || px > dst->nxpix + 0.5 || py < 0.5 || py > dst->nypix + 0.5) return 1;
    return 0;
}

}  // namespace

int plane1_to_sky_to_plane2_transform(double x_1, double y_1, double *x_2, double *y_2,
                                      const TwoPlane *two_plane) {
    *x_2 = 0.0;
    *y_2 = 0.0;
    const TwoPlane &t = *two_plane;
    // On -1 both outputs stay at the zeros set above.
    if (t.initialized != 1 || t.wcs_1 == nullptr || t.wcs_2 == nullptr) return -1;
    return through_sky(x_1, y_1, x_2, y_2, t.wcs_1, t.sys_1, t.first_distorted, t.DistortCoeffFirst, t.wcs_2,
                       t.sys_2, t.second_distorted, t.DistortCoeffSecond);
}

// Same route with the record, system and distortion arguments of the two sides exchanged.
int plane2_to_sky_to_plane1_transform(double x_2, double y_2, double *x_1, double *y_1,
                                      const TwoPlane *two_plane) {
    *x_1 = 0.0;
    *y_1 = 0.0;
    const TwoPlane &t = *two_plane;
    if (t.initialized != 1 || t.wcs_1 == nullptr || t.wcs_2 == nullptr) return -1;
    return through_sky(x_2, y_2, x_1, y_1, t.wcs_2, t.sys_2, t.second_distorted, t.DistortCoeffSecond, t.wcs_1,
                       t.sys_1, t.first_distorted, t.DistortCoeffFirst);
}
