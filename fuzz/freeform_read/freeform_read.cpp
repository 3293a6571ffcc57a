// Arbitrary bytes through the free-form read of a record of mixed items, and
// through the span reads of a data line.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolrec.h"

using namespace toolrec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    int i1 = 0, i2 = 0;
    float f = 0;
    double d = 0;
    std::string fixed, free;
    (void)ffread(text, {i1, f, Target::text(fixed, 11), d, free, i2});
    (void)ffread(text, {d});
    (void)ffread(text, {free, free, free});

    // The values read go back out as a message would show them, and a real read
    // back from its free-form text is the same value at its own precision.
    FreeForm rec;
    rec << i1 << f << fixed << d << free << i2;
    if (ffread(text, {d}) == RecStatus::ok && std::isfinite(d)) {
        double back = 0;
        if (ffread(realtext(d), {back}) != RecStatus::ok || back != d) std::abort();
    }
    if (ffread(text, {f}) == RecStatus::ok && std::isfinite(f)) {
        float back = 0;
        if (ffread(realtext(f), {back}) != RecStatus::ok || back != f) std::abort();
    }

    // Spans of the same bytes as a line, as findcol gives them.
    std::string line(text.substr(0, kLineSize));
    line.resize(kLineSize, ' ');
    Span span;
    if (locatecol(line, "srcid1", span) == ColStatus::found) {
        (void)readfield(line, span, i1);
        (void)readfield(line, span, d);
        (void)readfield(line, span, f);
    }
    int right = size > 0 ? data[0] % 64 : 0;
    (void)readfield(line, Span{1, right}, i1);
    (void)readfield(line, Span{right, 4 * right}, d);
    return 0;
}
