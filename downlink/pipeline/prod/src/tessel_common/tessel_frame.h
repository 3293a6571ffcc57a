// Start and end of a module run: the banner, releasing what the steps left
// allocated, and the exit status.
#pragma once

#include <cstdio>  // wcs.h uses FILE
#include <cstdlib>
#include <wcstools/wcs.h>

// Prints "Pipeline Module <name> Version <version>" (name as "TESSEL_FLAGSTACK") and the
// local processing time, then a blank line.
void tessel_print_banner(const char *name, double version);

// Clears what every module's records hold alike: the status word and verbose flag, the
// image arrays and list (pointers only, nothing is freed), the namelist, FIF, geometry
// and output names and the FITS names and sizes. The module sets its own fields.
template <class Fnames, class Lists, class Fits, class Constants, class Status>
void tessel_clear_records(Fnames *fnames, Lists *lists, Fits *fits, Constants *constants, Status *status)
{
    status->I_status = 0;
    status->I_Verbose = 0;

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
}

// Frees `p` (null allowed) and clears it.
template <typename T>
void tessel_release(T *&p)
{
    std::free(p);
    p = nullptr;
}

// Frees the n entries of `list`, then `list` itself, clearing every pointer; null allowed.
void tessel_release_list(char **&list, int n);
// Frees *wcs with wcsfree and clears it; null allowed.
void tessel_release_wcs(WorldCoor **wcs);

// Last words of the exit step of `module` (as "tessel_flagstack"): a non-zero
// *status_word becomes 64; with `verbose`, "<module>_exit: Memory Deallocated.".
void tessel_exit_finish(const char *module, int *status_word, int verbose);
