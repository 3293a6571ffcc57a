// Arbitrary format text and record through the fixed-width input and output
// interpreter: the first line of the input is the format text, the rest the record.
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolrec.h"

using namespace toolrec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view all(reinterpret_cast<const char *>(data), size);
    std::size_t nl = all.find('\n');
    std::string_view fmt = all.substr(0, nl);
    std::string_view record = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);

    // A real laid out in Fw.d or 1pEw.d and read back with the same text is the
    // value rounded to the field's decimals, unless the field shows asterisks.
    double v = 0;
    if (size >= 2 && ffread(record, {v}) == RecStatus::ok && std::isfinite(v)) {
        int w = 1 + data[0] % 40, d = data[1] % w;
        std::string text = "(F" + std::to_string(w) + "." + std::to_string(d) + ")";
        std::string etext = "(1pE" + std::to_string(w) + "." + std::to_string(d) + ")";
        for (int sci = 0; sci < 2; ++sci) {
            FieldFormat g(sci ? etext : text);
            std::string out;
            if (fmtwrite(out, g, {v}) != RecStatus::ok || out.size() != static_cast<std::size_t>(w) + 1) std::abort();
            if (out.find('*') != std::string::npos) continue;
            double back = 0;
            if (fmtread(g, out, {back}) != RecStatus::ok) std::abort();
            double tol = sci ? std::fabs(v) * 0.51 * std::pow(10.0, -d) : 0.51 * std::pow(10.0, -d);
            if (std::fabs(back - v) > tol + std::fabs(v) * 1e-15) std::abort();
        }
    }

    FieldFormat f;
    if (f.parse(fmt) != RecStatus::ok) return 0;

    int i1 = 0, i2 = 0;
    float r4 = 0;
    double r8 = 0;
    std::string t1, t2;
    (void)fmtread(f, record, {i1, r4, r8, Target::text(t1, 8), i2, t2});
    (void)fmtread(f, record, {r8, r8, r8});
    (void)fmtread(f, record, {Target::text(t1, 3), t2});

    std::string out;
    (void)fmtwrite(out, f, {i1, r4, r8, t1, i2, t2});
    out.clear();
    (void)fmtwrite(out, f, {r8, r8, r8, -r8, 1e300, -1.5e-200});
    out.clear();
    (void)fmtwrite(out, f, {i1, -2147483647 - 1, 0, i2});
    out.clear();
    (void)fmtwrite(out, f, {"text", t1, t2});

    std::string line(record.substr(0, 200));
    line.resize(200, ' ');
    (void)writefield(line, Span{1, 11}, f, Field(r8));
    (void)writefield(line, Span{3, 9}, f, Field(i1));
    return 0;
}
