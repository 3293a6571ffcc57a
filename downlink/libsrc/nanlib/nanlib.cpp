/*
 * Copies a value's bits into an unsigned integer of the same width and masks the exponent and
 * mantissa bits; the sign is masked out, so -inf is treated like +inf.
 */
#include "nanlib.h"

#include <cstring>

namespace {

std::uint32_t bits_of(float f)
{
    std::uint32_t b;
    // memcpy reads the bytes without breaking the aliasing rules, as a pointer cast would.
    std::memcpy(&b, &f, sizeof b);
    return b;
}

std::uint64_t bits_of(double d)
{
    std::uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

}  // namespace

int iznanf(float f)
{
    std::uint32_t b = bits_of(f);
    return (b & const_exp_float) == const_exp_float && (b & const_mant_float) != 0;
}

int iznand(double f)
{
    std::uint64_t b = bits_of(f);
    return (b & const_exp_double) == const_exp_double && (b & const_mant_double) != 0;
}

int izinff(float f)
{
    std::uint32_t b = bits_of(f);
    return (b & const_exp_float) == const_exp_float && (b & const_mant_float) == 0;
}

int izinfd(double f)
{
    std::uint64_t b = bits_of(f);
    return (b & const_exp_double) == const_exp_double && (b & const_mant_double) == 0;
}

int iznanorinff(float f)
{
    return (bits_of(f) & const_exp_float) == const_exp_float;
}

int iznanorinfd(double d)
{
    return (bits_of(d) & const_exp_double) == const_exp_double;
}
