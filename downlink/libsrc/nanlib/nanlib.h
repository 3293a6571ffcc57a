// NaN and infinity tests on the stored bit pattern of IEEE 754 values, with no
// floating-point comparison (so they hold under -ffast-math and for signalling NaNs).
#pragma once

#include <cstdint>

// Bit masks of the two widths; the sign bit is never part of a test.
constexpr std::uint32_t const_exp_float = 0x7f800000u;   // exponent bits, 32-bit
constexpr std::uint32_t const_mant_float = 0x007fffffu;  // mantissa bits, 32-bit
constexpr std::uint32_t const_nan_float = 0x7fc00000u;   // a quiet NaN, 32-bit (for callers)
constexpr std::uint64_t const_exp_double = 0x7ff0000000000000ull;   // exponent bits, 64-bit
constexpr std::uint64_t const_mant_double = 0x000fffffffffffffull;  // mantissa bits, 64-bit
constexpr std::uint64_t const_nan_double = 0x7ff8000000000000ull;   // a quiet NaN, 64-bit (for callers)

// Each test is given the value and returns 1 or 0; no state, no side effects.
// iznanf / iznand: 1 when the exponent is full and the mantissa is not zero (any NaN).
[[nodiscard]] int iznanf(float f);
[[nodiscard]] int iznand(double f);
// izinff / izinfd: 1 when the exponent is full and the mantissa is zero (+inf or -inf).
[[nodiscard]] int izinff(float f);
[[nodiscard]] int izinfd(double f);
// iznanorinff / iznanorinfd: 1 when the exponent is full (NaN or infinity).
[[nodiscard]] int iznanorinff(float f);
[[nodiscard]] int iznanorinfd(double d);
