#include "tessel_flagstack.h"

void tessel_flagstack_tile_geom(QMV_Constants *, QMV_Fnames *, Status *status, WorldCoor *)
{
    if (status->I_status != 0) return;
}
