// Copies the template's keywords of interest and its COMMENT cards into a new tile image.
#include <cstring>

#include "tessel_flagstack.h"

namespace {

// The counts size the arrays below and fill kLists, so a keyword added to an array needs its count
// raised in the same edit; too many initialisers fail to compile, too few leave a null key for
// strcmp.
constexpr int kNumStd = 13, kNumPI = 4, kNumDtim = 1, kNumPtng = 14, kNumPhtmt = 9, kNumDataFlow = 2;
const char *const Std_Kwds[kNumStd] = {"SIMPLE",   "BITPIX", "NAXIS",   "NAXIS1",   "NAXIS2",
                                       "NAXIS3",   "TELESCOP", "INSTRUME", "CHNLNUM", "FILENAME",
                                       "EXPTYPE", "FOVID",  "FOVNAME"};
const char *const PI_Kwds[kNumPI] = {"OBSRVR", "OBSRVRID", "PROCYCL", "PROGID"};
const char *const Dtim_Kwds[kNumDtim] = {"DATE_OBS"};
const char *const Ptng_Kwds[kNumPtng] = {"CRVAL1", "CRVAL2", "RADESYS", "EQUINOX", "CTYPE1", "CTYPE2", "CRPIX1",
                                         "CRPIX2", "RA_CMD", "DEC_CMD", "CD1_1",   "CD1_2",  "CD2_1",  "CD2_2"};
const char *const Phtmt_Kwds[kNumPhtmt] = {"BUNIT", "FLUXCNV1", "FLUXCNV2", "FLUXCNV3", "FLUXCNV4",
                                           "GAIN1", "GAIN2",    "GAIN3",    "GAIN4"};
const char *const Data_Flow_Kwds[kNumDataFlow] = {"AORKEY", "DPID"};

struct KeyList {
    const char *const *keys;
    int count;
};
// Walked from left to right, so Std_Kwds comes first and a new output gets SIMPLE, BITPIX and the
// NAXIS cards ahead of the others, the order FITS demands.
const KeyList kLists[] = {{Std_Kwds, kNumStd},     {PI_Kwds, kNumPI},       {Dtim_Kwds, kNumDtim},
                          {Ptng_Kwds, kNumPtng},   {Phtmt_Kwds, kNumPhtmt}, {Data_Flow_Kwds, kNumDataFlow}};

// The FIF's CD element that stands in for a CD keyword the template lacks; nullptr for other keys.
const double *cd_element(const char *key, const QMV_Constants *c)
{
    if (std::strcmp(key, "CD1_1") == 0) return &c->CD11;
    if (std::strcmp(key, "CD1_2") == 0) return &c->CD12;
    if (std::strcmp(key, "CD2_1") == 0) return &c->CD21;
    if (std::strcmp(key, "CD2_2") == 0) return &c->CD22;
    return nullptr;
}

}  // namespace

// Works in two passes: a lookup by name for the listed keywords, then a walk over the header
// records for COMMENT cards, since a name lookup yields only one card of a repeated keyword.
// Returns at once if an earlier step has failed.
void tessel_flagstack_copy_hdr(fitsfile *templ, fitsfile *out, QMV_Fits *, QMV_Constants *constants,
                               Status *status)
{
    if (status->I_status != 0) return;
    const bool verbose = status->I_Verbose != 0;
    if (verbose) std::printf(" Copying  header keywords\n");

    for (const KeyList &list : kLists) {
        for (int i = 0; i < list.count; ++i) {
            const char *key = list.keys[i];
            char card[FLEN_CARD] = "";
            // Starts at zero for each key because a CFITSIO call does nothing when its status is
            // already positive; a leftover KEY_NO_EXIST would block the next lookup.
            int fstat = 0;
            fits_read_card(templ, const_cast<char *>(key), card, &fstat);
            if (fstat == 0) {
                // The whole card is carried over, value and comment together, and replaces a card
                // of that name already in the output, so no duplicate arises.
                fits_update_card(out, const_cast<char *>(key), card, &fstat);
                if (fstat != 0) {
                    status->I_status = 0x080007;
                    return;
                }
                continue;
            }
            // An absent keyword is normal and is handled below; any other read error ends the
            // copy.
            if (fstat != KEY_NO_EXIST) {
                status->I_status = 0x080016;
                return;
            }
            const double *cd = cd_element(key, constants);
            // Only the four CD keys have a fallback, so another missing keyword is simply left out
            // of the output.
            if (!cd) continue;
            double val = *cd;
            // Clears KEY_NO_EXIST, without which the write below would be skipped.
            fstat = 0;
            if (verbose) std::printf("key [%s] val %f\n", key, val);
            fits_write_key(out, TDOUBLE, key, &val, "CD matrix element with Pointing Recon", &fstat);
            if (verbose) std::printf("stat %d for key [%s] val %f\n", fstat, key, val);
            if (fstat != 0) {
                status->I_status = 0x080007;
                return;
            }
        }
    }

    int fstat = 0, nkeys = 0, pos = 0;
    fits_get_hdrpos(templ, &nkeys, &pos, &fstat);
    if (fstat != 0) {
        status->I_status = 0x08001A;
        return;
    }
    if (verbose) std::printf("nk %d pos %d\n", nkeys, pos);
    // Header records are numbered from 1, and nkeys leaves out the END card.
    for (int i = 1; i <= nkeys; ++i) {
        char card[FLEN_CARD] = "";
        fits_read_record(templ, i, card, &fstat);
        if (fstat == 0 && verbose) std::printf("i %d card[%s]\n", i, card);
        if (fstat == 0 && std::strncmp(card, "COMMENT", 7) == 0) fits_write_record(out, card, &fstat);
        if (fstat != 0) {
            status->I_status = 0x08001A;
            return;
        }
    }
    if (verbose) std::printf(" KEYWORDS written \n");
}
