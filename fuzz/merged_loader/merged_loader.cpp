// Arbitrary bytes as a merged-source file: header scan, then the loader and a few
// lookups on whatever it loaded.
#include <cstdint>
#include <cstdio>
#include <string>

#include "loadids.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    std::FILE *f = fmemopen(text.empty() ? nullptr : &text[0], text.size(), "rb");
    if (!f) return 0;
    merged::LineFile in;
    in.attach(f);
    merged::ScanTexts texts = {"eof", "nbands", "count", "no count", "no nbands", "negative count"};
    merged::ScanHooks hooks;
    merged::IdTable t;
    std::string line;
    if (merged::scanhdr(in, texts, hooks, t.NB, t.NSrc, line).ok && merged::loadids(t, in, line).ok) {
        merged::Finder finder(t);
        for (int p = 1; p <= t.NSrc && p <= 50; ++p)
            for (int b = 1; b <= t.NB; ++b) (void)finder.findet(t.id(b, p), p, b);
        merged::IdNumFinder ids(t);
        if (t.NSrc > 0) (void)ids.findid(t.IDNum[0]);
    }
    in.close();
    std::fclose(f);
    return 0;
}
