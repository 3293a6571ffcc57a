#include "tessel_flagstack.h"

void tessel_flagstack_fif_read(QMV_Constants *, QMV_Fnames *, Status *status, WorldCoor **)
{
    if (status->I_status != 0) return;
}
