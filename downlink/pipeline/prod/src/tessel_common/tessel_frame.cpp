/*
 * Prints the start banner, frees what a run left allocated and settles its exit status. The
 * release functions clear the pointers they free, so a second call finds null and returns.
 */
#include "tessel_frame.h"

#include <ctime>

void tessel_print_banner(const char *name, double version)
{
    std::printf("Pipeline Module %s Version %2.1f\n", name, version);
    // Local time in its 24-character text form, "Www Mmm dd hh:mm:ss yyyy".
    std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    std::printf("Processing time %s\n\n", text);
}

void tessel_release_list(char **&list, int n)
{
    if (!list) return;
    for (int k = 0; k < n; ++k) tessel_release(list[k]);
    tessel_release(list);
}

void tessel_release_wcs(WorldCoor **wcs)
{
    if (!*wcs) return;
    wcsfree(*wcs);
    *wcs = nullptr;
}

void tessel_exit_finish(const char *module, int *status_word, int verbose)
{
    // Replaces the code of the failed step, so a caller that needs that code must read it earlier.
    if (*status_word != 0) *status_word = 64;
    if (verbose) std::printf("%s_exit: Memory Deallocated.\n", module);
}
