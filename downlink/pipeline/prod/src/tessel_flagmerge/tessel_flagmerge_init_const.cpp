#include "tessel_flagmerge.h"

void tessel_flagmerge_init_const(QMV_Fnames *fnames, QMV_File_Lists *lists, QMV_Fits *fits,
                                 QMV_Constants *constants, Status *status)
{
    status->I_status = 0;
    status->I_Verbose = 0;

    constants->Bit_Pix = 0;
    constants->Img_Num = 0;
    constants->Img_Id = nullptr;
    constants->Img_Xsize = nullptr;
    constants->Img_Ysize = nullptr;
    constants->Img_Xoff = nullptr;
    constants->Img_Yoff = nullptr;

    lists->Num_Images = 0;
    lists->Images = nullptr;

    fnames->CP_Fname_Namelist[0] = '\0';
    fnames->CP_Fname_FIF_In[0] = '\0';
    fnames->CP_Fname_Geom_In[0] = '\0';
    fnames->CP_Fnames_Out[0] = '\0';

    fits->CP_Fname_FITS_In[0] = '\0';
    fits->CP_Fname_FITS_Out[0] = '\0';
    fits->I_NX = 0;
    fits->I_NY = 0;
    fits->I_NZ = 0;
    fits->I_Bitpix = 0;
}
