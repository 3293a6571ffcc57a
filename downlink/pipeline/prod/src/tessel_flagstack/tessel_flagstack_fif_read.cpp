/*
 * Reads the FIF table through the shared reader and keeps its sky frame for the later steps. The
 * record goes to the caller through wcs, and its CD matrix is copied into the constants, from
 * which the header copy fills CD keywords absent from a template.
 */
#include "tessel_flagstack.h"

#include <cstdio>

#include "tessel_fif.h"

void fif_printerr(Status *status, const char *message);

namespace {

constexpr size_t FIF_ITEM_MAX = 79;  // keyword names and values taken from the table

}  // namespace

void fif_printerr(Status *status, const char *message)
{
    tessel_fif_printerr(&status->I_status, message);
}

void tessel_flagstack_fif_read(QMV_Constants *constants, QMV_Fnames *fnames, Status *status, WorldCoor **wcs)
{
    if (status->I_status != 0) return;
    WorldCoor *record = tessel_fif_read(fnames->CP_Fname_FIF_In, status->I_Verbose, FIF_ITEM_MAX, &status->I_status);
    // Without a record, *wcs and the CD fields stay as they were.
    if (!record) return;
    *wcs = record;
    constants->CD11 = record->cd[0];
    constants->CD12 = record->cd[1];
    constants->CD21 = record->cd[2];
    constants->CD22 = record->cd[3];
    if (status->I_Verbose)
        std::printf("wcs %f %f %f %f\n", constants->CD11, constants->CD12, constants->CD21, constants->CD22);
}
