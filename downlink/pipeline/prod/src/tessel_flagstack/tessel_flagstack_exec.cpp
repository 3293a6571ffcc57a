// tessel_flagstack: co-adds chosen bits of 16-bit mask images, tile by tile, over a FIF.
#include "tessel_flagstack.h"

#include <cstdio>

#include "tessel_frame.h"

// No status is tested between the steps: one such as the FIF read returns at once when I_status is
// already set, so after a failure control still reaches the error handler and the cleanup.
int main(int argc, char **argv)
{
    QMV_Fnames fnames{};
    QMV_File_Lists lists{};
    QMV_Fits fits{};
    QMV_Constants constants{};
    Status status{};
    WorldCoor *wcs = nullptr;

    tessel_print_banner("TESSEL_FLAGSTACK", TESSEL_FLAGSTACK_VERSION);

    tessel_flagstack_init_const(&fnames, &lists, &fits, &constants, &status);
    if (status.I_Verbose) std::puts("Initialization complete");

    tessel_flagstack_parse_namelist(argc, argv, &constants, &fnames, &status);
    // Comes after the namelist, so that a value given on the command line replaces the one from
    // the namelist.
    tessel_flagstack_parse_args(argc, argv, &constants, &fnames, &status);
    tessel_flagstack_fif_read(&constants, &fnames, &status, &wcs);
    tessel_flagstack_read_geom(&constants, &fnames, &lists, &status);
    tessel_flagstack_tile_geom(&constants, &fnames, &status, wcs);
    tessel_flagstack_compute_results(&constants, &fnames, &lists, &fits, &status, wcs);
    tessel_flagstack_error_handler(&status, &fnames);
    tessel_flagstack_exit(&lists, &constants, &status, &wcs);

    std::printf("exit code %d\n", status.I_status);
    // A POSIX shell sees only the low eight bits: 0x200018 would arrive as 24.
    return status.I_status;
}
