/*
 * Resets a run's records through one shared call, then sets both BITPIX fields to 0.
 */
#include "tessel_flagmerge.h"

#include "tessel_frame.h"

void tessel_flagmerge_init_const(QMV_Fnames *fnames, QMV_File_Lists *lists, QMV_Fits *fits,
                                 QMV_Constants *constants, Status *status)
{
    tessel_clear_records(fnames, lists, fits, constants, status);
    constants->Bit_Pix = 0;
    fits->I_Bitpix = 0;
}
