// tessel_flagmerge: pastes per-tile mask images back into one image of the full FIF size.
#include "tessel_flagmerge.h"

#include <cstdio>

#include "tessel_frame.h"

int main(int argc, char **argv)
{
    QMV_Fnames fnames{};
    QMV_File_Lists lists{};
    QMV_Fits fits{};
    QMV_Constants constants{};
    Status status{};
    WorldCoor *wcs = nullptr;

    tessel_print_banner("TESSEL_FLAGMERGE", TESSEL_FLAGMERGE_VERSION);

    // Must come first, since it clears the status word and the records that the later steps fill.
    tessel_flagmerge_init_const(&fnames, &lists, &fits, &constants, &status);
    tessel_flagmerge_parse_namelist(argc, argv, &constants, &fnames, &status);
    // Runs after the namelist step so that command-line options override its values.
    tessel_flagmerge_parse_args(argc, argv, &constants, &fnames, &status);
    tessel_flagmerge_fif_read(&constants, &fnames, &status, &wcs);
    tessel_flagmerge_read_geom(&constants, &fnames, &lists, &status);
    // wcs is still null if the FIF step failed, but the step then returns on the status word
    // before using it.
    tessel_flagmerge_compute_results(&constants, &fnames, &lists, &fits, &status, wcs);
    // Must precede the exit step, which replaces the status word with 64.
    tessel_flagmerge_error_handler(&status, &fnames);
    tessel_flagmerge_exit(&lists, &constants, &status, &wcs);

    std::printf("exit code %d\n", status.I_status);
    return status.I_status;
}
