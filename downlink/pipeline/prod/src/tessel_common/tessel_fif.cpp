/*
 * Turns a table of sky keywords into a WorldCoor record. tessel_fif_read opens the table, makes
 * one pass over its keywords to fill the required numbers, the axis type texts and the equinox,
 * closes the table, then checks the frame size and hands the values to wcs_vorn_init. A failure
 * prints a line, stores a code in *status_word and gives null. The caller must pass *status_word
 * as 0, because a nonzero value left by an earlier step makes the read return null even when no
 * keyword is missing.
 */
#include "tessel_fif.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tbl.h"
#include "tessel_common.h"
#include "wcs_vorn.h"

namespace {

constexpr int FIF_MISSING_KEYWORD = 0x040006;
constexpr int FIF_OPEN_FAILED = 0x040011;
constexpr int FIF_BAD_HEADER = 0x040015;
constexpr int FIF_BAD_KEYWORD = 0x040016;

// The 4 prefix characters plus these 11 give the 15 of FIF_CTYPE_MAX, so the two limits must
// change together or the built axis types would be cut.
constexpr size_t FIF_PROJTYPE_MAX = 11;  // "RA--" + projection still fits an axis type
constexpr size_t FIF_CTYPE_MAX = 15;     // the sky record's axis type field

}  // namespace

void tessel_fif_printerr(int *status_word, const char *message)
{
    std::printf("%s\n", message);
    *status_word = FIF_MISSING_KEYWORD;
}

WorldCoor *tessel_fif_read(const char *name, int verbose, size_t item_max, int *status_word)
{
    if (verbose) std::printf(" fif_updat_table: FIF input filename = %s\n", name);

    // The plain open tells whether the name can be read before the table reader gets it. If not,
    // the handle becomes -1, so both kinds of failure share one message and code.
    FILE *probe = std::fopen(name, "r");
    if (probe) std::fclose(probe);
    tbl_filinfo *info = nullptr;
    int handle = probe ? tbl_open(name, &info) : -1;
    if (handle < 0) {
        std::printf(" read_fif_input table error: open ifile = %s\n", name);
        *status_word = FIF_OPEN_FAILED;
        return nullptr;
    }
    // The owner holds the handle through the early returns below; info is used only until
    // table.reset().
    tbl_owner table(handle);
    if (verbose) std::printf(" Number of keywords = %d\n", info->nkeywords);

    // Both readings of a value are kept because the pass treats all these keywords alike: NAXIS1
    // and NAXIS2 are later taken from integer and in_range, the others from real.
    struct Required {
        const char *key;
        const char *missing;
        bool found;
        double real;
        int integer;
        bool in_range = true;  // the integer is the keyword's value, not a clamped one
    };
    Required req[] = {
        {"CRVAL1", "Missing Keyword CRVAL1 in input FIF file", false, 0.0, 0},
        {"CRVAL2", "Missing Keyword CRVAL2 in input FIF file", false, 0.0, 0},
        {"CRPIX1", "Missing Keyword CRPIX1 in input FIF file", false, 0.0, 0},
        {"CRPIX2", "Missing Keyword CRPIX2 in input FIF file", false, 0.0, 0},
        {"CDELT1", "Missing Keyword CDELT1 in input FIF file", false, 0.0, 0},
        {"CDELT2", "Missing Keyword CDELT2 in input FIF file", false, 0.0, 0},
        {"CROTA2", "Missing Keyword CROTA2 in input FIF file", false, 0.0, 0},
        {"NAXIS1", "Missing Keyword NAXIS1 in input FIF file", false, 0.0, 0},
        {"NAXIS2", "Missing Keyword NAXIS2 in input FIF file", false, 0.0, 0},
    };
    // Positions in req, so the order must match its rows.
    enum { CRVAL1, CRVAL2, CRPIX1, CRPIX2, CDELT1, CDELT2, CROTA2, NAXIS1, NAXIS2 };

    char projtype[FIF_PROJTYPE_MAX + 1] = "TAN";
    char ctype1[FIF_CTYPE_MAX + 1] = "";
    char ctype2[FIF_CTYPE_MAX + 1] = "";
    bool have_projtype = false, have_ctype1 = false, have_ctype2 = false;
    int equinox = 2000;

    // field must have room for max + 1 bytes, the last one for the closing NUL.
    struct TextKey {
        const char *key;
        char *field;
        size_t max;
        bool *given;
    } texts[] = {
        {"PROJTYPE", projtype, FIF_PROJTYPE_MAX, &have_projtype},
        {"CTYPE1", ctype1, FIF_CTYPE_MAX, &have_ctype1},
        {"CTYPE2", ctype2, FIF_CTYPE_MAX, &have_ctype2},
    };
    // The keyword's value does not fit the field it goes to.
    auto too_long = [status_word](const char *key, size_t max) {
        std::printf(" read_fif_input: value of keyword %s is longer than %zu characters\n", key, max);
        *status_word = FIF_BAD_KEYWORD;
    };

    // A keyword that appears twice simply overwrites what the first one stored, so the last value
    // in the table counts.
    for (int i = 0; i < info->nkeywords; ++i) {
        // The reader hands over names and values of up to TBL_KEY_LEN - 1 characters.
        char key[TBL_KEY_LEN] = "";
        char value[TBL_KEY_LEN] = "";
        (void)tbl_keyinfo(handle, i, key, value);
        // An item_max of 0 lifts the caller's limit. The result is acted on only for keywords the
        // frame uses, so an overlong value under another name does not stop the read.
        const bool fits = item_max == 0 || std::strlen(value) <= item_max;

        for (TextKey &t : texts) {
            if (std::strcmp(key, t.key) != 0) continue;
            if (!fits || !tessel_bounded_copy(t.field, value, t.max)) {
                // Reports the limit that was broken: item_max when the value already failed that
                // test, otherwise the size of the field.
                too_long(key, fits ? t.max : item_max);
                return nullptr;
            }
            *t.given = true;
        }
        if (!std::strcmp(key, "EQUINOX")) {
            if (!fits) {
                too_long(key, item_max);
                return nullptr;
            }
            equinox = tessel_leading_int(value);
        }
        for (Required &r : req) {
            if (std::strcmp(key, r.key) != 0) continue;
            if (!fits) {
                too_long(key, item_max);
                return nullptr;
            }
            r.found = true;
            // Text that is no number gives 0.0 here, and the keyword still counts as found.
            r.real = std::atof(value);
            r.in_range = tessel_leading_int_in_range(value, &r.integer);
        }
    }

    // Goes through the whole list before giving up, so one run names all the missing keywords.
    for (const Required &r : req)
        if (!r.found) tessel_fif_printerr(status_word, r.missing);
    if (*status_word != 0) return nullptr;
    table.reset();
    // The frame's size is an int everywhere after: a larger one is no frame, like a negative one.
    for (const Required *r : {&req[NAXIS1], &req[NAXIS2]})
        if (!r->in_range) {
            std::printf(" read_fif_input: value of keyword %s is past the largest frame size, %d pixels\n", r->key,
                        INT_MAX);
            *status_word = FIF_BAD_HEADER;
            return nullptr;
        }

    // The projection code (TAN when not given) follows "RA--" and "DEC-"; the sky
    // record pads a three-letter code to RA---TAN and DEC--TAN itself.
    if (!have_ctype1) std::snprintf(ctype1, sizeof ctype1, "RA--%s", projtype);
    // With PROJTYPE TAN the pair becomes RA--TAN and DEC-TAN. A CTYPE keyword from the table
    // replaces the text of its own axis only, the other one is still built from the projection.
    if (!have_ctype2) std::snprintf(ctype2, sizeof ctype2, "DEC-%s", projtype);

    const int naxis1 = req[NAXIS1].integer, naxis2 = req[NAXIS2].integer;
    if (verbose) {
        std::printf("FIF input header: \n");
        std::printf("CTYPE  = [%s] \n", projtype);
        std::printf("CTYPE1 = [%s] \n", ctype1);
        std::printf("CTYPE2 = [%s] \n", ctype2);
        std::printf("CRVAL1 = %f \n", req[CRVAL1].real);
        std::printf("CRVAL2 = %f \n", req[CRVAL2].real);
        std::printf("CRPIX1 = %f \n", req[CRPIX1].real);
        std::printf("CRPIX2 = %f \n", req[CRPIX2].real);
        std::printf("CDELT1 = %f \n", req[CDELT1].real);
        std::printf("CDELT2 = %f \n", req[CDELT2].real);
        std::printf("NAXIS1 = %d \n", naxis1);
        std::printf("NAXIS2 = %d \n", naxis2);
    }

    WorldCoor *record = wcs_vorn_init(naxis1, naxis2, ctype1, ctype2, req[CRPIX1].real, req[CRPIX2].real,
                                      req[CRVAL1].real, req[CRVAL2].real, nullptr, req[CDELT1].real,
                                      req[CDELT2].real, req[CROTA2].real, equinox, 0.0);
    if (!record) {
        std::printf(" read_fif_input: the FIF keywords give no valid sky coordinate system\n");
        *status_word = FIF_BAD_HEADER;
        return nullptr;
    }
    return record;
}
