// tessel_flagstack: co-adds chosen bits of 16-bit mask images, tile by tile, over a FIF.
#include "tessel_flagstack.h"

#include <cstdio>
#include <ctime>

namespace {

// Local time in its 24-character text form, "Www Mmm dd hh:mm:ss yyyy".
void print_processing_time()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    std::printf("Processing time %s\n\n", text);
}

}  // namespace

int main(int argc, char **argv)
{
    QMV_Fnames fnames{};
    QMV_File_Lists lists{};
    QMV_Fits fits{};
    QMV_Constants constants{};
    Status status{};
    WorldCoor *wcs = nullptr;

    std::printf("Pipeline Module TESSEL_FLAGSTACK Version %2.1f\n", TESSEL_FLAGSTACK_VERSION);
    print_processing_time();

    tessel_flagstack_init_const(&fnames, &lists, &fits, &constants, &status);
    if (status.I_Verbose) std::puts("Initialization complete");

    tessel_flagstack_parse_namelist(argc, argv, &constants, &fnames, &status);
    tessel_flagstack_parse_args(argc, argv, &constants, &fnames, &status);
    tessel_flagstack_fif_read(&constants, &fnames, &status, &wcs);
    tessel_flagstack_read_geom(&constants, &fnames, &lists, &status);
    tessel_flagstack_tile_geom(&constants, &fnames, &status, wcs);
    tessel_flagstack_compute_results(&constants, &fnames, &lists, &fits, &status, wcs);
    tessel_flagstack_error_handler(&status, &fnames);
    tessel_flagstack_exit(&lists, &constants, &status, &wcs);

    std::printf("exit code %d\n", status.I_status);
    return status.I_status;
}
