// Number conversions shared by the fixed-width and the free-form readers.
#pragma once

#include <string_view>

#include "toolrec.h"

namespace toolrec::detail {

// How a real text is read: fixed-width fields ignore blanks anywhere and take
// implied decimals; free-form values take the text as it stands.
struct RealRules {
    bool blanks_ignored = false;
    int implied_decimals = 0;  // used when the text has no point
    int scale = 0;             // scale factor: value * 10^-scale when no exponent
};

// Reads a 32-bit integer: optional sign and digits. fixed: blanks anywhere are
// ignored and an all-blank text reads 0, as in a fixed-width field.
RecStatus parse_int(std::string_view text, bool fixed, int &v);

// Reads a real: sign, digits with an optional point, optional exponent by E or D
// (either case) or a sign alone; d and/or f receive it (null: not wanted). An
// empty text is bad_value unless fixed (then 0).
RecStatus parse_real(std::string_view text, const RealRules &rules, bool fixed, double *d, float *f);

}  // namespace toolrec::detail
