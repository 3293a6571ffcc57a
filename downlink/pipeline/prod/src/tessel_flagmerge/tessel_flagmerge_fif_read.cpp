#include "tessel_flagmerge.h"

#include "tessel_fif.h"

void fif_printerr(Status *status, const char *message);

void fif_printerr(Status *status, const char *message)
{
    tessel_fif_printerr(&status->I_status, message);
}

// Keyword values are taken as long as the table reader holds them.
void tessel_flagmerge_fif_read(QMV_Constants * /*constants*/, QMV_Fnames *fnames, Status *status, WorldCoor **wcs)
{
    if (status->I_status != 0) return;
    WorldCoor *record = tessel_fif_read(fnames->CP_Fname_FIF_In, status->I_Verbose, 0, &status->I_status);
    if (record) *wcs = record;
}
