// Placeholder for the frame steps until they are written; removed with them.
#include "tessel_flagstack.h"

void tessel_flagstack_init_const(QMV_Fnames *, QMV_File_Lists *, QMV_Fits *, QMV_Constants *, Status *status)
{
    // A zero code is what lets the later steps run: read_geom and tile_geom return at once on any
    // other value.
    status->I_status = 0;
    status->I_Verbose = 0;
}
void tessel_flagstack_parse_namelist(int, char **, QMV_Constants *, QMV_Fnames *, Status *) {}
void tessel_flagstack_parse_args(int, char **, QMV_Constants *, QMV_Fnames *, Status *) {}
void tessel_flagstack_error_handler(Status *, QMV_Fnames *) {}
void tessel_flagstack_exit(QMV_File_Lists *, QMV_Constants *, Status *status, WorldCoor **)
{
    // A process exit status keeps only its low byte on POSIX systems, so 0x170019 would show as 25
    // and a code ending in 00 as success; each failure therefore leaves as 64.
    if (status->I_status != 0) status->I_status = 64;
}
void tessel_flagstack_decode_fcnname(int, char *text) { text[0] = '\0'; }
void tessel_flagstack_decode_message(int, char *text) { text[0] = '\0'; }

int main(int argc, char **argv)
{
    QMV_Fnames fnames{};
    QMV_File_Lists lists{};
    QMV_Fits fits{};
    QMV_Constants constants{};
    Status status{};
    WorldCoor *wcs = nullptr;
    tessel_flagstack_init_const(&fnames, &lists, &fits, &constants, &status);
    tessel_flagstack_parse_namelist(argc, argv, &constants, &fnames, &status);
    tessel_flagstack_parse_args(argc, argv, &constants, &fnames, &status);
    // Takes the address of wcs, so the coordinate record can be set here; tile_geom then gets the
    // pointer itself and refuses null, which fixes the order of these calls.
    tessel_flagstack_fif_read(&constants, &fnames, &status, &wcs);
    tessel_flagstack_read_geom(&constants, &fnames, &lists, &status);
    tessel_flagstack_tile_geom(&constants, &fnames, &status, wcs);
    tessel_flagstack_compute_results(&constants, &fnames, &lists, &fits, &status, wcs);
    tessel_flagstack_error_handler(&status, &fnames);
    tessel_flagstack_exit(&lists, &constants, &status, &wcs);
    return status.I_status;
}
