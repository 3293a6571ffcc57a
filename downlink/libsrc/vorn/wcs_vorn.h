// Sky coordinate record of a frame built from its explicit parameters.
#pragma once

#include <memory>
#include <wcstools/wcs.h>

// Builds a WorldCoor from frame parameters: composes FITS-style 80-column header
// cards (NAXIS, NAXIS1, NAXIS2, CRVAL1/2, CRPIX1/2, then CD1_1..CD2_2 when `cd` is
// given or CDELT1, CDELT2, CROTA2 otherwise, CTYPE1, CTYPE2, EPOCH, EQUINOX), prints
// them on standard output exactly as composed and hands them to libwcs's wcsinit.
// `cd` is null or holds CD1_1, CD1_2, CD2_1, CD2_2; when given, cdelt1, cdelt2 and
// crota are not used. Returns the new record, owned by the caller (release it with
// wcsfree), or null when libwcs cannot build one or the text cannot be allocated.
[[nodiscard]] WorldCoor *wcs_vorn_init(int naxis1, int naxis2, const char *ctype1, const char *ctype2,
                                       double crpix1, double crpix2, double crval1, double crval2,
                                       const double *cd, double cdelt1, double cdelt2, double crota, int equinox,
                                       double epoch);

// Owner of a WorldCoor: releases it with wcsfree.
struct WcsFree {
    void operator()(WorldCoor *wcs) const
    {
        if (wcs) wcsfree(wcs);
    }
};
using WcsOwner = std::unique_ptr<WorldCoor, WcsFree>;
