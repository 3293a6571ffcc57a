#include "tessel_flagstack.h"

void tessel_flagstack_tile_geom(QMV_Constants *, QMV_Fnames *, Status *status, WorldCoor *)
{
    if (status->I_status != 0) return;
}

// Placeholder overlap until the tile-grid step lands: the intersection of the two boxes.
#include <algorithm>
void get_tile_img_pixs(int, float tx1, float tx2, float ty1, float ty2, float ix1, float ix2, float iy1, float iy2,
                       int *found, int *tile_x1, int *tile_y1, int *tile_x2, int *tile_y2, int *img_x1, int *img_y1,
                       int *img_x2, int *img_y2)
{
    float x1 = std::max(tx1, ix1), x2 = std::min(tx2, ix2), y1 = std::max(ty1, iy1), y2 = std::min(ty2, iy2);
    if (x1 > x2 || y1 > y2) return;
    *found = 1;
    *tile_x1 = static_cast<int>(x1 - tx1);
    *tile_x2 = static_cast<int>(x2 - tx1);
    *tile_y1 = static_cast<int>(y1 - ty1);
    *tile_y2 = static_cast<int>(y2 - ty1);
    *img_x1 = static_cast<int>(x1 - ix1);
    *img_x2 = static_cast<int>(x2 - ix1);
    *img_y1 = static_cast<int>(y1 - iy1);
    *img_y2 = static_cast<int>(y2 - iy1);
}
