#include "tessel_flagstack.h"

void tessel_flagstack_compute_results(QMV_Constants *, QMV_Fnames *, QMV_File_Lists *, QMV_Fits *, Status *status,
                                      WorldCoor *)
{
    if (status->I_status != 0) return;
}
