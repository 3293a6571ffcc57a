// Arbitrary format text and record through the fixed-width input and output
// interpreter: the first line of the input is the format text, the rest the record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolrec.h"

using namespace toolrec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view all(reinterpret_cast<const char *>(data), size);
    std::size_t nl = all.find('\n');
    std::string_view fmt = all.substr(0, nl);
    std::string_view record = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);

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
