#include "tessel_flagstack.h"

void tessel_flagstack_read_geom(QMV_Constants *, QMV_Fnames *, QMV_File_Lists *, Status *status)
{
    if (status->I_status != 0) return;
}
