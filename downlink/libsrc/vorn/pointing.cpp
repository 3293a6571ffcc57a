/*
 * Rewrites a FITS header's reference position, and its matrix or rotation, in the caller's text.
 * Both public functions work in two phases: they read every value they need, then write. Each
 * phase collects its failures in a bit mask through the two local helpers, and a non-zero mask
 * after reading ends the call before any write. The sign of the result tells the phases apart:
 * positive for failed reads, negative for failed writes.
 */
#include "pointing.h"

#include <cstdio>

const char *RefinedCRVAL1 = "RARFND";
const char *RefinedCRVAL2 = "DECRFND";
const char *RefinedCROTA2 = "CT2RFND";
const char *CRVAL1 = "CRVAL1";
const char *CRVAL2 = "CRVAL2";
const char *CROTA2 = "CROTA2";
const char *CD11 = "CD1_1";
const char *CD12 = "CD1_2";
const char *CD21 = "CD2_1";
const char *CD22 = "CD2_2";
const char *RefinedCD11 = "CD11RFND";
const char *RefinedCD12 = "CD12RFND";
const char *RefinedCD21 = "CD21RFND";
const char *RefinedCD22 = "CD22RFND";
const char *RA_MOVING = "RA_REF";
const char *DEC_MOVING = "DEC_REF";

namespace {

// Reads a real; when missing, adds `bit` to the mask and, with verbose, prints
// `message` (a format taking the keyword name).
void read_or_flag(const char *fitsheader, const char *key, double *value, int bit, int *mask, int verbose,
                  const char *message)
{
    if (parse_double(fitsheader, value, key) == 0) return;
    *mask |= bit;
    if (verbose) std::printf(message, key != nullptr ? key : "");
}

// Write-side counterpart of read_or_flag: a failure only sets its bit, so the caller goes on to
// the remaining keywords.
void replace_or_flag(char *fitsheader, const char *key, double value, int bit, int *mask, int verbose)
{
    if (replace_keyword(fitsheader, value, key) == 0) return;
    *mask |= bit;
    if (verbose) std::printf("redefine_pointing(): couldn't replace \"%s\" keyword \n", key != nullptr ? key : "");
}

// The field width pads short names on the left: "CRVAL1" printed through %8s gets two leading
// blanks.
const char *const FIND_8 = "redefine_pointing(): couldn't find \"%8s\" keyword\n";
const char *const FIND_8_BLANK = "redefine_pointing(): couldn't find \"%8s\" keyword \n";
const char *const FIND_6 = "redefine_pointing(): couldn't find \"%6s\" keyword\n";
const char *const FIND_7_BLANK = "redefine_pointing(): couldn't find \"%7s\" keyword \n";

}  // namespace

int redefine_pointing(char *fitsheader, int verbose)
{
    double cd[4];
    // Filled on each call, so reassigned keyword names take effect; the order must match
    // refined_cd and the bit values below.
    const char *cd_keys[4] = {CD11, CD12, CD21, CD22};
    bool have_cd = true;
    // Only the presence of all four matters here; the values read are not used again.
    for (int i = 0; i < 4 && have_cd; ++i) have_cd = parse_double(fitsheader, &cd[i], cd_keys[i]) == 0;

    int mask = 0;
    double refined_cd[4] = {0.0, 0.0, 0.0, 0.0};
    if (have_cd) {
        read_or_flag(fitsheader, RefinedCD11, &refined_cd[0], 1, &mask, verbose, FIND_8);
        read_or_flag(fitsheader, RefinedCD12, &refined_cd[1], 2, &mask, verbose, FIND_8_BLANK);
        read_or_flag(fitsheader, RefinedCD21, &refined_cd[2], 4, &mask, verbose, FIND_8_BLANK);
        read_or_flag(fitsheader, RefinedCD22, &refined_cd[3], 8, &mask, verbose, FIND_8_BLANK);
        // Return before the next reads, which reuse bits 1 and 2 for other keywords.
        if (mask != 0) return mask;
    }

    double ra = 0.0, dec = 0.0, rot = 0.0;
    read_or_flag(fitsheader, RefinedCRVAL1, &ra, 1, &mask, verbose, FIND_6);
    read_or_flag(fitsheader, RefinedCRVAL2, &dec, 2, &mask, verbose, FIND_7_BLANK);
    if (!have_cd) read_or_flag(fitsheader, RefinedCROTA2, &rot, 4, &mask, verbose, FIND_7_BLANK);
    if (mask != 0) return mask;

    // The mask is zero again here, so the same bits can now record failed writes.
    replace_or_flag(fitsheader, CRVAL1, ra, 1, &mask, verbose);
    replace_or_flag(fitsheader, CRVAL2, dec, 2, &mask, verbose);
    if (have_cd) {
        // The shift gives 4, 8, 16 and 32; if only the first and last matrix writes fail, the
        // result is -(4 + 32) = -36.
        for (int i = 0; i < 4; ++i) replace_or_flag(fitsheader, cd_keys[i], refined_cd[i], 4 << i, &mask, verbose);
    } else {
        replace_or_flag(fitsheader, CROTA2, rot, 4, &mask, verbose);
    }
    return -mask;
}

int moving_object_pointing_replacement(char *fitsheader, double restRA, double restDec, int verbose)
{
    int mask = 0;
    double crval1 = 0.0, crval2 = 0.0, ra_ref = 0.0, dec_ref = 0.0;
    read_or_flag(fitsheader, CRVAL1, &crval1, 1, &mask, verbose, FIND_8);
    read_or_flag(fitsheader, CRVAL2, &crval2, 2, &mask, verbose, FIND_8_BLANK);
    read_or_flag(fitsheader, RA_MOVING, &ra_ref, 4, &mask, verbose, FIND_8_BLANK);
    read_or_flag(fitsheader, DEC_MOVING, &dec_ref, 8, &mask, verbose, FIND_8_BLANK);
    if (mask != 0) return mask;

    // Plain differences in degrees; no wrap at 0/360.
    replace_or_flag(fitsheader, CRVAL1, restRA - ra_ref + crval1, 1, &mask, verbose);
    // For example, restDec 10.0, a reference of 9.5 and an old value of 20.0 give 20.5.
    replace_or_flag(fitsheader, CRVAL2, restDec - dec_ref + crval2, 2, &mask, verbose);
    return -mask;
}
