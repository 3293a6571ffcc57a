// Reading the frame information file (FIF), a table of sky keywords, into a sky
// coordinate record.
#pragma once

#include <cstddef>
#include <cstdio>  // wcs.h uses FILE
#include <wcstools/wcs.h>

// Prints `message` and its line end and stores 0x040006 (missing keyword) in *status_word.
void tessel_fif_printerr(int *status_word, const char *message);

// Reads the FIF table `name` (with `verbose`, its keyword count and header lines) and
// returns the sky record built from it, owned by the caller (wcsfree). `item_max` is
// the longest value taken for a keyword the frame uses (0: whatever the table reader
// holds). On failure returns nullptr and stores 0x040011 (cannot open), 0x040006
// (required keyword missing), 0x040016 (value longer than its field) or 0x040015 (NAXIS1 or
// NAXIS2 past the int range, or the keywords give no sky coordinate record) in *status_word, after printing its line.
[[nodiscard]] WorldCoor *tessel_fif_read(const char *name, int verbose, size_t item_max, int *status_word);
