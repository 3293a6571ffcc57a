// Plane-to-plane transforms in tangent-plane geometry.
//
// Pixel offsets become intermediate coordinates (xi, eta, degrees) through the
// rotated CD matrix, the source projection is converted to a gnomonic plane, that
// plane is rotated by theta about the axis perpendicular to the great circle through
// both centres, and the result is converted to the target projection and pixels.
#include <cmath>
#include <cstdint>

#include "twoplane.h"

namespace {

constexpr double kDegToRad = 0.0174532925199433;
constexpr double kHalfPi = 1.5707963267948966;

enum class Code { TAN, SIN, ZEA, STG, ARC, E, Other };

constexpr std::uint32_t pack(const char (&c)[4]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
}

// Whole-text comparison of a 4-byte code field, without a call per transform.
Code code_of(const char (&t)[4]) {
    if (t[0] == 'E' && t[1] == '\0') return Code::E;
    std::uint32_t v = pack(t);
    if (v == pack("TAN")) return Code::TAN;
    if (v == pack("SIN")) return Code::SIN;
    if (v == pack("ZEA")) return Code::ZEA;
    if (v == pack("STG")) return Code::STG;
    if (v == pack("ARC")) return Code::ARC;
    return Code::Other;
}

// Factor taking a zenithal projection's plane position to the gnomonic plane, from
// the native radius squared rho2 (radians squared); false when not projectable.
bool to_tangent(Code code, double rho2, double *factor) {
    switch (code) {
    case Code::SIN:  // R = sin z -> tan z
        if (rho2 > 1.0) return false;
        *factor = 1.0 / std::sqrt(1.0 - rho2);
        return true;
    case Code::ZEA:  // R = 2 sin(z/2) -> tan z
        if (rho2 / 4.0 > 0.5) return false;
        *factor = std::sqrt(1.0 - rho2 / 4.0) / (1.0 - rho2 / 2.0);
        return true;
    case Code::STG:  // R = 2 tan(z/2) -> tan z
        if (rho2 / 4.0 >= 1.0) return false;
        *factor = 1.0 / (1.0 - rho2 / 4.0);
        return true;
    case Code::ARC: {  // R = z -> tan z; the reference point itself maps to itself
        if (rho2 <= 0.0) {
            *factor = 1.0;
            return true;
        }
        double rho = std::sqrt(rho2);
        // 90 degrees or more from the centre has no place on the gnomonic plane.
        if (rho >= kHalfPi) return false;
        *factor = std::tan(rho) / rho;
        return true;
    }
    default:
        *factor = 1.0;
        return true;
    }
}

// Factor taking a gnomonic plane position (tau2, radians squared) to the projection.
double from_tangent(Code code, double tau2) {
    switch (code) {
    case Code::SIN:
        return 1.0 / std::sqrt(1.0 + tau2);
    case Code::ZEA:
        if (tau2 > 1e-23) return std::sqrt(2.0 * (1.0 - 1.0 / std::sqrt(1.0 + tau2))) / std::sqrt(tau2);
        return 1.0;
    case Code::STG:
        return 2.0 / (1.0 + std::sqrt(1.0 + tau2));
    case Code::ARC: {
        if (tau2 <= 0.0) return 1.0;
        double tau = std::sqrt(tau2);
        return std::atan(tau) / tau;
    }
    default:
        return 1.0;
    }
}

bool is_zenithal(Code code) {
    return code == Code::TAN || code == Code::SIN || code == Code::ZEA || code == Code::STG || code == Code::ARC;
}

// One side of the record as member pointers, so both directions share one body and
// every field is read straight from the record where it is used.
struct Side {
    double TwoPlane::*x_center;
    double TwoPlane::*y_center;
    int TwoPlane::*have_cd;
    double TwoPlane::*cd11;
    double TwoPlane::*cd12;
    double TwoPlane::*cd21;
    double TwoPlane::*cd22;
    double TwoPlane::*inv11;
    double TwoPlane::*inv12;
    double TwoPlane::*inv21;
    double TwoPlane::*inv22;
    double TwoPlane::*cdelt1;
    double TwoPlane::*cdelt2;
    double TwoPlane::*cos_phi;
    double TwoPlane::*sin_phi;
    int TwoPlane::*naxis1;
    int TwoPlane::*naxis2;
    int TwoPlane::*distorted;
    DistCoeff TwoPlane::*coeff;
    char (TwoPlane::*code)[4];
};

constexpr Side kFirst = {&TwoPlane::x_center_1, &TwoPlane::y_center_1, &TwoPlane::have_cdmatrix1,
                         &TwoPlane::cd1_11,     &TwoPlane::cd1_12,     &TwoPlane::cd1_21,
                         &TwoPlane::cd1_22,     &TwoPlane::invcd1_11,  &TwoPlane::invcd1_12,
                         &TwoPlane::invcd1_21,  &TwoPlane::invcd1_22,  &TwoPlane::cdelt1_1,
                         &TwoPlane::cdelt2_1,   &TwoPlane::cos_phi_1,  &TwoPlane::sin_phi_1,
                         &TwoPlane::naxis1_1,   &TwoPlane::naxis2_1,   &TwoPlane::first_distorted,
                         &TwoPlane::DistortCoeffFirst, &TwoPlane::projection_type_1};

constexpr Side kSecond = {&TwoPlane::x_center_2, &TwoPlane::y_center_2, &TwoPlane::have_cdmatrix2,
                          &TwoPlane::cd2_11,     &TwoPlane::cd2_12,     &TwoPlane::cd2_21,
                          &TwoPlane::cd2_22,     &TwoPlane::invcd2_11,  &TwoPlane::invcd2_12,
                          &TwoPlane::invcd2_21,  &TwoPlane::invcd2_22,  &TwoPlane::cdelt1_2,
                          &TwoPlane::cdelt2_2,   &TwoPlane::cos_phi_2,  &TwoPlane::sin_phi_2,
                          &TwoPlane::naxis1_2,   &TwoPlane::naxis2_2,   &TwoPlane::second_distorted,
                          &TwoPlane::DistortCoeffSecond, &TwoPlane::projection_type_2};

int bounds(double x, double y, int naxis1, int naxis2) {
    if (std::isnan(x) || std::isnan(y)) return 2;  // a NaN passes every comparison below
    if (x < 0.5 || x > naxis1 + 0.5 || y < 0.5 || y > naxis2 + 0.5) return 1;
    return 0;
}

// Plane 1 to plane 2 (rotation by +theta) when the source side is kFirst; otherwise the reverse.
template <const Side &src, const Side &dst>
int in_plane(double x, double y, double *out_x, double *out_y, const TwoPlane &t) {
    constexpr bool forward = &src == &kFirst;
    if (t.*src.distorted > 0) {
        undistort(x, y, t.*src.coeff, &x, &y);
        *out_x = x;  // a position that cannot be projected keeps the corrected input
        *out_y = y;
    }

    // Intermediate coordinates of the source frame, degrees.
    double dx = x - t.*src.x_center, dy = y - t.*src.y_center;
    double xi, eta;
    if (t.*src.have_cd) {
        xi = t.*src.cd11 * dx + t.*src.cd12 * dy;
        eta = t.*src.cd21 * dx + t.*src.cd22 * dy;
    } else {
        double u = t.*src.cdelt1 * dx, w = t.*src.cdelt2 * dy;
        xi = u * t.*src.cos_phi + w * t.*src.sin_phi;
        eta = -u * t.*src.sin_phi + w * t.*src.cos_phi;
    }

    // TAN's factor is 1 both ways: skip the call and the multiplications.
    Code src_code = code_of(t.*src.code);
    if (src_code != Code::TAN) {
        double factor;
        if (!to_tangent(src_code, (xi * xi + eta * eta) * kDegToRad * kDegToRad, &factor)) return 2;
        xi *= factor;
        eta *= factor;
    }

    // Rotate the gnomonic plane by theta (radians inside).
    double xr = xi * kDegToRad, er = eta * kDegToRad;
    double d = forward ? t.cos_theta - xr * t.sin_theta : t.cos_theta + xr * t.sin_theta;
    if (d <= 0.0) return 2;  // 90 degrees or more from the target centre
    double back = 1.0 / (d * kDegToRad);  // divide by d, then radians to degrees
    double xp = (forward ? t.sin_theta + xr * t.cos_theta : xr * t.cos_theta - t.sin_theta) * back;
    double ep = er * back;

    // A first frame of code "E" is related to the other by a plain shift instead.
    Code dst_code = code_of(t.*dst.code);
    bool shifted = forward ? (!is_zenithal(dst_code) && src_code == Code::E) : dst_code == Code::E;
    if (shifted) {
        xp = forward ? xi + t.shift : xi - t.shift;
        ep = eta;
    } else if (dst_code != Code::TAN) {
        double g = from_tangent(dst_code, (xp * xp + ep * ep) * kDegToRad * kDegToRad);
        xp *= g;
        ep *= g;
    }

    double ox, oy;
    if (t.*dst.have_cd) {
        ox = t.*dst.inv11 * xp + t.*dst.inv12 * ep + t.*dst.x_center;
        oy = t.*dst.inv21 * xp + t.*dst.inv22 * ep + t.*dst.y_center;
    } else {
        ox = (xp * t.*dst.cos_phi - ep * t.*dst.sin_phi) / t.*dst.cdelt1 + t.*dst.x_center;
        oy = (xp * t.*dst.sin_phi + ep * t.*dst.cos_phi) / t.*dst.cdelt2 + t.*dst.y_center;
    }
    if (t.*dst.distorted > 0) distort(ox, oy, t.*dst.coeff, &ox, &oy);
    *out_x = ox;
    *out_y = oy;
    return bounds(ox, oy, t.*dst.naxis1, t.*dst.naxis2);
}

}  // namespace

int plane1_to_plane2_transform(double x_1, double y_1, double *x_2, double *y_2, const TwoPlane *two_plane) {
    *x_2 = 0.0;
    *y_2 = 0.0;
    if (two_plane->initialized != 1) return -1;
    if (two_plane->twoplane_implemented == 0) return plane1_to_sky_to_plane2_transform(x_1, y_1, x_2, y_2, two_plane);
    return in_plane<kFirst, kSecond>(x_1, y_1, x_2, y_2, *two_plane);
}

int plane2_to_plane1_transform(double x_2, double y_2, double *x_1, double *y_1, const TwoPlane *two_plane) {
    *x_1 = 0.0;
    *y_1 = 0.0;
    if (two_plane->initialized != 1) return -1;
    if (two_plane->twoplane_implemented == 0) return plane2_to_sky_to_plane1_transform(x_2, y_2, x_1, y_1, two_plane);
    return in_plane<kSecond, kFirst>(x_2, y_2, x_1, y_1, *two_plane);
}
