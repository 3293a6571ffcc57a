// Pixel-to-pixel transforms between two image frames (plane 1 and plane 2).
//
// A caller-owned TwoPlane record is filled by one initialiser and then read by the
// transforms. When both frames use a projection handled in the plane (first frame
// TAN, SIN or E; second frame TAN, SIN or SED) the transforms work in tangent-plane
// geometry; for any other pair they go through sky coordinates with libwcs, using
// the record's own copies of the two coordinate records.
//
// SIP polynomials are applied by this library itself (removed from the input
// position, put on the output position). The coordinate records it hands to
// libwcs always have libwcs's own distortion switched off, so no position is
// distorted twice.
//
// Pixel positions are 1-based FITS pixel coordinates; angles in degrees unless said.
// Messages go to standard output.
#pragma once

#include <cstdio>  // libwcs's headers use FILE without including it
#include <wcstools/wcs.h>

#include "distort.h"

struct TwoPlane {
    char projection_type_1[4];  // projection code of each frame ("TAN"; "E" for an ANGLE axis);
    char projection_type_2[4];  // empty when libwcs reports a code longer than 3 characters
    int twoplane_implemented;   // 1: in-plane route; 0: through the sky
    WorldCoor *wcs_1;           // the record's own copies (sky route only; null otherwise),
    WorldCoor *wcs_2;           // released by Release_TwoPlane
    int sys_1, sys_2;           // libwcs sky system code of each frame (sysin)
    double x_center_1, y_center_1, x_center_2, y_center_2;  // reference pixels
    double cos_phi_1, sin_phi_1, cos_phi_2, sin_phi_2;      // plane angles (no-CD mapping)
    double cos_theta, sin_theta;                            // separation of the two centres
    double cdelt1_1, cdelt2_1, cdelt1_2, cdelt2_2;          // increments, degrees per pixel
    int naxis1_1, naxis1_2, naxis2_1, naxis2_2;             // widths (naxis1_*), heights (naxis2_*)
    DistCoeff DistortCoeffFirst, DistortCoeffSecond;
    int first_distorted, second_distorted;  // > 0: that plane's polynomials are applied
    int initialized;                        // 1 once an initialiser completed
    int have_cdmatrix1;  // non-zero: first frame mapped with cd1_* / invcd1_*
    double cd1_11, cd1_12, cd1_21, cd1_22;
    double invcd1_11, invcd1_12, invcd1_21, invcd1_22;
    int have_cdmatrix2;
    double cd2_11, cd2_12, cd2_21, cd2_22;
    double invcd2_11, invcd2_12, invcd2_21, invcd2_22;
    double shift;  // degrees along the first intermediate axis, first frame of code "E"
                   // (set by Initialize_TwoPlane_SED; 0 from Initialize_TwoPlane)
};

// Initialisers. Each clears `initialized` first, so a failed call leaves a record
// the transforms refuse (-1). Every successful call clears both distortion flags.
// The caller's coordinate records and header texts are only read; the record keeps
// no pointer to them. A record that came out of the sky route holds two coordinate
// record copies: call Release_TwoPlane before initialising it again or dropping it.

// `wcs` describes the first frame, `WCS` the second. Any record libwcs's pix2wcs and
// wcs2pix can use is taken, whether or not libwcs has yet set up what it fills on
// the first conversion (a record from a CDELT/CROTA2 header has not): each record is
// judged on a working copy that libwcs finishes, and the caller's records are left
// as they were. A record is usable when libwcs can set up its projection; a frame
// whose reference point lies outside the projection's domain (a ZPN frame whose
// PV2_0 is not 0) is taken, and a point outside the domain gets result 2 from the
// transforms. Returns 0, or 1 after printing a line: a null record, a record libwcs
// cannot convert with (no coordinate system; a projection it cannot set up, with
// which a conversion would call a projection routine libwcs never set; a record
// libwcs maps without a projection set-up, such as a linear one, whose reference
// pixel does not map to the sky and back), a rotated CD matrix without a usable
// inverse (NaN or infinite reciprocal determinant; the second frame is checked
// first), or, on the sky route, a record this library cannot copy (one carrying
// TNX/ZPX/TPV correction surfaces or PV polynomials). On the in-plane route `shift`
// is set to 0.
[[nodiscard]] int Initialize_TwoPlane(TwoPlane *two_plane, WorldCoor *wcs, WorldCoor *WCS);

// The first frame and its SIP polynomials come from `fitsheader` (a terminated
// text of 80-column cards, as wcsinit reads it). Returns 0, or 1 as above (also
// when libwcs builds no record from the text that it can convert with). `first_distorted` is set
// to what initdata_byheader returned (1 applied; 0 or -1 not), `second_distorted` 0.
[[nodiscard]] int Initialize_TwoPlane_FirstDistort(TwoPlane *two_plane, const char *fitsheader,
                                                   WorldCoor *WCS);
// The same with the second frame and its polynomials from `fitsheader`.
[[nodiscard]] int Initialize_TwoPlane_SecondDistort(TwoPlane *two_plane, WorldCoor *wcs,
                                                    const char *fitsheader);
// Both frames and both sets of polynomials from header texts.
[[nodiscard]] int Initialize_TwoPlane_BothDistort(TwoPlane *two_plane, const char *fitsheader1,
                                                  const char *fitsheader2);
// First frame from `fitsheader` (its polynomials read by initdata_byheader_SED,
// which accepts only a first axis of type ANGLE), second frame `WCS`. The pair is
// handled in the plane whatever its codes, with unrotated matrices, theta = 0 and
// `shift` = second reference longitude minus first. Returns 0, or 1 after a line
// when `WCS` is null or libwcs builds no record from `fitsheader` that it can
// convert with.
[[nodiscard]] int Initialize_TwoPlane_SED(TwoPlane *two_plane, const char *fitsheader, WorldCoor *WCS);

// Distortion setters: call after the initialiser. They attach a copy of the
// polynomials to one plane and set its flag to 1. Return 0, or 1 after a line when
// an order is above 9 (the arrays hold orders up to 9), or an array needed for an
// order of 1 or more is null; nothing is attached then.
[[nodiscard]] int SetDistortionPlaneFirstSimple(TwoPlane *two_plane, const DistCoeff *coeff);
[[nodiscard]] int SetDistortionPlaneSecondSimple(TwoPlane *two_plane, const DistCoeff *coeff);
// Builds the polynomials from flat arrays: for order n >= 1, element [i][j] is
// array element i*(n+1) + j, i and j from 0 to n; an order of 0 or below copies
// nothing. Orders are stored as given; crpix1/crpix2 = xrefpix/yrefpix.
[[nodiscard]] int SetDistortionPlaneFirst(TwoPlane *two_plane, int a_order, const double *a, int b_order,
                                          const double *b, int ap_order, const double *ap, int bp_order,
                                          const double *bp, double xrefpix, double yrefpix);
[[nodiscard]] int SetDistortionPlaneSecond(TwoPlane *two_plane, int a_order, const double *a, int b_order,
                                           const double *b, int ap_order, const double *ap, int bp_order,
                                           const double *bp, double xrefpix, double yrefpix);

// Frees the coordinate-record copies the record holds (if any), sets `wcs_1` and
// `wcs_2` to null and `initialized` to 0. Safe on any record an initialiser filled.
void Release_TwoPlane(TwoPlane *two_plane);

// Transforms. Given a pixel position of the source plane, write the position in the
// target plane to both outputs in every case. Results:
//   -1  the record is not initialised (outputs 0); for the sky-route functions also
//       a record holding no coordinate-record copies (an in-plane record)
//    0  inside the target image (0.5 to NAXIS + 0.5 on each axis, bounds included)
//    1  outside it
//    2  not projectable onto the target plane, a source position outside its own
//       projection's domain (sky route), or a NaN position; the outputs are no valid
//       position (0, the input with its distortion removed, the sky position on the
//       sky route (libwcs's 0, 0 when there is none), or the NaN values).
// The record is only read. plane1_to_plane2 / plane2_to_plane1 take the sky route
// themselves when the record's pair is not handled in the plane.
int plane1_to_plane2_transform(double x_1, double y_1, double *x_2, double *y_2, const TwoPlane *two_plane);
int plane2_to_plane1_transform(double x_2, double y_2, double *x_1, double *y_1, const TwoPlane *two_plane);
int plane1_to_sky_to_plane2_transform(double x_1, double y_1, double *x_2, double *y_2,
                                      const TwoPlane *two_plane);
int plane2_to_sky_to_plane1_transform(double x_2, double y_2, double *x_1, double *y_1,
                                      const TwoPlane *two_plane);
