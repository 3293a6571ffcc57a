// The namelist step's frame shared by the image modules: finding the file named
// after -n, reading it whole, finding the module's group and handing each item to
// the module, which knows its own keys.
#pragma once

#include <cstddef>
#include <functional>

// How a module's namelist step reports and finds its group.
struct TesselNamelistForm {
    const char *function;    // prefix of every line printed, e.g. "tessel_flagstack_parse_namelist"
    const char *marker;      // the group marker, "&" and the group name
    size_t marker_compared;  // how many leading characters of the marker must match
};

// Applies one item (name, value, whether the value was cut by the item reader);
// returns false when the value had to be refused (after printing why).
using TesselNamelistApply = std::function<bool(const char *param, const char *value, bool value_cut)>;

// Prints "<function>: value of <what> longer than <max> characters".
void tessel_namelist_too_long(const TesselNamelistForm &form, const char *what, int max);

// Runs the namelist step over argv: stores the name after -n into `namelist_field`
// (TESSEL_NAMELIST_FIELD bytes), reads that file and hands each item of the group to `apply`.
// `verbose` is read after the items (an item may set it). Runs whatever *status_word
// holds. Stores 0x1C0013 (no arguments), 0x1C0011 (cannot open) or 0x1C0012 (nothing
// read, no group marker, a name or value refused) in *status_word. No namelist named
// is not an error.
void tessel_namelist_run(const TesselNamelistForm &form, int argc, char **argv, char *namelist_field,
                         const TesselNamelistApply &apply, const int *verbose, int *status_word);
