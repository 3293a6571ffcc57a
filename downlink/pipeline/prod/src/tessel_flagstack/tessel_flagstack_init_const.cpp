/*
 * Clears the run's records and then sets the defaults. It must run before the namelist and command
 * line are parsed, because a setting given in neither keeps the value from here.
 */
#include "tessel_flagstack.h"

#include <cstdio>

#include "tessel_frame.h"

void tessel_flagstack_init_const(QMV_Fnames *fnames, QMV_File_Lists *lists, QMV_Fits *fits,
                                 QMV_Constants *constants, Status *status)
{
    tessel_clear_records(fnames, lists, fits, constants, status);
    std::snprintf(constants->Prefix, QMV_TEXT, "%s", "flagstack");
    constants->UBP = 0;
    constants->n_planes = 0;
    for (int &plane : constants->planes) plane = 0;
    constants->SP = 0;
    constants->MP = 0;
    constants->Frac = 0;
    // Not zero like most of its neighbours, so it has to be set after the records are cleared.
    constants->Min_Num = 1;
    constants->Min_Frac = 0.0f;
    constants->TileMax_X = 0.0f;
    constants->TileMax_Y = 0.0f;
    constants->Num_Tiles = 0;
    constants->Num_Xtiles = 0;
    constants->Num_Ytiles = 0;
    // Null marks an array as not allocated, which the cleanup relies on after an early failure.
    constants->Tile_Xsize = nullptr;
    constants->Tile_Ysize = nullptr;
    constants->Tile_Xoff = nullptr;
    constants->Tile_Yoff = nullptr;
    constants->Img_Tiles = nullptr;
    constants->Img_Open = nullptr;

    fnames->CP_Fname_Tile_Tbl[0] = '\0';
    fnames->CP_Fname_Tile_Img[0] = '\0';
    fnames->CP_Fnames_In[0] = '\0';

    fits->CP_Fname_SP_FITS_Out[0] = '\0';
}
