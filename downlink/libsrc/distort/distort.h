// SIP distortion: the coefficient record, the two polynomials and the readers that
// fill a record from a FITS header text or from an open FITS file.
#pragma once

#include <fitsio.h>

#include "headerkey.h"

// Highest polynomial order the 10 x 10 coefficient arrays hold.
constexpr int DIST_MAX_ORDER = 9;

// SIP coefficients. X[p][q] multiplies U^p V^q, U and V being offsets from
// (crpix1, crpix2); a polynomial of order n uses p + q <= n; a negative order
// means no terms. A, B: raw to corrected position; AP, BP: corrected to raw.
struct DistCoeff {
    int A_ORDER;
    double A[10][10];
    int B_ORDER;
    double B[10][10];
    int AP_ORDER;
    double AP[10][10];
    int BP_ORDER;
    double BP[10][10];
    double crpix1, crpix2;
    double a_dmax, b_dmax;  // carried only; nothing here sets or reads them
};

// Removes the distortion from raw position (u, v): with U = u - crpix1, V = v - crpix2,
// *x = u + sum A_pq U^p V^q, *y = v + sum B_pq U^p V^q. Reads `coeff` only; an order
// above 9 is evaluated as 9 (the arrays hold no more).
void undistort(double u, double v, const DistCoeff &coeff, double *x, double *y);
// Puts the distortion on corrected position (x, y): with U = x - crpix1, V = y - crpix2,
// *u = x + sum AP_pq U^p V^q, *v = y + sum BP_pq U^p V^q.
void distort(double x, double y, const DistCoeff &coeff, double *u, double *v);

// Fills `coeff` (caller-owned) from header text `fitsheader` (caller-owned, only read):
// CTYPE1, then A_ORDER, A_p_q, B_ORDER, B_p_q, AP_ORDER, AP_p_q, BP_ORDER, BP_p_q,
// CRPIX1, CRPIX2. For an order n >= 0 the block [0..n][0..n] is zeroed and the
// coefficients with p + q <= n read (a missing one stays 0); a missing order takes
// the one read before it (0 if none). Messages go to standard output.
// Returns 1 read; 0 CTYPE1 is a plain 8-character type (nothing read); -1 CTYPE1
// missing or without the "-SIP" suffix (record untouched), an order above 9 (the
// polynomials before it stay stored, nothing of this one is), or CRPIX1/CRPIX2
// missing (after the orders and coefficients were stored).
[[nodiscard]] int initdata_byheader(const char *fitsheader, DistCoeff *coeff);
// As initdata_byheader, but CTYPE1 must be 'ANGLE' (its value text after the quote
// is exactly "ANGLE", so 'ANGLE   ' passes). Returns 1 read, -1 otherwise.
[[nodiscard]] int initdata_byheader_SED(const char *fitsheader, DistCoeff *coeff);
// As initdata_byheader for the current header of a FITS file the caller opened
// (normally ffp_FITS_In after openfitsfile); the file is not closed. CRPIX1 and
// CRPIX2 are not checked: a failed read leaves the field as it was.
// Returns 1, 0 or -1 as initdata_byheader (a null handle: -1).
[[nodiscard]] int initdata_byfile(fitsfile *ffp_FITS_In, DistCoeff *coeff);

// The one FITS file of the coefficient reader: set by openfitsfile, closed (and reset
// to null) by closefitsfile. Owned by this library between the two calls.
extern fitsfile *ffp_FITS_In;
// Opens `fitsfilename` read-only into ffp_FITS_In, by its literal name as a local
// regular file (no extended file-name syntax, URL or compressed-name guessing applies).
// Returns 0 opened, -1 otherwise (message "Error openning file %s" on standard output).
[[nodiscard]] int openfitsfile(const char *fitsfilename);
// Closes ffp_FITS_In ("Error closing file" on failure, also when none is open).
// Returns 0; the result means nothing.
int closefitsfile();
