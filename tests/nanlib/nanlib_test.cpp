/*
 * Checks the float and double classifiers for NaN and infinity against exact bit patterns. Each
 * table row is turned into a value of both widths and passed to the matching functions. Further
 * tests cover narrowing from double to float and the constants that the library publishes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "nanlib.h"

namespace {

// Copying the bytes gives the exact pattern without breaking the aliasing rules, as a pointer cast
// would.
float float_of(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double double_of(std::uint64_t bits)
{
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Expected results of {nan, inf, nan-or-inf} for one bit pattern of each width.
struct Case {
    const char *name;
    std::uint32_t fbits;
    std::uint64_t dbits;
    int nan, inf, either;
};

// An exponent of all ones marks the special values: a zero mantissa means infinity, any other
// mantissa means NaN. Thus 0x7f800000 is infinite and 0x7f800001 is a NaN. The sign bit makes no
// difference.
const Case cases[] = {
    {"plus_infinity", 0x7f800000u, 0x7ff0000000000000ull, 0, 1, 1},
    {"minus_infinity", 0xff800000u, 0xfff0000000000000ull, 0, 1, 1},
    {"quiet_nan", 0x7fc00000u, 0x7ff8000000000000ull, 1, 0, 1},
    {"signalling_nan", 0x7f800001u, 0x7ff0000000000001ull, 1, 0, 1},
    {"negative_nan", 0xffc00000u, 0xfff8000000000000ull, 1, 0, 1},
    {"nan_all_mantissa_bits", 0x7fffffffu, 0x7fffffffffffffffull, 1, 0, 1},
    {"largest_finite", 0x7f7fffffu, 0x7fefffffffffffffull, 0, 0, 0},
    {"negative_largest_finite", 0xff7fffffu, 0xffefffffffffffffull, 0, 0, 0},
    {"zero", 0x00000000u, 0x0000000000000000ull, 0, 0, 0},
    {"minus_zero", 0x80000000u, 0x8000000000000000ull, 0, 0, 0},
    {"subnormal", 0x00000001u, 0x0000000000000001ull, 0, 0, 0},
    {"one", 0x3f800000u, 0x3ff0000000000000ull, 0, 0, 0},
};

// The results are compared with exactly 0 or 1, so returning some other nonzero value for true
// would fail.
TEST(NanTests, ClassifyBitPatterns)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float f = float_of(c.fbits);
        double d = double_of(c.dbits);
        EXPECT_EQ(iznanf(f), c.nan);
        EXPECT_EQ(izinff(f), c.inf);
        EXPECT_EQ(iznanorinff(f), c.either);
        EXPECT_EQ(iznand(d), c.nan);
        EXPECT_EQ(izinfd(d), c.inf);
        EXPECT_EQ(iznanorinfd(d), c.either);
    }
}

TEST(NanTests, WidthsDoNotMix)
{
    // The 32-bit exponent mask read as the low bits of a double is a tiny finite number.
    EXPECT_EQ(iznanorinfd(double_of(0x000000007f800000ull)), 0);
    // A double NaN narrowed keeps being a NaN; a huge double narrowed becomes infinite.
    EXPECT_EQ(iznanf(static_cast<float>(double_of(0x7ff8000000000000ull))), 1);
    EXPECT_EQ(izinff(static_cast<float>(1e300)), 1);
    EXPECT_EQ(izinfd(1e300), 0);
}

// An exponent mask taken as a whole number pattern has a zero mantissa and so reads as infinity.
// The mantissa masks cover the low 23 and 52 bits.
TEST(NanTests, PublishedConstants)
{
    EXPECT_EQ(iznanf(float_of(const_nan_float)), 1);
    EXPECT_EQ(iznand(double_of(const_nan_double)), 1);
    EXPECT_EQ(izinff(float_of(const_exp_float)), 1);
    EXPECT_EQ(izinfd(double_of(const_exp_double)), 1);
    EXPECT_EQ(const_mant_float, 0x007fffffu);
    EXPECT_EQ(const_mant_double, 0x000fffffffffffffull);
}

}  // namespace
