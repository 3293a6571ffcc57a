#include "tessel_flagstack.h"

#include <cstdio>
#include <cstdlib>

namespace {

template <typename T>
void release(T *&p)
{
    std::free(p);
    p = nullptr;
}

}  // namespace

void tessel_flagstack_exit(QMV_File_Lists *lists, QMV_Constants *constants, Status *status, WorldCoor **wcs)
{
    // Paths and rows are normally freed by the co-addition step; a failure before it leaves them here.
    if (lists->Images) {
        for (int k = 0; k < lists->Num_Images; ++k) release(lists->Images[k]);
        release(lists->Images);
    }
    if (*wcs) {
        wcsfree(*wcs);
        *wcs = nullptr;
    }
    release(constants->Tile_Xsize);
    release(constants->Tile_Ysize);
    release(constants->Tile_Xoff);
    release(constants->Tile_Yoff);
    release(constants->Img_Id);
    release(constants->Img_Xsize);
    release(constants->Img_Ysize);
    release(constants->Img_Xoff);
    release(constants->Img_Yoff);
    release(constants->Img_Open);
    if (constants->Img_Tiles) {
        for (int t = 0; t < constants->Num_Tiles; ++t) release(constants->Img_Tiles[t]);
        release(constants->Img_Tiles);
    }

    if (status->I_status != 0) status->I_status = 64;
    if (status->I_Verbose) std::puts("tessel_flagstack_exit: Memory Deallocated.");
}
