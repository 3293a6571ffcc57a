// Arbitrary header text and key through the keyword layer and the pointing
// rewrites. Input: one byte giving the key length (0-11), the key, then the text.
// Every buffer is sized exactly on the heap, so any write past it is reported.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pointing.h"

namespace {

std::vector<char> copy_of(const std::string &text)
{
    return std::vector<char>(text.c_str(), text.c_str() + text.size() + 1);
}

void same_length(const std::vector<char> &h, std::size_t len)
{
    if (std::strlen(h.data()) != len) std::abort();
}

}  // namespace

// The messages are not under test; keep the fuzzer's output readable.
static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)quiet;
    if (size == 0) return 0;
    std::size_t keylen = data[0] % 12;
    if (keylen > size - 1) keylen = size - 1;
    std::string key(reinterpret_cast<const char *>(data + 1), keylen);
    key = key.c_str();  // a terminated text stops at its first NUL
    std::string text(reinterpret_cast<const char *>(data + 1 + keylen), size - 1 - keylen);
    text = text.c_str();
    const std::size_t len = text.size();

    std::vector<char> value(80);
    double d = 0;
    int i = 0;
    (void)parse_str(text.c_str(), value.data(), key.c_str());
    (void)parse_double(text.c_str(), &d, key.c_str());
    (void)parse_int(text.c_str(), &i, key.c_str());

    auto h = copy_of(text);
    (void)replace_keyword(h.data(), d, key.c_str());
    same_length(h, len);
    (void)replace_keyword_i(h.data(), i, key.c_str());
    same_length(h, len);
    (void)replace_keyword_c(h.data(), text.c_str() + len / 2, key.c_str());
    same_length(h, len);

    h = copy_of(text);
    (void)redefine_pointing(h.data(), 1);
    same_length(h, len);
    h = copy_of(text);
    (void)moving_object_pointing_replacement(h.data(), d, static_cast<double>(i), 1);
    same_length(h, len);

    // The rewrites with the fuzzed key as one of their keyword names.
    const char *saved_crval1 = CRVAL1, *saved_cd22 = CD22;
    CRVAL1 = key.c_str();
    CD22 = key.c_str();
    h = copy_of(text);
    (void)redefine_pointing(h.data(), 0);
    same_length(h, len);
    CRVAL1 = saved_crval1;
    CD22 = saved_cd22;
    return 0;
}
