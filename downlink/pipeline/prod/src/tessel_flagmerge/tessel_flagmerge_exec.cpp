// tessel_flagmerge: pastes per-tile mask images back into one image of the full FIF size.
#include "tessel_flagmerge.h"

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

    std::printf("Pipeline Module TESSEL_FLAGMERGE Version %2.1f\n", TESSEL_FLAGMERGE_VERSION);
    print_processing_time();

    tessel_flagmerge_init_const(&fnames, &lists, &fits, &constants, &status);
    tessel_flagmerge_parse_namelist(argc, argv, &constants, &fnames, &status);
    tessel_flagmerge_parse_args(argc, argv, &constants, &fnames, &status);
    tessel_flagmerge_fif_read(&constants, &fnames, &status, &wcs);
    tessel_flagmerge_read_geom(&constants, &fnames, &lists, &status);
    tessel_flagmerge_compute_results(&constants, &fnames, &lists, &fits, &status, wcs);
    tessel_flagmerge_error_handler(&status, &fnames);
    tessel_flagmerge_exit(&lists, &constants, &status, &wcs);

    std::printf("exit code %d\n", status.I_status);
    return status.I_status;
}
