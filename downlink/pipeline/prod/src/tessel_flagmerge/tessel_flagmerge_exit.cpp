#include "tessel_flagmerge.h"

#include "tessel_frame.h"

void tessel_flagmerge_exit(QMV_File_Lists *lists, QMV_Constants *constants, Status *status, WorldCoor **wcs)
{
    // The combination step frees the paths; a failure before it leaves them here.
    tessel_release_list(lists->Images, lists->Num_Images);
    tessel_release_wcs(wcs);
    tessel_release(constants->Img_Id);
    tessel_release(constants->Img_Xsize);
    tessel_release(constants->Img_Ysize);
    tessel_release(constants->Img_Xoff);
    tessel_release(constants->Img_Yoff);

    tessel_exit_finish("tessel_flagmerge", &status->I_status, status->I_Verbose);
}
