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

// One side of the record, so both directions share one body.
struct Side {
    double x_center, y_center;
    int have_cd;
    double cd11, cd12, cd21, cd22;
    double inv11, inv12, inv21, inv22;
    double cdelt1, cdelt2, cos_phi, sin_phi;
    int naxis1, naxis2;
    int distorted;
    const DistCoeff *coeff;
    Code code;
};

Side first_side(const TwoPlane &t) {
    return {t.x_center_1, t.y_center_1, t.have_cdmatrix1, t.cd1_11, t.cd1_12, t.cd1_21, t.cd1_22,
            t.invcd1_11,  t.invcd1_12,  t.invcd1_21,      t.invcd1_22, t.cdelt1_1, t.cdelt2_1, t.cos_phi_1,
            t.sin_phi_1,  t.naxis1_1,   t.naxis2_1,       t.first_distorted, &t.DistortCoeffFirst,
            code_of(t.projection_type_1)};
}

Side second_side(const TwoPlane &t) {
    return {t.x_center_2, t.y_center_2, t.have_cdmatrix2, t.cd2_11, t.cd2_12, t.cd2_21, t.cd2_22,
            t.invcd2_11,  t.invcd2_12,  t.invcd2_21,      t.invcd2_22, t.cdelt1_2, t.cdelt2_2, t.cos_phi_2,
            t.sin_phi_2,  t.naxis1_2,   t.naxis2_2,       t.second_distorted, &t.DistortCoeffSecond,
            code_of(t.projection_type_2)};
}

int bounds(double x, double y, int naxis1, int naxis2) {
    if (std::isnan(x) || std::isnan(y)) return 2;  // a NaN passes every comparison below
    if (x < 0.5 || x > naxis1 + 0.5 || y < 0.5 || y > naxis2 + 0.5) return 1;
    return 0;
}

// forward: plane 1 to plane 2 (rotation by +theta); otherwise the reverse.
int in_plane(double x, double y, double *out_x, double *out_y, const TwoPlane &t, const Side &src,
             const Side &dst, bool forward) {
    if (src.distorted > 0) {
        undistort(x, y, *src.coeff, &x, &y);
        *out_x = x;  // a position that cannot be projected keeps the corrected input
        *out_y = y;
    }

    // Intermediate coordinates of the source frame, degrees.
    double dx = x - src.x_center, dy = y - src.y_center;
    double xi, eta;
    if (src.have_cd) {
        xi = src.cd11 * dx + src.cd12 * dy;
        eta = src.cd21 * dx + src.cd22 * dy;
    } else {
        double u = src.cdelt1 * dx, w = src.cdelt2 * dy;
        xi = u * src.cos_phi + w * src.sin_phi;
        eta = -u * src.sin_phi + w * src.cos_phi;
    }

    double factor;
    if (!to_tangent(src.code, (xi * xi + eta * eta) * kDegToRad * kDegToRad, &factor)) return 2;
    xi *= factor;
    eta *= factor;

    // Rotate the gnomonic plane by theta (radians inside).
    double xr = xi * kDegToRad, er = eta * kDegToRad;
    double d = forward ? t.cos_theta - xr * t.sin_theta : t.cos_theta + xr * t.sin_theta;
    if (d <= 0.0) return 2;  // 90 degrees or more from the target centre
    double back = 1.0 / (d * kDegToRad);  // divide by d, then radians to degrees
    double xp = (forward ? t.sin_theta + xr * t.cos_theta : xr * t.cos_theta - t.sin_theta) * back;
    double ep = er * back;

    // A first frame of code "E" is related to the other by a plain shift instead.
    bool shifted = forward ? (!is_zenithal(dst.code) && src.code == Code::E) : dst.code == Code::E;
    if (shifted) {
        xp = forward ? xi + t.shift : xi - t.shift;
        ep = eta;
    } else {
        double g = from_tangent(dst.code, (xp * xp + ep * ep) * kDegToRad * kDegToRad);
        xp *= g;
        ep *= g;
    }

    double ox, oy;
    if (dst.have_cd) {
        ox = dst.inv11 * xp + dst.inv12 * ep + dst.x_center;
        oy = dst.inv21 * xp + dst.inv22 * ep + dst.y_center;
    } else {
        ox = (xp * dst.cos_phi - ep * dst.sin_phi) / dst.cdelt1 + dst.x_center;
        oy = (xp * dst.sin_phi + ep * dst.cos_phi) / dst.cdelt2 + dst.y_center;
    }
    if (dst.distorted > 0) distort(ox, oy, *dst.coeff, &ox, &oy);
    *out_x = ox;
    *out_y = oy;
    return bounds(ox, oy, dst.naxis1, dst.naxis2);
}

}  // namespace

int plane1_to_plane2_transform(double x_1, double y_1, double *x_2, double *y_2, const TwoPlane *two_plane) {
    *x_2 = 0.0;
    *y_2 = 0.0;
    if (two_plane->initialized != 1) return -1;
    if (two_plane->twoplane_implemented == 0) return plane1_to_sky_to_plane2_transform(x_1, y_1, x_2, y_2, two_plane);
    return in_plane(x_1, y_1, x_2, y_2, *two_plane, first_side(*two_plane), second_side(*two_plane), true);
}

int plane2_to_plane1_transform(double x_2, double y_2, double *x_1, double *y_1, const TwoPlane *two_plane) {
    *x_1 = 0.0;
    *y_1 = 0.0;
    if (two_plane->initialized != 1) return -1;
    if (two_plane->twoplane_implemented == 0) return plane2_to_sky_to_plane1_transform(x_2, y_2, x_1, y_1, two_plane);
    return in_plane(x_2, y_2, x_1, y_1, *two_plane, second_side(*two_plane), first_side(*two_plane), false);
}
