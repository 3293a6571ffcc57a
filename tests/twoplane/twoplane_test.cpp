// Two-plane transforms checked against libwcs itself (pixel -> sky -> pixel), round
// trips, the result codes at the bounds, and the initialisers' failure paths.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "frames.h"
#include "twoplane.h"
#include "wcs_vorn.h"

using namespace twoplane_test;

namespace {

// Fed in both as a pixel position, where every range comparison on it is false, and as a CD matrix
// element, where the determinant becomes NaN rather than zero. A check written only as "outside
// the range" or "equal to zero" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Known answer through libwcs: pixel of `a` -> sky -> system of `b` -> pixel of `b`.
// Returns 1 when libwcs cannot project the position onto `b` (its off-scale flag 1;
// 2 only says the pixel lies outside the image), else 0.
int sky_answer(WorldCoor *a, WorldCoor *b, double x, double y, double *ox, double *oy) {
    double lon = 0, lat = 0;
    // The three calls work on one lon/lat pair in place. pix2wcs leaves it in the system of `a`,
    // and wcscon rewrites it into that of `b`. Without the middle step a galactic target would be
    // handed equatorial numbers and every answer for that pair would be wrong.
    pix2wcs(a, x, y, &lon, &lat);
    wcscon(a->syswcs, b->syswcs, 0.0, 0.0, &lon, &lat, 0.0);
    int off = 0;
    wcs2pix(b, lon, lat, ox, oy, &off);
    return off == 1 ? 1 : 0;
}

// Pixel centres sit on whole numbers, so an image of n pixels spans 0.5 to n + 0.5, with both
// edges counted as inside. For nxpix = 1000, x = 1000.5 gives 0 and x = 1000.6 gives 1. A NaN
// position fails all four comparisons and yields 0, so the NaN tests state their code directly
// instead of calling this.
int expected_code(double x, double y, const WorldCoor *b) {
    return (x < 0.5 || x > b->nxpix + 0.5 || y < 0.5 || y > b->nypix + 0.5) ? 1 : 0;
}

// A record zero-filled and released at the end of the test.
struct Record {
    TwoPlane tp;
    // The destructor runs even when an initialiser failed or was never reached, so the pointers in
    // the record must start out null. Clearing the whole object also sets its padding bytes, which
    // expect_same_record needs because it compares raw memory.
    Record() { std::memset(&tp, 0, sizeof tp); }
    ~Record() { Release_TwoPlane(&tp); }
    // A copy would carry the same coordinate-record pointers, and both destructors would then
    // release them.
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;
};

// Takes five fractions across by three up, then the reference pixel, giving 16 positions. For
// naxis1 = 1000 the x values are 0.5, 130.5, 500.5, 770.5 and 1000.5, so the outermost points lie
// exactly on the image edges. The reference pixel is added as given and may lie outside the image.
std::vector<std::pair<double, double>> grid(double naxis1, double naxis2, double crpix1, double crpix2) {
    std::vector<std::pair<double, double>> pts;
    for (double fx : {0.0, 0.13, 0.5, 0.77, 1.0})
        for (double fy : {0.0, 0.41, 1.0}) pts.push_back({0.5 + fx * naxis1, 0.5 + fy * naxis2});
    pts.push_back({crpix1, crpix2});
    return pts;
}

std::vector<std::pair<double, double>> grid(const FrameSpec &f) { return grid(f.naxis1, f.naxis2, f.crpix1, f.crpix2); }

// Takes size and reference pixel from the libwcs record, so check_transforms can build positions
// for either frame without its FrameSpec.
std::vector<std::pair<double, double>> grid(const WorldCoor *w) {
    return grid(w->nxpix, w->nypix, w->xrefpix, w->yrefpix);
}

// Builds a tangent-point frame with `scale` in degrees per pixel. The minus sign on cd11 makes
// longitude grow towards smaller x, and the determinant is -scale * scale whatever the rotation.
// Callers overwrite single fields afterwards when they need a mirrored, shifted or differently
// labelled frame.
FrameSpec frame(const std::string &code, double ra, double dec, double scale = 2.8e-4, double rot_deg = 0.0,
                int n1 = 1000, int n2 = 800) {
    FrameSpec f;
    // Five characters plus a three-letter code make the usual 8-character axis type, such as
    // "RA---TAN". galactic() and in_plane_code() cut the string at fixed places and depend on this
    // layout.
    f.ctype1 = "RA---" + code;
    f.ctype2 = "DEC--" + code;
    f.crval1 = ra;
    f.crval2 = dec;
    double r = rot_deg * 0.0174532925199433;
    f.cd11 = -scale * std::cos(r);
    f.cd12 = scale * std::sin(r);
    f.cd21 = scale * std::sin(r);
    f.cd22 = scale * std::cos(r);
    f.naxis1 = n1;
    f.naxis2 = n2;
    // The division is in integers, so this is the image centre only for even sizes: 1000 gives
    // 500.5, the middle of pixels 1 to 1000, while an odd size would land half a pixel low.
    f.crpix1 = n1 / 2 + 0.5;
    f.crpix2 = n2 / 2 + 0.5;
    return f;
}

// Gives the frame the same centre on the sky in galactic coordinates. The CD matrix is left alone,
// so the pixel axes now follow galactic north, and the result is also turned relative to the
// equatorial frame it came from.
FrameSpec galactic(FrameSpec f) {
    // Dropping four characters keeps the last dash and the code: "RA---TAN" leaves "-TAN", which
    // becomes "GLON-TAN".
    f.ctype1 = "GLON" + f.ctype1.substr(4);
    f.ctype2 = "GLAT" + f.ctype2.substr(4);
    double l = f.crval1, b = f.crval2;
    // wcscon overwrites l and b, which is why the centre is copied out first and written back
    // afterwards.
    wcscon(WCS_J2000, WCS_GALACTIC, 0.0, 0.0, &l, &b, 0.0);
    f.crval1 = l;
    f.crval2 = b;
    return f;
}

struct PairCase {
    const char *name;
    FrameSpec first, second;
    // 1 means the pair is related directly between the two planes, 0 that each position travels
    // through the sky. The flag is checked as well as the positions, since a pair that took the
    // wrong route could still map correctly.
    int implemented;  // expected twoplane_implemented
    double tol;       // pixels
};

// The record's transforms over both frames against libwcs's answers from `a`
// (first frame) and `b` (second frame).
void check_transforms(const TwoPlane &tp, WorldCoor *a, WorldCoor *b, double tol, bool use_sky_functions = false) {
    using Fn = int (*)(double, double, double *, double *, const TwoPlane *);
    // Pairs a source and a target record with the function that maps between them. The source
    // supplies the grid and the target supplies the image bounds, so both directions can share one
    // loop.
    struct Direction {
        WorldCoor *src, *dst;
        Fn fn;
    };
    const Direction directions[] = {
        {a, b, use_sky_functions ? plane1_to_sky_to_plane2_transform : plane1_to_plane2_transform},
        {b, a, use_sky_functions ? plane2_to_sky_to_plane1_transform : plane2_to_plane1_transform},
    };
    for (const Direction &d : directions)
        for (auto [x, y] : grid(d.src)) {
            double ex, ey, ox, oy;
            // Both frames must be able to show every grid point of the other, or the case stops
            // here. Pairs whose fields reach 90 degrees from the other centre belong in the
            // NotProjectable tests instead.
            ASSERT_EQ(sky_answer(d.src, d.dst, x, y, &ex, &ey), 0);
            // The expected code is worked out from libwcs's position, not from ox and oy, so a
            // wrong mapping cannot agree with itself.
            EXPECT_EQ(d.fn(x, y, &ox, &oy, &tp), expected_code(ex, ey, d.dst)) << x << "," << y;
            EXPECT_NEAR(ox, ex, tol) << x << "," << y;
            EXPECT_NEAR(oy, ey, tol) << x << "," << y;
        }
}

void check_against_libwcs(const PairCase &c, bool use_sky_functions = false) {
    SCOPED_TRACE(c.name);
    Wcs w1 = make_wcs(header(c.first)), w2 = make_wcs(header(c.second));
    Record r;
    // A failed ASSERT leaves only this helper. The calling loop goes on to the next pair, and the
    // trace name tells which one failed.
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
    EXPECT_EQ(r.tp.twoplane_implemented, c.implemented);
    check_transforms(r.tp, w1.get(), w2.get(), c.tol, use_sky_functions);
}

}  // namespace

TEST(InPlaneRoute, MatchesLibwcsThroughTheSky) {
    FrameSpec flipped = frame("TAN", 150.05, 30.1, 3e-4, 35.0);
    // Changing the sign of the x column turns the determinant from negative to positive, so the
    // frame has the opposite handedness to the others.
    flipped.cd11 = -flipped.cd11;  // mirrored x axis
    flipped.cd21 = -flipped.cd21;
    FrameSpec offcentre = frame("TAN", 150.2, 29.9, 2.5e-4, -12.0);
    // The image is 1000 by 800, so both reference coordinates fall outside it. grid() still
    // includes this point, which covers a source position beyond its own image and positions far
    // from the tangent point.
    offcentre.crpix1 = -300.0;  // reference pixel well outside the image
    offcentre.crpix2 = 950.0;
    // The cases vary projection, rotation, handedness, sky system and distance between centres.
    // near_pole has longitudes 190 degrees apart, yet the centres are only about 0.5 degree from
    // each other across the pole. same_centre makes the offset between tangent points zero, and
    // wide_fields uses images about 10 degrees across, where projection curvature is large.
    const PairCase cases[] = {
        {"tan_tan_rotated", frame("TAN", 150, 30), frame("TAN", 150.12, 30.07, 3.1e-4, 20.0), 1, 1e-6},
        {"tan_sin", frame("TAN", 150, 30), frame("SIN", 149.9, 29.95, 2.6e-4, -40.0), 1, 1e-6},
        {"sin_tan", frame("SIN", 150, 30, 2.6e-4, 75.0), frame("TAN", 150.1, 30.1), 1, 1e-6},
        {"sin_sin", frame("SIN", 10, -45, 2e-4, 5.0), frame("SIN", 10.15, -45.1, 2.2e-4, 95.0), 1, 1e-6},
        {"mirrored_second", frame("TAN", 150, 30), flipped, 1, 1e-6},
        {"reference_outside", frame("TAN", 150, 30, 2.8e-4, 170.0), offcentre, 1, 1e-6},
        {"galactic_second", frame("TAN", 150, 30), galactic(frame("TAN", 150.08, 30.03, 3e-4)), 1, 1e-4},
        {"near_pole", frame("TAN", 10, 89.7), frame("TAN", 200, 89.8, 2.8e-4, 60.0), 1, 1e-6},
        {"wide_fields", frame("TAN", 150, 30, 0.01, 10.0), frame("SIN", 154, 33, 0.012, -25.0), 1, 1e-5},
        {"same_centre", frame("TAN", 150, 30, 2.8e-4, 10.0), frame("SIN", 150, 30, 3e-4, 50.0), 1, 1e-6},
    };
    for (const PairCase &c : cases) check_against_libwcs(c);
}

TEST(InPlaneRoute, LatitudeFirstFrameMatchesLibwcs) {
    // Axes in latitude, longitude order: libwcs sets coorflip.
    FrameSpec f = frame("TAN", 150.03, 30.02, 2.8e-4, 0.0);
    f.ctype1 = "DEC--TAN";
    f.ctype2 = "RA---TAN";
    // The reference values must follow their axes: the first axis is now declination, so crval1
    // has to hold 30.02 and crval2 150.03.
    std::swap(f.crval1, f.crval2);
    // These are the two rows of an unrotated frame() matrix exchanged. Declination still rises
    // with y and right ascension still falls with x, so the picture on the sky is unchanged and
    // only the order of the world axes differs.
    f.cd11 = 0.0;
    f.cd12 = 2.8e-4;
    f.cd21 = -2.8e-4;
    f.cd22 = 0.0;
    // Guards the test's premise. If libwcs did not mark the frame as flipped, the pairs below
    // would pass without touching the flipped case.
    ASSERT_NE(make_wcs(header(f))->coorflip, 0);
    check_against_libwcs({"flipped_first", f, frame("TAN", 150, 30, 3e-4, 15.0), 1, 1e-6});
    check_against_libwcs({"flipped_second", frame("SIN", 150.1, 30.0, 3e-4, 15.0), f, 1, 1e-6});
    // With coinciding centres there is no offset between the planes, so an axis swap left out or
    // applied twice would show up by itself here.
    check_against_libwcs({"flipped_same_centre", f, frame("TAN", 150.03, 30.02, 3e-4, 15.0), 1, 1e-6});
    check_against_libwcs({"same_centre_flipped", frame("TAN", 150.03, 30.02, 3e-4, 15.0), f, 1, 1e-6});
    // The same axis order written with increments and a rotation.
    FrameSpec g = f;
    g.cdelt_form = true;
    g.cdelt1 = 2.8e-4;
    g.cdelt2 = 2.8e-4;
    g.crota2 = 20.0;
    // The header text differs from the one checked above, so the flipped state has to be confirmed
    // again for the increment form.
    ASSERT_NE(make_wcs(header(g))->coorflip, 0);
    check_against_libwcs({"flipped_cdelt_first", g, frame("TAN", 150, 30, 3e-4, 15.0), 1, 1e-6});
    check_against_libwcs({"flipped_cdelt_second", frame("SIN", 150.1, 30.0, 3e-4, 15.0), g, 1, 1e-6});
}

TEST(SkyRoute, MatchesLibwcsForPairsNotHandledInThePlane) {
    // None of these pairs is expected to be related in the plane, because at least one side has a
    // code other than TAN or SIN. A TAN partner on one side is not enough. The tolerance is 1e-9
    // pixel, far tighter than for the in-plane pairs.
    const PairCase cases[] = {
        {"sin_zea", frame("SIN", 150, 30), frame("ZEA", 150.1, 30.05, 3e-4, 20.0), 0, 1e-9},
        {"tan_arc", frame("TAN", 150, 30), frame("ARC", 150.1, 30.05), 0, 1e-9},
        {"car_tan", frame("CAR", 150, 0, 1e-3), frame("TAN", 150.2, 0.1, 1e-3, 30.0), 0, 1e-9},
        {"zea_galactic_stg", frame("ZEA", 150, 30), galactic(frame("STG", 150.05, 30.0)), 0, 1e-9},
    };
    for (const PairCase &c : cases) check_against_libwcs(c);
    // The sky functions themselves work on a sky-route record.
    check_against_libwcs(cases[0], true);
}

TEST(SkyRoute, CopiesOutliveTheCallersRecords) {
    FrameSpec a = frame("ZEA", 150, 30), b = frame("TAN", 150.1, 30.05, 3e-4, 20.0);
    Wcs w1 = make_wcs(header(a)), w2 = make_wcs(header(b));
    double ex, ey;
    // The expected answer has to be taken now, because both records are gone by the time the
    // transform runs.
    ASSERT_EQ(sky_answer(w1.get(), w2.get(), 100.0, 200.0, &ex, &ey), 0);
    Record r;
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
    // The test means something only on this route, where the record needs coordinate records of
    // its own after initialisation.
    ASSERT_EQ(r.tp.twoplane_implemented, 0);
    // Frees the caller's records before the first transform. A record that had merely kept the two
    // pointers would now read freed memory.
    w1.reset();
    w2.reset();
    double ox, oy;
    EXPECT_EQ(plane1_to_plane2_transform(100.0, 200.0, &ox, &oy, &r.tp), 0);
    EXPECT_NEAR(ox, ex, 1e-9);
    EXPECT_NEAR(oy, ey, 1e-9);
}

// Zenithal pairs sharing a tangent point: the shared-plane initialiser relates them
// by projection conversion alone, so libwcs gives the answer for every code pair.
TEST(SharedPlane, ZenithalConversionsMatchLibwcs) {
    const char *codes[] = {"TAN", "SIN", "ZEA", "STG", "ARC"};
    for (const char *c1 : codes)
        for (const char *c2 : codes) {
            // A scale of 0.01 degree makes the fields wide enough for the projections to differ
            // visibly. At 5 degrees from the centre the TAN and SIN radii differ by about 0.019
            // degree, nearly two pixels, so a conversion left out cannot hide inside the 1e-6
            // tolerance.
            FrameSpec a = frame(c1, 210, -20, 0.01, 15.0), b = frame(c2, 210, -20, 0.012, -30.0);
            SCOPED_TRACE(std::string(c1) + "_" + c2);
            Wcs w1 = make_wcs(header(a)), w2 = make_wcs(header(b));
            Record r;
            // This initialiser takes the first frame as header text and the second as a record, so
            // w1 exists only to supply the libwcs answer.
            ASSERT_EQ(Initialize_TwoPlane_SED(&r.tp, header(a).c_str(), w2.get()), 0);
            EXPECT_EQ(r.tp.twoplane_implemented, 1);
            EXPECT_EQ(r.tp.first_distorted, -1);  // no ANGLE axis: no polynomials
            for (auto [x, y] : grid(a)) {
                double ex, ey, ox, oy, bx, by;
                ASSERT_EQ(sky_answer(w1.get(), w2.get(), x, y, &ex, &ey), 0);
                EXPECT_EQ(plane1_to_plane2_transform(x, y, &ox, &oy, &r.tp), expected_code(ex, ey, w2.get()));
                EXPECT_NEAR(ox, ex, 1e-6);
                EXPECT_NEAR(oy, ey, 1e-6);
                // Accepts 1 as well as 0. The grid has points exactly on the edge at 0.5, and
                // rounding on the way back may put them just outside. A result of 2 would also
                // pass here, but the position checks that follow would then fail.
                EXPECT_GE(plane2_to_plane1_transform(ox, oy, &bx, &by, &r.tp), 0);
                EXPECT_NEAR(bx, x, 1e-6);
                EXPECT_NEAR(by, y, 1e-6);
            }
        }
}

// Some of these frames have no sky position libwcs could be asked for, so the check is that the
// two directions undo each other. The pairs with TAN and SIN on both sides also have a libwcs
// answer in the tests above.
TEST(InPlaneRoute, RoundTripsForEveryHandledPair) {
    struct Case {
        const char *name;
        FrameSpec a, b;
    };
    FrameSpec angle = frame("TAN", 150, 30);
    // Only the first axis is relabelled; the second stays "DEC--TAN".
    angle.ctype1 = "ANGLE";
    FrameSpec sed = frame("SED", 150, 30, 3e-4, 20.0);
    // Frames of code E or SED hold no sky system; they meet the other frame at one centre.
    const Case cases[] = {
        {"tan_tan", frame("TAN", 150, 30), frame("TAN", 150.1, 30.05, 3e-4, 20.0)},
        {"tan_sin", frame("TAN", 150, 30), frame("SIN", 150.1, 30.05, 3e-4, 20.0)},
        {"sin_tan", frame("SIN", 150, 30), frame("TAN", 150.1, 30.05, 3e-4, 20.0)},
        {"sin_sin", frame("SIN", 150, 30), frame("SIN", 150.1, 30.05, 3e-4, 20.0)},
        {"tan_sed", frame("TAN", 150, 30), sed},
        {"sin_sed", frame("SIN", 150, 30), sed},
        {"e_tan", angle, frame("TAN", 150, 30, 3e-4, 20.0)},
        {"e_sin", angle, frame("SIN", 150, 30, 3e-4, 20.0)},
        {"e_sed", angle, sed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Wcs w1 = make_wcs(header(c.a)), w2 = make_wcs(header(c.b));
        Record r;
        ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
        ASSERT_EQ(r.tp.twoplane_implemented, 1);
        for (auto [x, y] : grid(c.a)) {
            double ox, oy, bx, by;
            // Points of the first frame may fall outside the second image, which gives 1 but still
            // fills the outputs, so the return trip can be made.
            ASSERT_GE(plane1_to_plane2_transform(x, y, &ox, &oy, &r.tp), 0);
            ASSERT_GE(plane2_to_plane1_transform(ox, oy, &bx, &by, &r.tp), 0);
            EXPECT_NEAR(bx, x, 1e-7);
            EXPECT_NEAR(by, y, 1e-7);
        }
    }
}

TEST(SharedPlane, AngleFrameShiftsAlongTheFirstAxis) {
    // First frame with an ANGLE axis, second of code SED: a plain shift by the
    // difference of the reference longitudes, no projection or rotation.
    FrameSpec a = frame("TAN", 10.0, 0.0, 0.1);
    a.ctype1 = "ANGLE";
    // frame() makes cd11 negative. Turning it positive in both frames lets the offset grow with x,
    // so a positive shift moves the position to larger x.
    a.cd11 = 0.1;  // xi = 0.1 deg per pixel along x
    FrameSpec b = frame("SED", 12.5, 0.0, 0.1);
    b.cd11 = 0.1;
    Wcs w2 = make_wcs(header(b));
    Record r;
    ASSERT_EQ(Initialize_TwoPlane_SED(&r.tp, header(a).c_str(), w2.get()), 0);
    // The shift is the second reference longitude minus the first, 12.5 - 10.0, in degrees. The
    // reverse direction has to subtract it: x = 625.5 lies 12.5 degrees from the reference, which
    // leaves 10 degrees and leads back to 600.5.
    EXPECT_DOUBLE_EQ(r.tp.shift, 2.5);
    double ox, oy, bx, by;
    // xi = 0.1 * (600.5 - 500.5) = 10 deg; plus the 2.5 deg shift = 125 pixels.
    EXPECT_EQ(plane1_to_plane2_transform(600.5, 450.5, &ox, &oy, &r.tp), 0);
    EXPECT_NEAR(ox, 625.5, 1e-9);
    // y is 50 pixels above its reference in both frames. The shift acts on the first axis alone,
    // so this value comes through unchanged.
    EXPECT_NEAR(oy, 450.5, 1e-9);
    EXPECT_EQ(plane2_to_plane1_transform(ox, oy, &bx, &by, &r.tp), 0);
    EXPECT_NEAR(bx, 600.5, 1e-9);
    EXPECT_NEAR(by, 450.5, 1e-9);
}

TEST(Bounds, IdenticalFramesMapEachPixelToItself) {
    struct Case {
        double x, y;
        int code;
    };
    // Code 1 only reports that the target position is outside the image. The output still holds
    // the mapped position, even for (-20, -30), and the loop checks it for every row.
    const Case cases[] = {
        {1.0, 1.0, 0},    {500.5, 400.5, 0}, {1000.0, 800.0, 0}, {0.45, 400.0, 1},
        {1000.6, 1.0, 1}, {500.0, 0.4, 1},   {500.0, 800.6, 1},  {-20.0, -30.0, 1},
    };
    Wcs w = make_wcs(header(frame("TAN", 150, 30, 2.8e-4, 20.0)));
    Record r;
    // One record serves as both frames, which the initialiser has to accept. Its own inverse then
    // applies, so the result is the input up to rounding.
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w.get(), w.get()), 0);
    for (const Case &c : cases) {
        double ox, oy;
        EXPECT_EQ(plane1_to_plane2_transform(c.x, c.y, &ox, &oy, &r.tp), c.code) << c.x << "," << c.y;
        EXPECT_NEAR(ox, c.x, 1e-9);
        EXPECT_NEAR(oy, c.y, 1e-9);
        EXPECT_EQ(plane2_to_plane1_transform(c.x, c.y, &ox, &oy, &r.tp), c.code) << c.x << "," << c.y;
        EXPECT_NEAR(ox, c.x, 1e-9);
        EXPECT_NEAR(oy, c.y, 1e-9);
    }
}

TEST(Bounds, EdgesOfTheTargetImageAreInside) {
    // An ANGLE frame and a SED frame with quarter-degree pixels: the shift route is
    // exact in binary, so the outputs land exactly on the edges.
    FrameSpec a = frame("TAN", 10.0, 0.0, 0.25);
    a.ctype1 = "ANGLE";
    // A whole-number reference and a scale of 0.25 keep the arithmetic exact. For x = 0.375 the
    // offset is -499.625 pixels, or 124.90625 degrees, and both are exact binary fractions.
    a.crpix1 = 500.0;
    a.crpix2 = 400.0;
    // Copying first keeps size, matrix and reference values equal, so the shift is zero. The
    // copied ANGLE label must then be replaced, because the second frame has to be of code SED.
    FrameSpec b = a;
    b.ctype1 = "RA---SED";
    b.ctype2 = "DEC--SED";
    Wcs w2 = make_wcs(header(b));
    Record r;
    ASSERT_EQ(Initialize_TwoPlane_SED(&r.tp, header(a).c_str(), w2.get()), 0);
    struct Case {
        double x, y;
        int code;
    };
    // Each edge is tested at its exact value and an eighth of a pixel beyond it. With 1000 by 800
    // pixels, 1000.5 and 800.5 are still inside, and the last two rows place both coordinates on
    // an edge at once.
    const Case cases[] = {
        {0.5, 400.0, 0}, {0.375, 400.0, 1}, {1000.5, 400.0, 0}, {1000.625, 400.0, 1},
        {500.0, 0.5, 0}, {500.0, 0.375, 1}, {500.0, 800.5, 0},  {500.0, 800.625, 1},
        {0.5, 0.5, 0},     {1000.5, 800.5, 0},
    };
    for (const Case &c : cases) {
        double ox, oy;
        EXPECT_EQ(plane1_to_plane2_transform(c.x, c.y, &ox, &oy, &r.tp), c.code) << c.x << "," << c.y;
        // Compared exactly on purpose. An error in the last bit could move 0.5 across the bound
        // and change the code, so a tolerance here would weaken the edge checks.
        EXPECT_EQ(ox, c.x);
        EXPECT_EQ(oy, c.y);
        EXPECT_EQ(plane2_to_plane1_transform(c.x, c.y, &ox, &oy, &r.tp), c.code) << c.x << "," << c.y;
        EXPECT_EQ(ox, c.x);
        EXPECT_EQ(oy, c.y);
    }
}

TEST(NotProjectable, PositionsNinetyDegreesOrMoreFromTheTargetCentre) {
    // Two wide TAN frames 60 degrees apart; 40 degrees beyond either centre, away from
    // the other, is 100 degrees from that other centre.
    Wcs w1 = make_wcs(header(frame("TAN", 0, 0, 0.05, 0.0, 4000, 4000)));
    Wcs w2 = make_wcs(header(frame("TAN", 60, 0, 0.05, 0.0, 4000, 4000)));
    Record r;
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
    double x, y, ox, oy;
    int off;
    // libwcs finds the pixel for a chosen longitude. 320 degrees is 40 from the first centre,
    // about 962 pixels from its reference and well within the 4000-pixel image, but it is 100 from
    // the second centre at 60.
    wcs2pix(w1.get(), 320.0, 0.0, &x, &y, &off);
    EXPECT_EQ(plane1_to_plane2_transform(x, y, &ox, &oy, &r.tp), 2);
    // When the in-plane route returns 2 it clears both outputs. The sky route behaves differently
    // and leaves the sky position in them, as SkyRouteFarSideOfAZenithalTarget shows.
    EXPECT_EQ(ox, 0.0);
    EXPECT_EQ(oy, 0.0);
    wcs2pix(w2.get(), 100.0, 0.0, &x, &y, &off);
    EXPECT_EQ(plane2_to_plane1_transform(x, y, &ox, &oy, &r.tp), 2);
    // A position 30 degrees from both centres still maps.
    wcs2pix(w1.get(), 30.0, 0.0, &x, &y, &off);
    // At 30 degrees from either centre the tangent gives about 662 pixels from the reference,
    // inside both images, so the code is 0 and not 1.
    EXPECT_EQ(plane1_to_plane2_transform(x, y, &ox, &oy, &r.tp), 0);
}

TEST(NotProjectable, SourceProjectionLimits) {
    struct Case {
        const char *code;
        double dx;  // pixel offset from the reference, 0.1 degree pixels
        int result;
    };
    // Native radius 0.1 * dx degrees: SIN ends at 57.3 deg (1 radian), ZEA at
    // 81.03 deg (rho^2 = 2), STG at 114.6 deg (rho^2 = 4), ARC at 90 deg.
    const Case cases[] = {
        {"SIN", 570, 0}, {"SIN", 575, 2}, {"ZEA", 800, 0}, {"ZEA", 815, 2},
        {"ARC", 0, 0},   {"ARC", 890, 0}, {"ARC", 905, 2}, {"STG", 1150, 2},
    };
    // Pixels of 1e-5 degree would push positions near the limit billions of units out for a small
    // image, so the size is set to 2 to the power 30 on each axis. The centre matches that of
    // every source frame because the shared-plane initialiser needs one tangent point.
    Wcs w2 = make_wcs(header(frame("TAN", 30, 10, 1e-5, 0.0, 1 << 30, 1 << 30)));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.dx));
        FrameSpec a = frame(c.code, 30, 10, 0.1, 0.0, 3000, 3000);
        Record r;
        ASSERT_EQ(Initialize_TwoPlane_SED(&r.tp, header(a).c_str(), w2.get()), 0);
        double ox, oy;
        // The offset lies along x only, so the native radius is just 0.1 * dx degrees. For ZEA,
        // 800 gives 1.396 radians, whose square 1.95 is below 2, while 815 gives 1.422 and 2.02,
        // which is beyond it. For SIN, 575 gives 1.004 radians, just past 1.
        int res = plane1_to_plane2_transform(a.crpix1 + c.dx, a.crpix2, &ox, &oy, &r.tp);
        // Whether the target pixel lies in the image does not matter here, so code 1 is folded
        // into 0 and only "cannot be projected" stays distinct.
        EXPECT_EQ(res == 2 ? 2 : 0, c.result);
    }
}

TEST(NotProjectable, ReferencePointOfAnArcFrameMapsInBothDirections) {
    FrameSpec arc = frame("ARC", 80, 40), tan = frame("TAN", 80, 40, 3e-4, 30.0);
    Wcs wa = make_wcs(header(arc)), wt = make_wcs(header(tan));
    Record r;
    // At the reference point the radius is zero, and the ratio between an ARC radius and a TAN
    // radius becomes 0/0 if it is computed literally. Both directions, and ARC on either side,
    // therefore have to treat this point separately or they would return NaN.
    ASSERT_EQ(Initialize_TwoPlane_SED(&r.tp, header(arc).c_str(), wt.get()), 0);
    double ox, oy;
    EXPECT_EQ(plane1_to_plane2_transform(arc.crpix1, arc.crpix2, &ox, &oy, &r.tp), 0);
    EXPECT_NEAR(ox, tan.crpix1, 1e-9);
    EXPECT_NEAR(oy, tan.crpix2, 1e-9);
    EXPECT_EQ(plane2_to_plane1_transform(tan.crpix1, tan.crpix2, &ox, &oy, &r.tp), 0);
    EXPECT_NEAR(ox, arc.crpix1, 1e-9);
    EXPECT_NEAR(oy, arc.crpix2, 1e-9);
    // ARC as the target frame at its reference point.
    Record back;
    ASSERT_EQ(Initialize_TwoPlane_SED(&back.tp, header(tan).c_str(), wa.get()), 0);
    EXPECT_EQ(plane1_to_plane2_transform(tan.crpix1, tan.crpix2, &ox, &oy, &back.tp), 0);
    EXPECT_NEAR(ox, arc.crpix1, 1e-9);
    EXPECT_NEAR(oy, arc.crpix2, 1e-9);
}

TEST(NotProjectable, NaNPositionsOnBothRoutes) {
    struct Case {
        const char *name;
        FrameSpec a, b;
    };
    const Case cases[] = {
        {"in_plane", frame("TAN", 150, 30), frame("TAN", 150.1, 30.05)},
        {"sky", frame("ZEA", 150, 30), frame("TAN", 150.1, 30.05)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Wcs w1 = make_wcs(header(c.a)), w2 = make_wcs(header(c.b));
        Record r;
        ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
        double ox, oy;
        // One NaN coordinate is enough for code 2, so each of x and y is tried alone before both
        // together. A plain bounds test would report such a position as inside, because its
        // comparisons are all false.
        EXPECT_EQ(plane1_to_plane2_transform(kNaN, 100.0, &ox, &oy, &r.tp), 2);
        EXPECT_EQ(plane1_to_plane2_transform(100.0, kNaN, &ox, &oy, &r.tp), 2);
        EXPECT_EQ(plane2_to_plane1_transform(kNaN, kNaN, &ox, &oy, &r.tp), 2);
    }
}

TEST(NotProjectable, SkyRouteFarSideOfAZenithalTarget) {
    // 360 by 180 pixels of one degree cover the whole sky, so the source can hold a position that
    // the tangent-plane target cannot show.
    Wcs w1 = make_wcs(header(frame("CAR", 0, 0, 1.0, 0.0, 360, 180)));
    Wcs w2 = make_wcs(header(frame("TAN", 0, 0)));
    Record r;
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
    ASSERT_EQ(r.tp.twoplane_implemented, 0);
    double x, y, ox, oy;
    int off;
    // (170, 20) is about 158 degrees from the target centre at (0, 0), far past the 90-degree
    // limit of TAN.
    wcs2pix(w1.get(), 170.0, 20.0, &x, &y, &off);
    EXPECT_EQ(plane1_to_plane2_transform(x, y, &ox, &oy, &r.tp), 2);
    EXPECT_NEAR(ox, 170.0, 1e-9);  // the sky position it reached
    EXPECT_NEAR(oy, 20.0, 1e-9);
}

TEST(NotInitialised, EveryTransformRefusesAndZeroesItsOutputs) {
    Wcs w1 = make_wcs(header(frame("TAN", 150, 30))), w2 = make_wcs(header(frame("TAN", 150.1, 30)));
    Record r;
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
    using Fn = int (*)(double, double, double *, double *, const TwoPlane *);
    const Fn fns[] = {plane1_to_plane2_transform, plane2_to_plane1_transform, plane1_to_sky_to_plane2_transform,
                      plane2_to_sky_to_plane1_transform};
    // An in-plane record holds no coordinate records for the sky functions.
    for (Fn fn : {fns[2], fns[3]}) {
        // The outputs start at a value other than zero, so the checks prove that the function
        // wrote them before refusing.
        double ox = 7, oy = 7;
        EXPECT_EQ(fn(500, 400, &ox, &oy, &r.tp), -1);
        EXPECT_EQ(ox, 0.0);
        EXPECT_EQ(oy, 0.0);
    }
    // Only the flag is cleared; the rest of the record stays filled. The transforms must therefore
    // go by this flag and not by whether the other fields look usable.
    r.tp.initialized = 0;
    for (Fn fn : fns) {
        double ox = 7, oy = 7;
        EXPECT_EQ(fn(500, 400, &ox, &oy, &r.tp), -1);
        EXPECT_EQ(ox, 0.0);
        EXPECT_EQ(oy, 0.0);
    }
}

namespace {

FrameSpec sip_frame(const std::string &code, double ra, double dec, double rot) {
    FrameSpec f = frame(code, ra, dec, 2.8e-4, rot, 2000, 2000);
    // libwcs recognises SIP from the suffix on the axis types, so both need it. The polynomial
    // cards in `extra` go with it.
    f.ctype1 += "-SIP";
    f.ctype2 += "-SIP";
    f.extra = sip_cards(1.0);
    return f;
}

// Distorted known answer: libwcs with its own SIP handling (records from the header).
void check_sip_pair(const char *name, const std::string &h1, const std::string &h2, int implemented) {
    SCOPED_TRACE(name);
    // The expected values come from records built separately from the same two texts, because this
    // initialiser is given text only and creates whatever records it needs itself.
    Wcs w1 = make_wcs(h1), w2 = make_wcs(h2);
    Record r;
    ASSERT_EQ(Initialize_TwoPlane_BothDistort(&r.tp, h1.c_str(), h2.c_str()), 0);
    EXPECT_EQ(r.tp.twoplane_implemented, implemented);
    // distcode is nonzero when libwcs found a distortion in the header, so the flags must agree
    // with it for each plane separately. In the "sky" pair the first flag is 1 and the second 0.
    EXPECT_EQ(r.tp.first_distorted, w1->distcode ? 1 : 0);
    EXPECT_EQ(r.tp.second_distorted, w2->distcode ? 1 : 0);
    for (double x : {1.0, 400.0, 1000.5, 1700.0, 2000.0})
        for (double y : {1.0, 900.0, 2000.0}) {
            double ex, ey, ox, oy;
            ASSERT_EQ(sky_answer(w1.get(), w2.get(), x, y, &ex, &ey), 0);
            EXPECT_EQ(plane1_to_plane2_transform(x, y, &ox, &oy, &r.tp), expected_code(ex, ey, w2.get()));
            EXPECT_NEAR(ox, ex, 1e-5) << x << "," << y;
            EXPECT_NEAR(oy, ey, 1e-5) << x << "," << y;
            // The same pixel positions are reused as second-frame pixels, which works because all
            // the frames passed in are 2000 by 2000.
            ASSERT_EQ(sky_answer(w2.get(), w1.get(), x, y, &ex, &ey), 0);
            EXPECT_EQ(plane2_to_plane1_transform(x, y, &ox, &oy, &r.tp), expected_code(ex, ey, w1.get()));
            EXPECT_NEAR(ox, ex, 1e-5) << x << "," << y;
            EXPECT_NEAR(oy, ey, 1e-5) << x << "," << y;
        }
}

}  // namespace

// libwcs applies SIP itself for "-SIP" axes; the library must not add its own on top.
TEST(Distortion, SipPairsMatchLibwcsOnBothRoutes) {
    std::string a = header(sip_frame("TAN", 150, 30, 0.0));
    std::string b = header(sip_frame("TAN", 150.15, 30.1, 25.0));
    check_sip_pair("in_plane", a, b, 1);
    // ZEA on one side forces the sky route while the other side is distorted. The reversed pair
    // puts the distortion on the second plane, so both the removal and the application of the
    // polynomials are covered in both places.
    check_sip_pair("sky", a, header(frame("ZEA", 150.1, 30.05, 3e-4, 10.0, 2000, 2000)), 0);
    check_sip_pair("sky_reverse", header(frame("ZEA", 150.1, 30.05, 3e-4, 10.0, 2000, 2000)), b, 0);
}

TEST(Distortion, HeaderInitialisersSetOnlyTheirPlanesFlags) {
    std::string sip = header(sip_frame("TAN", 150, 30, 0.0));
    std::string plain = header(frame("TAN", 150.1, 30.05));
    Wcs wp = make_wcs(plain);
    Record r;
    ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&r.tp, sip.c_str(), wp.get()), 0);
    EXPECT_EQ(r.tp.first_distorted, 1);
    EXPECT_EQ(r.tp.second_distorted, 0);
    EXPECT_EQ(r.tp.DistortCoeffFirst.A_ORDER, 3);
    EXPECT_DOUBLE_EQ(r.tp.DistortCoeffFirst.A[2][0], 2e-6);
    // Reuses the record whose first plane was distorted a moment ago. The first flag must fall
    // back to 0, or polynomials from the earlier header would bend the new frame.
    ASSERT_EQ(Initialize_TwoPlane_SecondDistort(&r.tp, wp.get(), plain.c_str()), 0);
    EXPECT_EQ(r.tp.first_distorted, 0);
    EXPECT_EQ(r.tp.second_distorted, 0);  // plain 8-character type: nothing to apply
}

TEST(Distortion, SettersAttachPolynomialsAndTheInitialiserDropsThem) {
    Wcs w = make_wcs(header(frame("TAN", 150, 30)));
    Record r;
    // The coefficients are passed as a flat square of (order + 1) by (order + 1) values, so order
    // 3 needs 16 and order 1 needs 4.
    double a[16], b[4] = {0, 0, 0, 0};
    // All values differ, so swapped indices would be noticed: A[1][2] must be a[6], which is 7,
    // whereas A[2][1] is a[9], which is 10.
    for (int i = 0; i < 16; ++i) a[i] = 1.0 + i;
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w.get(), w.get()), 0);
    // An order of 0 or -1 may come with a null pointer. The orders themselves are still stored as
    // given.
    ASSERT_EQ(SetDistortionPlaneFirst(&r.tp, 3, a, 1, b, 0, nullptr, -1, nullptr, 11.0, 12.0), 0);
    EXPECT_EQ(r.tp.first_distorted, 1);
    const DistCoeff &c = r.tp.DistortCoeffFirst;
    EXPECT_EQ(c.A_ORDER, 3);
    EXPECT_EQ(c.B_ORDER, 1);
    EXPECT_EQ(c.AP_ORDER, 0);
    EXPECT_EQ(c.BP_ORDER, -1);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(c.A[i][j], a[i * 4 + j]);
    // Entries beyond the given order must be zero and not left over from an earlier polynomial.
    EXPECT_EQ(c.A[4][0], 0.0);
    EXPECT_EQ(c.crpix1, 11.0);
    EXPECT_EQ(c.crpix2, 12.0);

    DistCoeff simple = c;
    simple.A[0][0] = 5.0;  // a plain offset of 5 pixels in x on plane 2
    // With order 0 only A[0][0] counts. The other values copied from `c` stay in the array but lie
    // above the order, and the result of exactly 105 below shows that they are ignored.
    simple.A_ORDER = 0;
    simple.B_ORDER = simple.AP_ORDER = simple.BP_ORDER = -1;
    ASSERT_EQ(SetDistortionPlaneSecondSimple(&r.tp, &simple), 0);
    EXPECT_EQ(r.tp.second_distorted, 1);
    double ox, oy;
    // The position on plane 2 is corrected first, 100 + 5, and the identical frames then carry 105
    // across unchanged. Plane 1 has a nonzero A polynomial attached as well, which must not act in
    // this direction.
    EXPECT_EQ(plane2_to_plane1_transform(100.0, 100.0, &ox, &oy, &r.tp), 0);
    EXPECT_DOUBLE_EQ(ox, 105.0);
    EXPECT_DOUBLE_EQ(oy, 100.0);
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w.get(), w.get()), 0);
    EXPECT_EQ(r.tp.first_distorted, 0);
    EXPECT_EQ(r.tp.second_distorted, 0);
}

TEST(Distortion, SettersRefuseOrdersAboveNine) {
    Wcs w = make_wcs(header(frame("TAN", 150, 30)));
    Record r;
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w.get(), w.get()), 0);
    // Sized for order 10, so the arrays really hold what the call announces and the refusal can
    // only come from the order limit.
    std::vector<double> big(11 * 11, 1.0);
    const std::string line = "ERROR: VORN: distortion order 10 is above 9\n";
    struct Case {
        const char *name;
        int a, b, ap, bp;
    };
    // One order at a time is set to 10 while the other three are acceptable, so each of the four
    // arguments is shown to be checked.
    const Case cases[] = {{"a", 10, 1, 1, 1}, {"b", 1, 10, 1, 1}, {"ap", 1, 1, 10, 1}, {"bp", 1, 1, 1, 10}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = capture_stdout([&] {
            EXPECT_EQ(SetDistortionPlaneFirst(&r.tp, c.a, big.data(), c.b, big.data(), c.ap, big.data(), c.bp,
                                              big.data(), 0, 0),
                      1);
            EXPECT_EQ(SetDistortionPlaneSecond(&r.tp, c.a, big.data(), c.b, big.data(), c.ap, big.data(), c.bp,
                                               big.data(), 0, 0),
                      1);
        });
        // Each setter prints the line once, so two refused calls give it twice.
        EXPECT_EQ(out, line + line);
        EXPECT_EQ(r.tp.first_distorted, 0);
        EXPECT_EQ(r.tp.second_distorted, 0);
    }
    DistCoeff c;
    std::memset(&c, 0, sizeof c);
    c.BP_ORDER = 12;
    std::string out = capture_stdout([&] { EXPECT_EQ(SetDistortionPlaneFirstSimple(&r.tp, &c), 1); });
    EXPECT_EQ(out, "ERROR: VORN: distortion order 12 is above 9\n");
    EXPECT_EQ(r.tp.first_distorted, 0);
    // Shows that the orders are checked before anything is stored: the 12 never reaches the
    // record, which still holds the zero it started with.
    EXPECT_EQ(r.tp.DistortCoeffFirst.BP_ORDER, 0);
}

TEST(Initialiser, UnusableCdMatrixFailsAndLeavesTheRecordUninitialised) {
    struct Case {
        const char *name;
        bool first;     // which frame's matrix is broken
        double value;   // put into its first column
        const char *line;
    };
    const Case cases[] = {
        {"second_singular", false, 0.0, "ERROR: VORN: something is wrong with the cd-matrix for the second frame\n"},
        {"first_singular", true, 0.0, "ERROR: VORN: something is wrong with the cd-matrix for the first frame\n"},
        {"second_nan", false, kNaN, "ERROR: VORN: something is wrong with the cd-matrix for the second frame\n"},
        {"first_nan", true, kNaN, "ERROR: VORN: something is wrong with the cd-matrix for the first frame\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Wcs w1 = make_wcs(header(frame("TAN", 150, 30))), w2 = make_wcs(header(frame("TAN", 150.1, 30.05)));
        Record r;
        // The record is initialised successfully first. The failing call must therefore undo that
        // state, or the transform at the end would go on with the old mapping instead of returning
        // -1.
        ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
        // Only the CD fields the initialiser reads; libwcs's own mapping stays usable.
        WorldCoor *broken = c.first ? w1.get() : w2.get();
        // A first column of zeros makes the determinant 0 * cd22 - cd12 * 0 = 0. With NaN the
        // determinant is NaN, which is not equal to zero, so the initialiser has to reject it by
        // another comparison. The records are rebuilt for each case, so the damage does not carry
        // over.
        broken->cd[0] = broken->cd[2] = c.value;
        int res = 0;
        std::string out = capture_stdout([&] { res = Initialize_TwoPlane(&r.tp, w1.get(), w2.get()); });
        EXPECT_EQ(res, 1);
        EXPECT_EQ(out, c.line);
        double ox, oy;
        EXPECT_EQ(plane1_to_plane2_transform(500, 400, &ox, &oy, &r.tp), -1);
    }
}

TEST(Initialiser, HeaderTextsThatGiveNoCoordinateSystem) {
    std::string good = header(frame("TAN", 150, 30));
    Wcs w = make_wcs(good);
    std::string no_wcs = card("SIMPLE", "T") + card("NAXIS", "2") + "END";
    const std::string first = "ERROR: VORN: no coordinate system in the header of the first frame\n";
    const std::string second = "ERROR: VORN: no coordinate system in the header of the second frame\n";
    struct Case {
        const char *name;
        std::string text;
    };
    // libwcs's own wcsinit crashes on a conic projection without its cone angle.
    FrameSpec conic = frame("COP", 150, 30);
    // Projection parameters libwcs cannot set up: with CDELT/CROTA2 wcsinit converts
    // nothing, and the first conversion would call a projection routine never set.
    FrameSpec azp = frame("AZP", 150, 30), cea = frame("CEA", 150, 30), szp = frame("SZP", 150, 30);
    azp.cdelt_form = cea.cdelt_form = szp.cdelt_form = true;
    azp.crota2 = cea.crota2 = szp.crota2 = 30.0;
    azp.extra = card("PV2_1", -1.0);
    cea.extra = card("PV2_1", 2.0);
    szp.extra = card("PV2_1", -1.0) + card("PV2_2", 0.0) + card("PV2_3", 90.0);  // mu sin(theta_c) + 1 = 0
    // One image axis: libwcs builds a record but converts nothing with it.
    FrameSpec flat = frame("TAN", 150, 30);
    flat.cdelt_form = true;
    std::string one_axis = header(flat);
    one_axis.replace(one_axis.find("NAXIS   ="), 80, card("NAXIS", "1"));
    const Case cases[] = {{"no_wcs_keywords", no_wcs},
                          {"empty", ""},
                          {"garbage", "not a header"},
                          {"conic_without_pv2_1", header(conic)},
                          {"azp_with_mu_minus_one", header(azp)},
                          {"cea_with_lambda_above_one", header(cea)},
                          {"szp_whose_perspective_point_lies_on_the_sphere", header(szp)},
                          {"one_image_axis", one_axis}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Record r;
        int res = 0;
        EXPECT_EQ(capture_stdout([&] { res = Initialize_TwoPlane_FirstDistort(&r.tp, c.text.c_str(), w.get()); }),
                  first);
        EXPECT_EQ(res, 1);
        EXPECT_EQ(capture_stdout([&] { res = Initialize_TwoPlane_SecondDistort(&r.tp, w.get(), c.text.c_str()); }),
                  second);
        EXPECT_EQ(res, 1);
        EXPECT_EQ(capture_stdout([&] { res = Initialize_TwoPlane_BothDistort(&r.tp, good.c_str(), c.text.c_str()); }),
                  second);
        EXPECT_EQ(res, 1);
        EXPECT_EQ(capture_stdout([&] { res = Initialize_TwoPlane_SED(&r.tp, c.text.c_str(), w.get()); }), first);
        EXPECT_EQ(res, 1);
        double ox, oy;
        EXPECT_EQ(plane1_to_plane2_transform(500, 400, &ox, &oy, &r.tp), -1);
    }
}

TEST(Initialiser, HeaderWithoutEndOrWithAShortLastCardStillMaps) {
    FrameSpec a = frame("TAN", 150, 30), b = frame("TAN", 150.1, 30.05, 3e-4, 20.0);
    std::string full = header(a);
    // The last 80 characters are the END card, so this text stops after a complete card with
    // nothing to mark the end of the header.
    std::string no_end = full.substr(0, full.size() - 80);
    // Thirteen characters without padding. A reader that steps 80 characters at a time must stop
    // at the terminating null instead of running past it.
    std::string short_card = no_end + "COMMENT short";
    Wcs w1 = make_wcs(full), w2 = make_wcs(header(b));
    double ex, ey;
    // The reference answer comes from the complete header. The shortened texts describe the same
    // frame, so they must give the same pixel.
    ASSERT_EQ(sky_answer(w1.get(), w2.get(), 123.0, 456.0, &ex, &ey), 0);
    for (const std::string &text : {no_end, short_card}) {
        Record r;
        ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&r.tp, text.c_str(), w2.get()), 0);
        double ox, oy;
        EXPECT_EQ(plane1_to_plane2_transform(123.0, 456.0, &ox, &oy, &r.tp), 0);
        EXPECT_NEAR(ox, ex, 1e-6);
        EXPECT_NEAR(oy, ey, 1e-6);
    }
}

TEST(Initialiser, ConicFrameWithItsConeAngleIsUsed) {
    FrameSpec conic = frame("COE", 150, 30);
    // This is the counterpart of the conic case refused above: with its cone angle present the
    // frame is accepted, and it is handled through the sky.
    conic.extra = card("PV2_1", 30.0);
    Wcs w = make_wcs(header(frame("TAN", 150.1, 30.05)));
    Record r;
    ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&r.tp, header(conic).c_str(), w.get()), 0);
    EXPECT_EQ(r.tp.twoplane_implemented, 0);
}

TEST(Initialiser, SipOrderAboveNineInAHeaderIsRefusedWithoutAnOverrun) {
    // libwcs would read these orders itself into its 10 x 10 arrays; the library
    // never lets it, and its own reader refuses them.
    FrameSpec f = sip_frame("TAN", 150, 30, 0.0);
    // Assigning replaces the SIP cards from sip_frame(), so the header announces order 12 but
    // carries no coefficients.
    f.extra = card("A_ORDER", "12") + card("B_ORDER", "12") + card("AP_ORDER", "12") + card("BP_ORDER", "12");
    Wcs w = make_wcs(header(frame("TAN", 150.1, 30.05)));
    Record r;
    // Too high an order does not fail the initialiser. The frame is still mapped, only without
    // polynomials, and the flag may be 0 or negative but not 1.
    ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&r.tp, header(f).c_str(), w.get()), 0);
    EXPECT_LE(r.tp.first_distorted, 0);
}

TEST(Initialiser, RecordsLibwcsCannotMapAreRefused) {
    Wcs w1 = make_wcs(header(frame("ZEA", 150, 30))), w2 = make_wcs(header(frame("TAN", 150.1, 30.05)));
    auto saved = w1->prj.prjrev;
    // The record otherwise looks ready, so a check for "projection set up" alone would accept it,
    // and the first conversion would then call through a null pointer.
    w1->prj.prjrev = nullptr;  // set up, but without its routine
    Record r;
    int res = 0;
    std::string out = capture_stdout([&] { res = Initialize_TwoPlane(&r.tp, w1.get(), w2.get()); });
    // Restored before w1 is used again: the null-record case at the end needs a first frame that
    // is usable, so that only the second can be blamed.
    w1->prj.prjrev = saved;
    EXPECT_EQ(res, 1);
    EXPECT_EQ(out, "ERROR: VORN: cannot use the coordinate record of the first frame\n");
    // A fresh record whose projection libwcs cannot set up, in either place.
    FrameSpec cyp = frame("CYP", 150, 30);
    cyp.cdelt_form = true;
    cyp.extra = card("PV2_1", 1.0) + card("PV2_2", -1.0);
    // For CYP the sum of the two parameters must not be zero, and 1 + (-1) is. In the increment
    // form the record can still be built, so the trouble is left for the library to find.
    Wcs bad = make_wcs(header(cyp));
    out = capture_stdout([&] { res = Initialize_TwoPlane(&r.tp, bad.get(), w2.get()); });
    EXPECT_EQ(res, 1);
    EXPECT_EQ(out, "ERROR: VORN: cannot use the coordinate record of the first frame\n");
    out = capture_stdout([&] { res = Initialize_TwoPlane(&r.tp, w2.get(), bad.get()); });
    EXPECT_EQ(res, 1);
    EXPECT_EQ(out, "ERROR: VORN: cannot use the coordinate record of the second frame\n");
    double ox, oy;
    EXPECT_EQ(plane1_to_plane2_transform(500, 400, &ox, &oy, &r.tp), -1);
    // A missing record gets its own message, different from the one for a record that is present
    // but unusable.
    out = capture_stdout([&] { res = Initialize_TwoPlane(&r.tp, w1.get(), nullptr); });
    EXPECT_EQ(res, 1);
    EXPECT_EQ(out, "ERROR: VORN: no coordinate record for the second frame\n");
}

namespace {

// The 1904-66 ZPN test header, written from its cards: PV2_0 = 0.05 puts the reference point
// (the native pole, the reference pixel far outside the image) outside the projection's domain.
std::string zpn_1904_66() {
    std::string h = card("SIMPLE", "T") + card("BITPIX", "-32") + card("NAXIS", "2") + card("NAXIS1", "192") +
                    card("NAXIS2", "192") + card("CTYPE1", "'RA---ZPN'") + card("CTYPE2", "'DEC--ZPN'") +
                    card("CRPIX1", "-183.2937255632") + card("CRPIX2", "22.09211120575") +
                    card("CDELT1", "-0.06666666666667") + card("CDELT2", "0.06666666666667") +
                    card("CRVAL1", "0.0") + card("CRVAL2", "-90.0") + card("LONPOLE", "180.0") +
                    card("LATPOLE", "-90.0");
    const double pv[20] = {0.05, 0.975, -0.807, 0.337, -0.065, 0.01, 0.003, -0.001};
    for (int i = 0; i < 20; ++i) h += card("PV2_" + std::to_string(i), pv[i]);
    h += "END";
    h.resize(h.size() + 77, ' ');
    return h;
}

// A frame of `code` over the ZPN image: its centre pixel's sky position, the same scale and size.
FrameSpec over_the_zpn_image(const std::string &code, WorldCoor *zpn) {
    double lon = 0.0, lat = 0.0;
    pix2wcs(zpn, 96.5, 96.5, &lon, &lat);
    FrameSpec f = frame(code, lon, lat, 0.06666666666667, 15.0, 192, 192);
    f.crpix1 = f.crpix2 = 96.5;
    return f;
}

// Pixels inside an image of 192 x 192 (every one of them inside the ZPN domain).
std::vector<std::pair<double, double>> image_points() {
    std::vector<std::pair<double, double>> pts;
    for (double x : {1.0, 40.3, 96.5, 150.0, 192.0})
        for (double y : {1.0, 77.7, 192.0}) pts.push_back({x, y});
    return pts;
}

// The record's transforms from `src` to `dst` (the first frame to the second when `forward`)
// against libwcs's own answers, at pixels of the source image.
void check_direction(const TwoPlane &tp, WorldCoor *src, WorldCoor *dst, bool forward) {
    for (auto [x, y] : image_points()) {
        double ex, ey, ox, oy;
        ASSERT_EQ(sky_answer(src, dst, x, y, &ex, &ey), 0) << x << "," << y;
        const int res = forward ? plane1_to_plane2_transform(x, y, &ox, &oy, &tp)
                                : plane2_to_plane1_transform(x, y, &ox, &oy, &tp);
        EXPECT_EQ(res, expected_code(ex, ey, dst)) << x << "," << y;
        EXPECT_NEAR(ox, ex, 1e-6) << x << "," << y;
        EXPECT_NEAR(oy, ey, 1e-6) << x << "," << y;
    }
}

}  // namespace

// A valid ZPN frame whose reference point lies outside the projection's domain is taken by
// every initialiser, in either place, and maps as libwcs maps it; its reference pixel itself
// has no sky position and gets result 2.
TEST(Initialiser, ZpnFrameWithItsReferencePointOutsideTheDomainIsTaken) {
    const std::string zh = zpn_1904_66();
    Wcs zpn = make_wcs(zh);
    double lon = 0.0, lat = 0.0;
    pix2wcs(zpn.get(), zpn->xrefpix, zpn->yrefpix, &lon, &lat);
    ASSERT_NE(zpn->offscl, 0);  // libwcs: the reference pixel lies outside the domain
    for (const char *code : {"TAN", "SIN", "ZEA"}) {
        SCOPED_TRACE(code);
        const FrameSpec other = over_the_zpn_image(code, zpn.get());
        const std::string oh = header(other);
        Wcs w = make_wcs(oh);
        struct Route {
            const char *name;
            bool zpn_first;
            std::function<int(TwoPlane *)> init;
        } routes[] = {
            {"Initialize_TwoPlane, ZPN first", true, [&](TwoPlane *t) { return Initialize_TwoPlane(t, zpn.get(), w.get()); }},
            {"Initialize_TwoPlane, ZPN second", false,
             [&](TwoPlane *t) { return Initialize_TwoPlane(t, w.get(), zpn.get()); }},
            {"FirstDistort", true, [&](TwoPlane *t) { return Initialize_TwoPlane_FirstDistort(t, zh.c_str(), w.get()); }},
            {"SecondDistort", false,
             [&](TwoPlane *t) { return Initialize_TwoPlane_SecondDistort(t, w.get(), zh.c_str()); }},
            {"BothDistort, ZPN first", true,
             [&](TwoPlane *t) { return Initialize_TwoPlane_BothDistort(t, zh.c_str(), oh.c_str()); }},
            {"BothDistort, ZPN second", false,
             [&](TwoPlane *t) { return Initialize_TwoPlane_BothDistort(t, oh.c_str(), zh.c_str()); }},
        };
        for (const Route &route : routes) {
            SCOPED_TRACE(route.name);
            Record r;
            int res = -1;
            EXPECT_EQ(capture_stdout([&] { res = route.init(&r.tp); }), "");
            ASSERT_EQ(res, 0);
            EXPECT_EQ(r.tp.twoplane_implemented, 0);
            WorldCoor *first = route.zpn_first ? zpn.get() : w.get();
            WorldCoor *second = route.zpn_first ? w.get() : zpn.get();
            check_direction(r.tp, first, second, true);
            check_direction(r.tp, second, first, false);
            double ox = -1.0, oy = -1.0;
            const int at_pole = route.zpn_first ? plane1_to_plane2_transform(zpn->xrefpix, zpn->yrefpix, &ox, &oy, &r.tp)
                                                : plane2_to_plane1_transform(zpn->xrefpix, zpn->yrefpix, &ox, &oy, &r.tp);
            EXPECT_EQ(at_pole, 2);
        }
    }
    // The frame initialiser that relates the frames in one plane takes it too.
    Wcs tan = make_wcs(header(over_the_zpn_image("TAN", zpn.get())));
    Record r;
    EXPECT_EQ(Initialize_TwoPlane_SED(&r.tp, zh.c_str(), tan.get()), 0);
    EXPECT_EQ(r.tp.initialized, 1);
}

TEST(Initialiser, ImageSizeBeyondTheIntRangeIsHeld) {
    FrameSpec a = frame("ZEA", 150, 30);
    std::string h = header(a);
    h.replace(h.find("NAXIS1  ="), 80, card("NAXIS1", 1e30));
    Wcs w1 = make_wcs(h), w2 = make_wcs(header(frame("TAN", 150.1, 30.05)));
    // Confirms that libwcs kept the size as a floating-point value, so that the library really is
    // handed something an int cannot hold.
    ASSERT_GT(w1->nxpix, 1e29);
    Record r;
    ASSERT_EQ(Initialize_TwoPlane(&r.tp, w1.get(), w2.get()), 0);
    // Converting 1e30 to int directly is undefined in C++, so the value has to be limited before
    // the conversion.
    EXPECT_EQ(r.tp.naxis1_1, INT_MAX);
}

TEST(Initialiser, TangentFrameWithPolynomialCorrectionCardsStaysInThePlane) {
    // PV1_*/PV2_* cards on a TAN axis make libwcs hold correction polynomials; here they
    // are the identity, so libwcs's own mapping is the plain gnomonic answer.
    FrameSpec pv = frame("TAN", 150.1, 30.05, 3e-4, 20.0);
    pv.extra = card("PV1_0", 0.0) + card("PV1_1", 1.0) + card("PV1_2", 0.0) + card("PV2_0", 0.0) +
               card("PV2_1", 1.0) + card("PV2_2", 0.0);
    // Proves that libwcs took the PV cards as correction polynomials. Without this the pairs below
    // would be ordinary TAN pairs and would test nothing new.
    ASSERT_NE(make_wcs(header(pv))->inv_x, nullptr);
    check_against_libwcs({"pv_second", frame("TAN", 150, 30), pv, 1, 1e-6});
    check_against_libwcs({"pv_first", pv, frame("SIN", 150, 30), 1, 1e-6});
    // Also run with coinciding centres, as in the other in-plane tests, since that pair has no
    // offset between tangent points.
    check_against_libwcs({"pv_same_centre", pv, frame("TAN", 150.1, 30.05, 2.8e-4, -10.0), 1, 1e-6});
}

namespace {

enum class Form { CD, CDELT };

// One frame written either way: with a CD matrix, or with the increments and the
// rotation (CDELT1/CDELT2/CROTA2) from which libwcs derives the same matrix.
FrameSpec described(const std::string &code, double ra, double dec, double scale, double rot_deg, Form form,
                    int n1, int n2, double crpix1, double crpix2) {
    // The rotation is passed as 0 because the matrix is written anew below. Only the axis types,
    // the centre and the image size are kept from this call.
    FrameSpec f = frame(code, ra, dec, scale, 0.0, n1, n2);
    f.crpix1 = crpix1;
    f.crpix2 = crpix2;
    f.cdelt1 = -scale;
    f.cdelt2 = scale;
    f.crota2 = rot_deg;
    double r = rot_deg * 0.0174532925199433;
    // The matrix is built from the increments and the rotation so that both forms describe one
    // frame. Its off-diagonal terms have the opposite sign to those in frame(), so the same angle
    // turns the other way there; do not mix the two helpers when comparing rotations.
    f.cd11 = f.cdelt1 * std::cos(r);
    f.cd12 = -f.cdelt2 * std::sin(r);
    f.cd21 = f.cdelt1 * std::sin(r);
    f.cd22 = f.cdelt2 * std::cos(r);
    f.cdelt_form = form == Form::CDELT;
    f.extra = card("RADESYS", "'FK5'") + card("EQUINOX", "2000");
    return f;
}

const char *form_name(Form form) { return form == Form::CD ? "cd" : "cdelt"; }

// Every public initialiser, given both frames as header text and as records made
// from that text; each takes the form it is documented with.
struct Initialiser {
    const char *name;
    // One signature for all, so a single loop can drive them. Each entry picks the text or the
    // record for each frame and ignores the other. The lambdas must capture nothing, or they would
    // not convert to a plain function pointer.
    int (*run)(TwoPlane *, const std::string &h1, WorldCoor *w1, const std::string &h2, WorldCoor *w2);
    bool shared_plane;  // relates the frames at one tangent point (needs a shared centre)
};

const Initialiser kInitialisers[] = {
    {"Initialize_TwoPlane",
     [](TwoPlane *t, const std::string &, WorldCoor *w1, const std::string &, WorldCoor *w2) {
         return Initialize_TwoPlane(t, w1, w2);
     },
     false},
    {"FirstDistort",
     [](TwoPlane *t, const std::string &h1, WorldCoor *, const std::string &, WorldCoor *w2) {
         return Initialize_TwoPlane_FirstDistort(t, h1.c_str(), w2);
     },
     false},
    {"SecondDistort",
     [](TwoPlane *t, const std::string &, WorldCoor *w1, const std::string &h2, WorldCoor *) {
         return Initialize_TwoPlane_SecondDistort(t, w1, h2.c_str());
     },
     false},
    {"BothDistort",
     [](TwoPlane *t, const std::string &h1, WorldCoor *, const std::string &h2, WorldCoor *) {
         return Initialize_TwoPlane_BothDistort(t, h1.c_str(), h2.c_str());
     },
     false},
    {"SED",
     [](TwoPlane *t, const std::string &h1, WorldCoor *, const std::string &, WorldCoor *w2) {
         return Initialize_TwoPlane_SED(t, h1.c_str(), w2);
     },
     true},
};

// `given` was handed to the library, `twin` was built from the same text and never
// was: libwcs must convert both alike.
void expect_same_conversions(WorldCoor *given, WorldCoor *twin) {
    for (auto [x, y] : grid(twin)) {
        // Results are compared exactly: equal records run through the same arithmetic give equal
        // doubles, so the smallest difference means that the library altered the caller's record.
        double l1, b1, l2, b2, x1, y1, x2, y2;
        int o1, o2;
        pix2wcs(given, x, y, &l1, &b1);
        pix2wcs(twin, x, y, &l2, &b2);
        EXPECT_EQ(l1, l2);
        EXPECT_EQ(b1, b2);
        // Both calls get the twin's position, moved by 0.01 degree, so the inverse conversion is
        // tested on identical input even if the forward one differed.
        wcs2pix(given, l2 + 0.01, b2 - 0.01, &x1, &y1, &o1);
        wcs2pix(twin, l2 + 0.01, b2 - 0.01, &x2, &y2, &o2);
        EXPECT_EQ(x1, x2);
        EXPECT_EQ(y1, y2);
        EXPECT_EQ(o1, o2);
    }
}

// Two records filled alike, apart from where their coordinate-record copies live.
void expect_same_record(const TwoPlane &a, const TwoPlane &b) {
    // Works on shallow copies so that the originals keep their pointers, which their Record
    // destructors still have to release.
    TwoPlane x = a, y = b;
    x.wcs_1 = x.wcs_2 = y.wcs_1 = y.wcs_2 = nullptr;
    // Compares every byte, including padding and unused coefficients. That holds only for records
    // that both began zero-filled.
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
}

bool in_plane_code(const std::string &ctype) {
    // Position 5 is where the code starts in "RA---TAN". A type with a "-SIP" suffix would give
    // "TAN-SIP" and count as not in-plane, so this suits only plain 8-character types.
    std::string code = ctype.substr(5);
    return code == "TAN" || code == "SIN";
}

}  // namespace

// A frame written with CDELT/CROTA2 reaches the library before libwcs has set up
// its projection; every initialiser takes it, in either place, as it takes the same
// frame written with a CD matrix, and maps as libwcs does.
TEST(BothForms, EveryInitialiserTakesEitherFormInEitherPlace) {
    const char *codes[] = {"TAN", "SIN", "ZEA", "STG", "ARC"};
    const Form forms[] = {Form::CD, Form::CDELT};
    for (const char *code : codes)
        for (Form form : forms)
            for (Form partner_form : forms)
                for (bool subject_first : {true, false})
                    for (const Initialiser &init : kInitialisers) {
                        // Five codes, two forms for each frame, two places and five initialisers
                        // give 200 combinations, each with records of its own so that none
                        // inherits a projection set up by an earlier one.
                        FrameSpec subject =
                            described(code, 150.05, 2.08, 0.000416667, 30.0, form, 900, 900, 450.0, 451.0);
                        // The partner is a TAN frame a few arcminutes off (at the same centre
                        // for the shared-plane initialiser).
                        double ra = init.shared_plane ? 150.05 : 150.12, dec = init.shared_plane ? 2.08 : 2.15;
                        FrameSpec partner =
                            described("TAN", ra, dec, 0.00039, -12.0, partner_form, 1000, 800, 500.5, 400.5);
                        const FrameSpec &f1 = subject_first ? subject : partner;
                        const FrameSpec &f2 = subject_first ? partner : subject;
                        SCOPED_TRACE(std::string(init.name) + " " + code + "_" + form_name(form) + " partner_" +
                                     form_name(partner_form) + (subject_first ? " first" : " second"));
                        std::string h1 = header(f1), h2 = header(f2);
                        Wcs given1 = make_wcs(h1), given2 = make_wcs(h2);  // fresh, as a caller hands them over
                        Wcs twin1 = make_wcs(h1), twin2 = make_wcs(h2);
                        Record r;
                        ASSERT_EQ(init.run(&r.tp, h1, given1.get(), h2, given2.get()), 0);
                        // The shared-plane initialiser relates any of these codes in the plane.
                        // The other four do so only when both frames are TAN or SIN, so ZEA, STG
                        // and ARC are expected to go through the sky.
                        bool in_plane = init.shared_plane || (in_plane_code(f1.ctype1) && in_plane_code(f2.ctype1));
                        EXPECT_EQ(r.tp.twoplane_implemented, in_plane ? 1 : 0);
                        // The answers come from the twins, which the library never saw. If it had
                        // changed the caller's records, using those here could make a wrong result
                        // look right.
                        check_transforms(r.tp, twin1.get(), twin2.get(), in_plane ? 1e-6 : 1e-9);
                        expect_same_conversions(given1.get(), twin1.get());
                        expect_same_conversions(given2.get(), twin2.get());
                        // The caller's records have now been converted with: the same result.
                        Record again;
                        // The conversions just made have completed any set-up libwcs had postponed
                        // in these records. A second run must fill the record identically, so the
                        // outcome may not depend on whether the caller used a record beforehand.
                        ASSERT_EQ(init.run(&again.tp, h1, given1.get(), h2, given2.get()), 0);
                        expect_same_record(r.tp, again.tp);
                    }
}

// The modules build the FIF's record with wcs_vorn_init from its keywords (axis
// types "RA--" / "DEC-" and the code, increments and rotation, no CD matrix); it
// is mapped against a mask image's frame given as header text with SIP.
TEST(BothForms, FifRecordMapsAgainstAMaskFrame) {
    struct Case {
        const char *name;
        const char *projtype;
        int implemented;
        double tol;
    };
    const Case cases[] = {{"tan_fif", "TAN", 1, 1e-5}, {"sin_fif", "SIN", 1, 1e-5}, {"zea_fif", "ZEA", 0, 1e-5}};
    std::string mask = header(sip_frame("TAN", 150.1, 2.12, 25.0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string ctype1 = std::string("RA--") + c.projtype, ctype2 = std::string("DEC-") + c.projtype;
        // Builds a new record on each call, so `given` and `twin` are equal but independent.
        // Anything the builder prints is swallowed by the capture.
        auto fif = [&] {
            WorldCoor *w = nullptr;
            capture_stdout([&] {
                w = wcs_vorn_init(2400, 2400, ctype1.c_str(), ctype2.c_str(), 1200.5, 1200.5, 150.05, 2.08, nullptr,
                                  -2.75e-4, 2.75e-4, 15.0, 2000, 0.0);
            });
            return Wcs(w);
        };
        Wcs given = fif(), twin = fif(), mask_wcs = make_wcs(mask);
        ASSERT_TRUE(given && twin);
        // Confirms that the record really is in the increment form; with a CD matrix the test
        // would repeat the header-based cases.
        ASSERT_EQ(given->rotmat, 0);  // increments and rotation, no CD cards
        Record r;
        ASSERT_EQ(Initialize_TwoPlane_SecondDistort(&r.tp, given.get(), mask.c_str()), 0);
        EXPECT_EQ(r.tp.twoplane_implemented, c.implemented);
        EXPECT_EQ(r.tp.second_distorted, 1);
        check_transforms(r.tp, twin.get(), mask_wcs.get(), c.tol);
        Record back;
        // The same record is handed over a second time, now as the second frame, so it must have
        // come through the first initialiser unchanged. The SIP polynomials now belong to plane 1,
        // which tests them in the other place.
        ASSERT_EQ(Initialize_TwoPlane_FirstDistort(&back.tp, mask.c_str(), given.get()), 0);
        EXPECT_EQ(back.tp.first_distorted, 1);
        check_transforms(back.tp, mask_wcs.get(), twin.get(), c.tol);
        expect_same_conversions(given.get(), twin.get());
    }
}
