// Any text through the hfin namelist reader: it must end with ok, error or eof.
#include <cstddef>
#include <cstdint>
#include <string>

#include "holeflux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    holeflux::hfin nl;
    holeflux::NmlStatus st = holeflux::readhfin(text, nl);
    if (st != holeflux::NmlStatus::ok && st != holeflux::NmlStatus::error && st != holeflux::NmlStatus::eof)
        __builtin_trap();
    return 0;
}
