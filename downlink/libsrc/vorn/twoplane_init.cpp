// Initialisers and distortion setters of the two-plane record.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "headerkey.h"
#include "nanlib.h"
#include "twoplane.h"

namespace {

constexpr double kDegToRad = 0.0174532925199433;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

struct WcsDeleter {
    void operator()(WorldCoor *w) const { wcsfree(w); }
};
using WcsOwner = std::unique_ptr<WorldCoor, WcsDeleter>;

char *dup_text(const char *s) {
    if (s == nullptr) return nullptr;
    size_t n = std::strlen(s) + 1;
    char *d = static_cast<char *>(std::malloc(n));
    if (d != nullptr) std::memcpy(d, s, n);
    return d;
}

double *dup_doubles(const double *p, size_t n) {
    if (p == nullptr || n == 0) return nullptr;
    double *d = static_cast<double *>(std::malloc(n * sizeof(double)));
    if (d != nullptr) std::memcpy(d, p, n * sizeof(double));
    return d;
}

// libwcs calls a record's projection routines (prj.prjfwd, prj.prjrev) without
// checking them. It sets them on the first conversion, so a fresh record may hold
// none yet; when that set-up fails they stay null while the record counts as set
// up, and the next conversion would crash. Working records hold this stand-in in
// place of a missing routine: it fails the conversion instead, and marks the
// record's projection (a flag value libwcs never gives it) so the failed set-up shows.
constexpr int kNoRoutine = -999999;

int no_projection(double, double, prjprm *prj, double *a, double *b) {
    prj->flag = kNoRoutine;
    *a = 0.0;
    *b = 0.0;
    return 1;
}

// What must hold before libwcs converts anything with a record. A record without
// a coordinate system is of no use (and wcsfree frees only its shell). libwcs reads
// the linear matrices without a check once lin.flag says they are set up, and
// builds or reads them for lin.naxis axes: a malformed header can leave them sized
// for fewer axes than that.
bool safe_to_convert(const WorldCoor *w) {
    if (nowcs(const_cast<WorldCoor *>(w))) return false;
    const linprm &lin = w->lin;
    if (lin.flag == LINSET && (lin.piximg == nullptr || lin.imgpix == nullptr)) return false;
    return lin.naxis > 0 && lin.naxis <= w->naxis && lin.naxis <= w->naxes;
}

// Lets libwcs finish a working record (one conversion each way sets up what it
// fills lazily), then judges it. A record whose projection libwcs sets up (its
// celestial set-up done) is usable when neither conversion fell on a stand-in; where
// the two conversions land does not matter, since a point outside the projection's
// domain (the reference pixel of a ZPN frame whose PV2_0 is not 0) only gets
// libwcs's off-scale answer. Each conversion reaches the projection routine it uses
// whatever the point, and is judged on its own, since a later set-up by libwcs would
// clear the mark. A record libwcs maps without that set-up (a linear axis), or whose
// set-up failed before the projection (one image axis), is usable only when its
// reference pixel maps to the sky and back. The judgement is the same whether or
// not a conversion had run on the record before.
bool finish(WorldCoor *w) {
    if (w->prj.prjfwd == nullptr) w->prj.prjfwd = no_projection;
    if (w->prj.prjrev == nullptr) w->prj.prjrev = no_projection;
    double lon = 0.0, lat = 0.0, x = 0.0, y = 0.0;
    int offscale = 0;
    w->offscl = 0;  // left from an earlier conversion of the record
    pix2wcs(w, w->xrefpix, w->yrefpix, &lon, &lat);
    if (w->prj.flag == kNoRoutine) return false;
    const bool to_sky = w->offscl == 0;
    wcs2pix(w, lon, lat, &x, &y, &offscale);
    if (w->prj.flag == kNoRoutine) return false;
    if (w->wcsl.flag == WCSSET && w->cel.flag == CELSET) return true;
    return to_sky && offscale != 1;  // 2 only says the reference pixel lies outside the image
}

// A shallow working copy of a caller's record for libwcs's calls while an
// initialiser runs, with libwcs's own SIP off: libwcs finishes the copy's lazily
// set parts, never the caller's. It shares the record's owned memory, so it is
// never handed to wcsfree; it frees only linear matrices libwcs built into it.
class View {
  public:
    explicit View(const WorldCoor *src) : src_(src), w_(std::make_unique<WorldCoor>(*src)) {
        w_->distcode = DISTORT_NONE;
        w_->wcs = w_->wcsdep = nullptr;  // no dependent records
    }
    ~View() {
        if (w_->lin.piximg != src_->lin.piximg) std::free(w_->lin.piximg);
        if (w_->lin.imgpix != src_->lin.imgpix) std::free(w_->lin.imgpix);
    }
    View(const View &) = delete;
    View &operator=(const View &) = delete;
    WorldCoor *get() const { return w_.get(); }

  private:
    const WorldCoor *src_;
    std::unique_ptr<WorldCoor> w_;
};

// A finished view of a caller's record, or null when libwcs cannot use it.
std::unique_ptr<View> usable_view(const WorldCoor *w) {
    if (!safe_to_convert(w)) return nullptr;
    auto view = std::make_unique<View>(w);
    if (!finish(view->get())) return nullptr;
    return view;
}

// An independent copy of a finished record that wcsfree releases, with libwcs's
// own SIP distortion switched off (this library applies the polynomials itself).
// Records carrying correction surfaces (TNX/ZPX/TPV) are refused: null.
WcsOwner copy_record(const WorldCoor *src) {
    if (src->lngcor != nullptr || src->latcor != nullptr || src->inv_x != nullptr || src->inv_y != nullptr ||
        src->prj.inv_x != nullptr || src->prj.inv_y != nullptr)
        return nullptr;
    WorldCoor *raw = static_cast<WorldCoor *>(std::calloc(1, sizeof(WorldCoor)));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, src, sizeof(WorldCoor));
    // Clear every owned pointer first, so a failed allocation below frees only copies.
    raw->lin.piximg = raw->lin.imgpix = nullptr;
    raw->wcsname = nullptr;
    for (char *&f : raw->command_format) f = nullptr;
    raw->wcs = raw->wcsdep = nullptr;
    WcsOwner copy(raw);

    // The linear part points into the record's own arrays.
    copy->lin.crpix = copy->crpix;
    copy->lin.pc = copy->pc;
    copy->lin.cdelt = copy->cdelt;
    size_t n = src->lin.naxis > 0 ? static_cast<size_t>(src->lin.naxis) * src->lin.naxis : 0;
    copy->lin.piximg = dup_doubles(src->lin.piximg, n);
    copy->lin.imgpix = dup_doubles(src->lin.imgpix, n);
    copy->wcsname = dup_text(src->wcsname);
    bool ok = (copy->lin.piximg != nullptr) == (src->lin.piximg != nullptr) &&
              (copy->lin.imgpix != nullptr) == (src->lin.imgpix != nullptr) &&
              (copy->wcsname != nullptr) == (src->wcsname != nullptr);
    for (int i = 0; i < 10; ++i) {
        copy->command_format[i] = dup_text(src->command_format[i]);
        ok = ok && (copy->command_format[i] != nullptr) == (src->command_format[i] != nullptr);
    }
    if (!ok) return nullptr;
    copy->distcode = DISTORT_NONE;
    return copy;
}

bool names_conic(const char *text, size_t n) {
    for (size_t i = 0; i + 3 <= n; ++i)
        if (text[i] == 'C' && text[i + 1] == 'O' &&
            (text[i + 2] == 'P' || text[i + 2] == 'D' || text[i + 2] == 'O' || text[i + 2] == 'E'))
            return true;
    return false;
}

// libwcs's wcsinit crashes on a conic projection (COP, COD, COO, COE) without a
// non-zero cone angle PV2_1 (or the older PROJP1). Cards are looked at where libwcs
// reads them, at 80-column boundaries; any CTYPE card naming a conic counts.
bool conic_without_cone(const std::string &text) {
    bool conic = false, cone = false;
    for (size_t at = 0; at < text.size(); at += 80) {
        size_t n = std::min<size_t>(80, text.size() - at);
        const char *c = text.c_str() + at;
        if (n >= 8 && std::strncmp(c, "CTYPE", 5) == 0 && names_conic(c + 8, n - 8)) conic = true;
        if (n >= 10 && (std::strncmp(c, "PV2_1   =", 9) == 0 || std::strncmp(c, "PROJP1  =", 9) == 0)) {
            std::string value(c + 9, n - 9);
            if (std::strtod(value.c_str(), nullptr) != 0.0) cone = true;
        }
    }
    return conic && !cone;
}

// A finished record built from header text; null when libwcs finds no coordinate
// system in it or cannot use the record it builds.
// libwcs reads SIP keywords itself when an axis type carries "-SIP" (and overruns
// its arrays on orders above 9); this library applies the polynomials itself, so
// libwcs is given a copy of the text with every "-SIP" blanked.
WcsOwner record_from_header(const char *fitsheader) {
    if (fitsheader == nullptr) return nullptr;
    std::string text(fitsheader);
    if (conic_without_cone(text)) return nullptr;
    for (size_t at = text.find("-SIP"); at != std::string::npos; at = text.find("-SIP", at + 4))
        text.replace(at, 4, "    ");
    WcsOwner w(wcsinit(text.c_str()));
    if (w && !(safe_to_convert(w.get()) && finish(w.get()))) w.reset();
    return w;
}

// Projection code into a 4-byte field; a longer code does not fit and is stored empty.
void set_code(char (&field)[4], const char *ptype) {
    size_t n = strnlen(ptype, sizeof(WorldCoor::ptype));
    if (n >= sizeof field) n = 0;
    std::memcpy(field, ptype, n);
    field[n] = '\0';
}

bool code_is(const char *ptype, const char *code) {
    return std::strncmp(ptype, code, sizeof(WorldCoor::ptype)) == 0;
}

bool in_plane_pair(const WorldCoor *first, const WorldCoor *second) {
    bool one = code_is(first->ptype, "TAN") || code_is(first->ptype, "SIN") || code_is(first->ptype, "E");
    bool two = code_is(second->ptype, "TAN") || code_is(second->ptype, "SIN") || code_is(second->ptype, "SED");
    return one && two;
}

struct Matrix {
    double m11, m12, m21, m22;
};

// Rotates the intermediate axes by beta: row 1 along direction beta.
Matrix rotate(const Matrix &a, double beta) {
    double c = std::cos(beta), s = std::sin(beta);
    return {c * a.m11 + s * a.m21, c * a.m12 + s * a.m22, -s * a.m11 + c * a.m21, -s * a.m12 + c * a.m22};
}

// Inverse through the reciprocal determinant; false when that is NaN or infinite
// (a singular matrix gives an infinite reciprocal).
bool invert(const Matrix &a, Matrix *inv) {
    double r = 1.0 / (a.m22 * a.m11 - a.m12 * a.m21);
    if (iznanorinfd(r)) return false;
    *inv = {r * a.m22, -a.m12 * r, -a.m21 * r, r * a.m11};
    return true;
}

// Plane angle from a pixel offset: atan(dy * cdelt2 / cdelt1 / dx).
double plane_angle(double dx, double dy, double cdelt1, double cdelt2) {
    if (dx != 0.0) return std::atan(dy * cdelt2 / cdelt1 / dx);
    return dy == 0.0 ? 0.0 : kHalfPi;
}

// Direction of the pixel offset (dx, dy) in the matrix's intermediate plane.
double direction(const Matrix &a, double dx, double dy) {
    return std::atan2(a.m21 * dx + a.m22 * dy, a.m11 * dx + a.m12 * dy);
}

void clear_distortion_flags(TwoPlane *tp) {
    tp->first_distorted = 0;
    tp->second_distorted = 0;
}

// Image size cut toward zero; a size beyond the int range (or NaN) from a malformed
// header is held at the range's end (0 for NaN) instead of overflowing.
int cut_size(double n) {
    if (!(n == n)) return 0;
    if (n >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (n <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(n);
}

void set_naxis(TwoPlane *tp, const WorldCoor *first, const WorldCoor *second) {
    tp->naxis1_1 = cut_size(first->nxpix);
    tp->naxis2_1 = cut_size(first->nypix);
    tp->naxis1_2 = cut_size(second->nxpix);
    tp->naxis2_2 = cut_size(second->nypix);
}

// One frame's reference, matrix and scales as the in-plane initialiser reads them.
struct Frame {
    double lon, lat;
    Matrix cd;
};

Frame frame_of(const WorldCoor *w) {
    if (w->coorflip) return {w->yref, w->xref, {w->cd[2], w->cd[3], w->cd[0], w->cd[1]}};
    return {w->xref, w->yref, {w->cd[0], w->cd[1], w->cd[2], w->cd[3]}};
}

// The record's own inverse matrix, matching frame_of: with the CD rows exchanged
// for a latitude-first frame, the inverse has its columns exchanged.
Matrix stored_inverse(const WorldCoor *w) {
    if (w->coorflip) return {w->dc[1], w->dc[0], w->dc[3], w->dc[2]};
    return {w->dc[0], w->dc[1], w->dc[2], w->dc[3]};
}

bool check_order(int order) {
    if (order <= DIST_MAX_ORDER) return true;
    std::printf("ERROR: VORN: distortion order %d is above %d\n", order, DIST_MAX_ORDER);
    return false;
}

// Distortion polynomials from four flat arrays (see SetDistortionPlaneFirst).
int build_coeff(DistCoeff *out, int a_order, const double *a, int b_order, const double *b, int ap_order,
                const double *ap, int bp_order, const double *bp, double xrefpix, double yrefpix) {
    const int orders[4] = {a_order, b_order, ap_order, bp_order};
    const double *arrays[4] = {a, b, ap, bp};
    for (int k = 0; k < 4; ++k) {
        if (!check_order(orders[k])) return 1;
        if (orders[k] >= 1 && arrays[k] == nullptr) {
            std::printf("ERROR: VORN: no coefficients for a distortion of order %d\n", orders[k]);
            return 1;
        }
    }
    DistCoeff c;
    std::memset(&c, 0, sizeof c);
    double (*blocks[4])[10] = {c.A, c.B, c.AP, c.BP};
    for (int k = 0; k < 4; ++k) {
        int n = orders[k];
        for (int i = 0; i <= n && n >= 1; ++i)
            for (int j = 0; j <= n; ++j) blocks[k][i][j] = arrays[k][i * (n + 1) + j];
    }
    c.A_ORDER = a_order;
    c.B_ORDER = b_order;
    c.AP_ORDER = ap_order;
    c.BP_ORDER = bp_order;
    c.crpix1 = xrefpix;
    c.crpix2 = yrefpix;
    *out = c;
    return 0;
}

int attach_copy(DistCoeff *plane, int *flag, const DistCoeff *coeff) {
    if (coeff == nullptr) {
        std::printf("ERROR: VORN: no distortion record given\n");
        return 1;
    }
    if (!check_order(coeff->A_ORDER) || !check_order(coeff->B_ORDER) || !check_order(coeff->AP_ORDER) ||
        !check_order(coeff->BP_ORDER))
        return 1;
    *plane = *coeff;
    *flag = 1;
    return 0;
}

// Every initialiser starts here, so a failed call leaves a record that the
// transforms refuse and that Release_TwoPlane can be called on.
void start_init(TwoPlane *two_plane) {
    two_plane->initialized = 0;
    two_plane->wcs_1 = nullptr;
    two_plane->wcs_2 = nullptr;
}

}  // namespace

int Initialize_TwoPlane(TwoPlane *two_plane, WorldCoor *wcs, WorldCoor *WCS) {
    start_init(two_plane);
    if (wcs == nullptr) {
        std::printf("ERROR: VORN: no coordinate record for the first frame\n");
        return 1;
    }
    if (WCS == nullptr) {
        std::printf("ERROR: VORN: no coordinate record for the second frame\n");
        return 1;
    }
    // Every libwcs call below works on views the library finishes itself, so the
    // caller's records are judged, and left, as they were given.
    std::unique_ptr<View> first = usable_view(wcs);
    if (!first) {
        std::printf("ERROR: VORN: cannot use the coordinate record of the first frame\n");
        return 1;
    }
    std::unique_ptr<View> second = usable_view(WCS);
    if (!second) {
        std::printf("ERROR: VORN: cannot use the coordinate record of the second frame\n");
        return 1;
    }

    two_plane->sys_1 = wcs->sysin;
    two_plane->sys_2 = WCS->sysin;
    set_code(two_plane->projection_type_1, wcs->ptype);
    set_code(two_plane->projection_type_2, WCS->ptype);
    set_naxis(two_plane, wcs, WCS);
    two_plane->cdelt1_1 = wcs->xinc;
    two_plane->cdelt2_1 = wcs->yinc;
    two_plane->cdelt1_2 = WCS->xinc;
    two_plane->cdelt2_2 = WCS->yinc;

    if (!in_plane_pair(wcs, WCS)) {
        // The sky route keeps copies of the finished views.
        WcsOwner copy1 = copy_record(first->get());
        if (!copy1) {
            std::printf("ERROR: VORN: cannot use the coordinate record of the first frame\n");
            return 1;
        }
        WcsOwner copy2 = copy_record(second->get());
        if (!copy2) {
            std::printf("ERROR: VORN: cannot use the coordinate record of the second frame\n");
            return 1;
        }
        two_plane->twoplane_implemented = 0;
        two_plane->wcs_1 = copy1.release();
        two_plane->wcs_2 = copy2.release();
        clear_distortion_flags(two_plane);
        two_plane->initialized = 1;
        return 0;
    }

    two_plane->twoplane_implemented = 1;
    two_plane->wcs_1 = nullptr;
    two_plane->wcs_2 = nullptr;
    Frame f1 = frame_of(wcs), f2 = frame_of(WCS);

    // Each centre in the other frame's sky system.
    double c2_lon = f2.lon, c2_lat = f2.lat;  // C2'
    double c1_lon = f1.lon, c1_lat = f1.lat;  // C1'
    if (two_plane->sys_1 != two_plane->sys_2) {
        wcscon(two_plane->sys_2, two_plane->sys_1, 0.0, 0.0, &c2_lon, &c2_lat, 0.0);
        wcscon(two_plane->sys_1, two_plane->sys_2, 0.0, 0.0, &c1_lon, &c1_lat, 0.0);
    }

    double phi1, phi2, theta;
    Matrix cd1, cd2, inv1, inv2;
    if (f2.lon == c1_lon && f2.lat == c1_lat) {
        phi1 = wcs->rot * kDegToRad;
        phi2 = WCS->rot * kDegToRad;
        theta = 0.0;
        cd1 = f1.cd;
        cd2 = f2.cd;
        inv1 = stored_inverse(wcs);
        inv2 = stored_inverse(WCS);
    } else {
        // The two centre projections need no copy of what the records own: the views
        // are enough (and work for records that carry correction polynomials, which
        // copy_record refuses).
        double px = 0.0, py = 0.0;
        int offscale = 0;
        wcs2pix(second->get(), c1_lon, c1_lat, &px, &py, &offscale);
        double dx = px - WCS->xrefpix, dy = py - WCS->yrefpix;
        phi2 = plane_angle(dx, dy, WCS->xinc, WCS->yinc);
        cd2 = rotate(f2.cd, direction(f2.cd, dx, dy));
        if (!invert(cd2, &inv2)) {
            std::printf("ERROR: VORN: something is wrong with the cd-matrix for the second frame\n");
            return 1;
        }

        double qx = 0.0, qy = 0.0;
        wcs2pix(first->get(), c2_lon, c2_lat, &qx, &qy, &offscale);
        double dX = qx - wcs->xrefpix, dY = qy - wcs->yrefpix;
        phi1 = plane_angle(dX, dY, wcs->xinc, wcs->yinc);
        if (dx * WCS->xinc < 0) phi2 += kPi;
        if (dX * wcs->xinc > 0) phi1 += kPi;

        // After both rotations the first intermediate axes run along the great
        // circle from the second centre towards the first.
        cd1 = rotate(f1.cd, direction(f1.cd, dX, dY) + kPi);
        if (!invert(cd1, &inv1)) {
            std::printf("ERROR: VORN: something is wrong with the cd-matrix for the first frame\n");
            return 1;
        }

        double a1 = f1.lon * kDegToRad, d1 = f1.lat * kDegToRad;
        double a2 = c2_lon * kDegToRad, d2 = c2_lat * kDegToRad;
        double dot = std::cos(d2) * std::cos(a2) * std::cos(d1) * std::cos(a1) +
                     std::cos(d2) * std::sin(a2) * std::cos(d1) * std::sin(a1) + std::sin(d2) * std::sin(d1);
        // Rounding can push the dot product of two unit vectors past 1.
        theta = std::acos(std::fmax(-1.0, std::fmin(1.0, dot)));
    }

    two_plane->x_center_1 = wcs->xrefpix;
    two_plane->y_center_1 = wcs->yrefpix;
    two_plane->x_center_2 = WCS->xrefpix;
    two_plane->y_center_2 = WCS->yrefpix;
    two_plane->cos_phi_1 = std::cos(phi1);
    two_plane->sin_phi_1 = std::sin(phi1);
    two_plane->cos_phi_2 = std::cos(phi2);
    two_plane->sin_phi_2 = std::sin(phi2);
    two_plane->cos_theta = std::cos(theta);
    two_plane->sin_theta = std::sin(theta);
    two_plane->cd1_11 = cd1.m11;
    two_plane->cd1_12 = cd1.m12;
    two_plane->cd1_21 = cd1.m21;
    two_plane->cd1_22 = cd1.m22;
    two_plane->invcd1_11 = inv1.m11;
    two_plane->invcd1_12 = inv1.m12;
    two_plane->invcd1_21 = inv1.m21;
    two_plane->invcd1_22 = inv1.m22;
    two_plane->cd2_11 = cd2.m11;
    two_plane->cd2_12 = cd2.m12;
    two_plane->cd2_21 = cd2.m21;
    two_plane->cd2_22 = cd2.m22;
    two_plane->invcd2_11 = inv2.m11;
    two_plane->invcd2_12 = inv2.m12;
    two_plane->invcd2_21 = inv2.m21;
    two_plane->invcd2_22 = inv2.m22;
    two_plane->have_cdmatrix1 = 1;
    two_plane->have_cdmatrix2 = 1;
    two_plane->shift = 0.0;  // frames related by rotation, not by a shift
    clear_distortion_flags(two_plane);
    two_plane->initialized = 1;
    return 0;
}

namespace {

// Shared body of the three header initialisers: a null text means "use the record".
int init_from_headers(TwoPlane *two_plane, const char *header1, WorldCoor *wcs, const char *header2,
                      WorldCoor *WCS) {
    start_init(two_plane);
    WcsOwner own1, own2;
    if (header1 != nullptr) {
        own1 = record_from_header(header1);
        if (!own1) {
            std::printf("ERROR: VORN: no coordinate system in the header of the first frame\n");
            return 1;
        }
        wcs = own1.get();
    }
    if (header2 != nullptr) {
        own2 = record_from_header(header2);
        if (!own2) {
            std::printf("ERROR: VORN: no coordinate system in the header of the second frame\n");
            return 1;
        }
        WCS = own2.get();
    }
    int result = Initialize_TwoPlane(two_plane, wcs, WCS);
    if (result != 0) return result;
    if (header1 != nullptr) two_plane->first_distorted = initdata_byheader(header1, &two_plane->DistortCoeffFirst);
    if (header2 != nullptr)
        two_plane->second_distorted = initdata_byheader(header2, &two_plane->DistortCoeffSecond);
    return 0;
}

}  // namespace

int Initialize_TwoPlane_FirstDistort(TwoPlane *two_plane, const char *fitsheader, WorldCoor *WCS) {
    start_init(two_plane);
    if (fitsheader == nullptr) {
        std::printf("ERROR: VORN: no coordinate system in the header of the first frame\n");
        return 1;
    }
    return init_from_headers(two_plane, fitsheader, nullptr, nullptr, WCS);
}

int Initialize_TwoPlane_SecondDistort(TwoPlane *two_plane, WorldCoor *wcs, const char *fitsheader) {
    start_init(two_plane);
    if (fitsheader == nullptr) {
        std::printf("ERROR: VORN: no coordinate system in the header of the second frame\n");
        return 1;
    }
    return init_from_headers(two_plane, nullptr, wcs, fitsheader, nullptr);
}

int Initialize_TwoPlane_BothDistort(TwoPlane *two_plane, const char *fitsheader1, const char *fitsheader2) {
    start_init(two_plane);
    if (fitsheader1 == nullptr) {
        std::printf("ERROR: VORN: no coordinate system in the header of the first frame\n");
        return 1;
    }
    if (fitsheader2 == nullptr) {
        std::printf("ERROR: VORN: no coordinate system in the header of the second frame\n");
        return 1;
    }
    return init_from_headers(two_plane, fitsheader1, nullptr, fitsheader2, nullptr);
}

int Initialize_TwoPlane_SED(TwoPlane *two_plane, const char *fitsheader, WorldCoor *WCS) {
    start_init(two_plane);
    WcsOwner first = record_from_header(fitsheader);
    if (!first) {
        std::printf("ERROR: VORN: no coordinate system in the header of the first frame\n");
        return 1;
    }
    if (WCS == nullptr) {
        std::printf("ERROR: VORN: no coordinate record for the second frame\n");
        return 1;
    }
    const WorldCoor *w1 = first.get();
    two_plane->twoplane_implemented = 1;
    two_plane->wcs_1 = nullptr;
    two_plane->wcs_2 = nullptr;
    two_plane->cd1_11 = w1->cd[0];
    two_plane->cd1_12 = w1->cd[1];
    two_plane->cd1_21 = w1->cd[2];
    two_plane->cd1_22 = w1->cd[3];
    two_plane->cd2_11 = WCS->cd[0];
    two_plane->cd2_12 = WCS->cd[1];
    two_plane->cd2_21 = WCS->cd[2];
    two_plane->cd2_22 = WCS->cd[3];
    two_plane->invcd1_11 = w1->dc[0];
    two_plane->invcd1_12 = w1->dc[1];
    two_plane->invcd1_21 = w1->dc[2];
    two_plane->invcd1_22 = w1->dc[3];
    two_plane->invcd2_11 = WCS->dc[0];
    two_plane->invcd2_12 = WCS->dc[1];
    two_plane->invcd2_21 = WCS->dc[2];
    two_plane->invcd2_22 = WCS->dc[3];
    set_naxis(two_plane, w1, WCS);
    two_plane->x_center_1 = w1->xrefpix;
    two_plane->y_center_1 = w1->yrefpix;
    two_plane->x_center_2 = WCS->xrefpix;
    two_plane->y_center_2 = WCS->yrefpix;
    two_plane->cdelt1_1 = w1->xinc;
    two_plane->cdelt2_1 = w1->yinc;
    two_plane->cdelt1_2 = WCS->xinc;
    two_plane->cdelt2_2 = WCS->yinc;
    set_code(two_plane->projection_type_1, w1->ptype);
    set_code(two_plane->projection_type_2, WCS->ptype);
    two_plane->have_cdmatrix1 = 1;
    two_plane->have_cdmatrix2 = 1;
    two_plane->cos_theta = 1.0;  // the two tangent planes coincide
    two_plane->sin_theta = 0.0;
    two_plane->shift = WCS->xref - w1->xref;
    two_plane->initialized = 1;
    two_plane->first_distorted = initdata_byheader_SED(fitsheader, &two_plane->DistortCoeffFirst);
    two_plane->second_distorted = 0;
    return 0;
}

int SetDistortionPlaneFirstSimple(TwoPlane *two_plane, const DistCoeff *coeff) {
    return attach_copy(&two_plane->DistortCoeffFirst, &two_plane->first_distorted, coeff);
}

int SetDistortionPlaneSecondSimple(TwoPlane *two_plane, const DistCoeff *coeff) {
    return attach_copy(&two_plane->DistortCoeffSecond, &two_plane->second_distorted, coeff);
}

int SetDistortionPlaneFirst(TwoPlane *two_plane, int a_order, const double *a, int b_order, const double *b,
                            int ap_order, const double *ap, int bp_order, const double *bp, double xrefpix,
                            double yrefpix) {
    DistCoeff c;
    if (build_coeff(&c, a_order, a, b_order, b, ap_order, ap, bp_order, bp, xrefpix, yrefpix) != 0) return 1;
    return attach_copy(&two_plane->DistortCoeffFirst, &two_plane->first_distorted, &c);
}

int SetDistortionPlaneSecond(TwoPlane *two_plane, int a_order, const double *a, int b_order, const double *b,
                             int ap_order, const double *ap, int bp_order, const double *bp, double xrefpix,
                             double yrefpix) {
    DistCoeff c;
    if (build_coeff(&c, a_order, a, b_order, b, ap_order, ap, bp_order, bp, xrefpix, yrefpix) != 0) return 1;
    return attach_copy(&two_plane->DistortCoeffSecond, &two_plane->second_distorted, &c);
}

void Release_TwoPlane(TwoPlane *two_plane) {
    if (two_plane->wcs_1 != nullptr) wcsfree(two_plane->wcs_1);
    if (two_plane->wcs_2 != nullptr) wcsfree(two_plane->wcs_2);
    two_plane->wcs_1 = nullptr;
    two_plane->wcs_2 = nullptr;
    start_init(two_plane);
}
