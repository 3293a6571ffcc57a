/*
 * Releases what the run still holds and then lets the shared code finish the exit. It is called
 * after successful and failed runs alike, so it has to cope with arrays that were never allocated.
 */
#include "tessel_flagstack.h"

#include "tessel_frame.h"

void tessel_flagstack_exit(QMV_File_Lists *lists, QMV_Constants *constants, Status *status, WorldCoor **wcs)
{
    // Paths and rows are normally freed by the co-addition step; a failure before it leaves them here.
    tessel_release_list(lists->Images, lists->Num_Images);
    tessel_release_wcs(wcs);
    tessel_release(constants->Tile_Xsize);
    tessel_release(constants->Tile_Ysize);
    tessel_release(constants->Tile_Xoff);
    tessel_release(constants->Tile_Yoff);
    tessel_release(constants->Img_Id);
    tessel_release(constants->Img_Xsize);
    tessel_release(constants->Img_Ysize);
    tessel_release(constants->Img_Xoff);
    tessel_release(constants->Img_Yoff);
    tessel_release(constants->Img_Open);
    // The rows are reached through the table, so they go first; the null test keeps the loop from
    // indexing a table that was never made.
    if (constants->Img_Tiles) {
        for (int t = 0; t < constants->Num_Tiles; ++t) tessel_release(constants->Img_Tiles[t]);
        tessel_release(constants->Img_Tiles);
    }

    tessel_exit_finish("tessel_flagstack", &status->I_status, status->I_Verbose);
}
