// Arbitrary header text through the SIP coefficient readers, then the polynomials
// on what they stored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "distort.h"

// The messages are not under test; keep the fuzzer's output readable.
static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)quiet;
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<char> h(text.c_str(), text.c_str() + std::strlen(text.c_str()) + 1);
    for (auto reader : {initdata_byheader, initdata_byheader_SED}) {
        DistCoeff c;
        std::memset(&c, 0, sizeof c);
        int result = reader(h.data(), &c);
        if (result != 1 && result != 0 && result != -1) std::abort();
        // A record the readers filled never holds an order the arrays cannot.
        for (int order : {c.A_ORDER, c.B_ORDER, c.AP_ORDER, c.BP_ORDER})
            if (order > DIST_MAX_ORDER) std::abort();
        double x = 0, y = 0;
        undistort(c.crpix1 + 1.5, c.crpix2 - 2.5, c, &x, &y);
        distort(x, y, c, &x, &y);
    }
    return 0;
}
