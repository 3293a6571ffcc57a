#include "tessel_flagmerge.h"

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

void tessel_flagmerge_exit(QMV_File_Lists *lists, QMV_Constants *constants, Status *status, WorldCoor **wcs)
{
    // The combination step frees the paths; a failure before it leaves them here.
    if (lists->Images) {
        for (int k = 0; k < lists->Num_Images; ++k) release(lists->Images[k]);
        release(lists->Images);
    }
    if (*wcs) {
        wcsfree(*wcs);
        *wcs = nullptr;
    }
    release(constants->Img_Id);
    release(constants->Img_Xsize);
    release(constants->Img_Ysize);
    release(constants->Img_Xoff);
    release(constants->Img_Yoff);

    if (status->I_status != 0) status->I_status = 64;
    if (status->I_Verbose) std::puts("tessel_flagmerge_exit: Memory Deallocated.");
}
