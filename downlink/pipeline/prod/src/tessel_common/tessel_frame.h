// Start and end of a module run: the banner, releasing what the steps left
// allocated, and the exit status.
#pragma once

#include <cstdio>  // wcs.h uses FILE
#include <cstdlib>
#include <wcstools/wcs.h>

// Prints "Pipeline Module <name> Version <version>" (name as "TESSEL_FLAGSTACK") and the
// local processing time, then a blank line.
void tessel_print_banner(const char *name, double version);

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
