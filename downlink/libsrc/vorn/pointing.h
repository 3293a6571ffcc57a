// Pointing rewrites of a FITS header text in place, built on the keyword layer
// (headerkey.h, in the distort library, which its readers share).
#pragma once

#include "headerkey.h"

// Keyword names the rewrites use, read at every call; callers may point them at
// other names (of at most 8 characters). The texts are not owned by the library.
extern const char *RefinedCRVAL1;  // "RARFND"
extern const char *RefinedCRVAL2;  // "DECRFND"
extern const char *RefinedCROTA2;  // "CT2RFND"
extern const char *CRVAL1;         // "CRVAL1"
extern const char *CRVAL2;         // "CRVAL2"
extern const char *CROTA2;         // "CROTA2"
extern const char *CD11;           // "CD1_1"
extern const char *CD12;           // "CD1_2"
extern const char *CD21;           // "CD2_1"
extern const char *CD22;           // "CD2_2"
extern const char *RefinedCD11;    // "CD11RFND"
extern const char *RefinedCD12;    // "CD12RFND"
extern const char *RefinedCD21;    // "CD21RFND"
extern const char *RefinedCD22;    // "CD22RFND"
extern const char *RA_MOVING;      // "RA_REF"
extern const char *DEC_MOVING;     // "DEC_REF"

// Replaces CRVAL1, CRVAL2 and the CD matrix (when CD1_1..CD2_2 all read as reals) or
// CROTA2 by the refined values in the same header text (caller-owned, changed in
// place). `verbose` non-zero prints the messages on standard output.
// Returns 0 done; a positive mask of missing refined keywords, nothing changed
// (with a CD matrix: 1 CD11RFND, 2 CD12RFND, 4 CD21RFND, 8 CD22RFND; then 1 RARFND,
// 2 DECRFND, 4 CT2RFND); minus the mask of failed replacements (1 CRVAL1, 2 CRVAL2,
// then 4, 8, 16, 32 CD1_1..CD2_2, or 4 CROTA2), others may have been made.
[[nodiscard]] int redefine_pointing(char *fitsheader, int verbose);
// Moves the reference position: CRVAL1 += restRA - RA_REF, CRVAL2 += restDec - DEC_REF
// (degrees, no wrap). Returns 0 done; a positive mask of missing keywords, nothing
// changed (1 CRVAL1, 2 CRVAL2, 4 RA_REF, 8 DEC_REF); minus the mask of failed
// replacements (1 CRVAL1, 2 CRVAL2).
[[nodiscard]] int moving_object_pointing_replacement(char *fitsheader, double restRA, double restDec, int verbose);
