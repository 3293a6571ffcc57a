/*
 * Checks undistort and distort against sums small enough to do by hand. Each record starts zeroed,
 * gets a reference pixel and a few coefficients, and is evaluated at one position. The forward
 * polynomials A and B must act in undistort alone and the reverse ones AP and BP in distort alone,
 * so each side is also tried with the other's coefficients set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "distort.h"

namespace {

DistCoeff zero_coeff()
{
    // With order 0 and A[0][0] = 0 the correction is 0, so a case sets just the fields it is
    // about.
    DistCoeff c;
    std::memset(&c, 0, sizeof c);
    return c;
}

// Corrections worked out by hand about crpix (10, 20) at position (12, 18): U = 2, V = -2.
TEST(SipPolynomials, KnownValues)
{
    // fill changes a zeroed record whose crpix is already set; x and y are the expected results,
    // not the input.
    struct Case {
        const char *name;
        void (*fill)(DistCoeff &);
        double x, y;  // undistort(12, 18)
    };
    const Case cases[] = {
        {"all zero gives the input", [](DistCoeff &c) { c.A_ORDER = c.B_ORDER = 3; }, 12, 18},
        {"A[0][0] = 1 moves x by 1",
         [](DistCoeff &c) {
             c.A_ORDER = 0;
             c.A[0][0] = 1;
         },
         13, 18},
        // 1 + 2U + 3V + 0.5U^2 + 0.25UV - 0.125V^2 = 1 + 4 - 6 + 2 - 1 - 0.5 = -0.5
        {"full second order",
         [](DistCoeff &c) {
             // x becomes 12 - 0.5 = 11.5, and y becomes 18 + V = 16.
             c.A_ORDER = 2;
             c.A[0][0] = 1;
             c.A[1][0] = 2;
             c.A[0][1] = 3;
             c.A[2][0] = 0.5;
             c.A[1][1] = 0.25;
             c.A[0][2] = -0.125;
             c.B_ORDER = 1;
             c.B[0][1] = 1;  // y + V
         },
         11.5, 16},
        // U^3 + 2V^3 + 0.5U^2V - UV^2 = 8 - 16 - 4 - 8 = -20
        {"third order cross terms",
         [](DistCoeff &c) {
             // The sum goes to y: 18 - 20 = -2. A stays at order 0 with a zero term, so x keeps
             // 12.
             c.B_ORDER = 3;
             c.B[3][0] = 1;
             c.B[0][3] = 2;
             c.B[2][1] = 0.5;
             c.B[1][2] = -1;
         },
         12, -2},
        {"terms above the order are ignored",
         [](DistCoeff &c) {
             c.A_ORDER = 1;
             c.A[1][0] = 1;    // + U = 2
             c.A[1][1] = 100;  // p + q = 2 > 1
             c.A[2][0] = 100;
         },
         14, 18},
        {"negative order: no terms",
         [](DistCoeff &c) {
             c.A_ORDER = -1;
             c.B_ORDER = -3;
             c.A[0][0] = 5;
             c.B[0][0] = 5;
         },
         12, 18},
        // 2^9 = 512; A[5][5] has p + q = 10 and lies beyond what the arrays hold.
        {"order above 9 is evaluated as 9",
         [](DistCoeff &c) {
             // Evaluated as order 9, the A[9][0] term gives 12 + 512 = 524.
             c.A_ORDER = 12;
             c.A[9][0] = 1;
             c.A[5][5] = 1000;
         },
         524, 18},
        {"reverse polynomials are not used", [](DistCoeff &c) {
             c.AP_ORDER = c.BP_ORDER = 0;
             c.AP[0][0] = c.BP[0][0] = 7;
         },
         12, 18},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.name);
        DistCoeff c = zero_coeff();
        c.crpix1 = 10;
        c.crpix2 = 20;
        t.fill(c);
        double x = 0, y = 0;
        undistort(12, 18, c, &x, &y);
        EXPECT_DOUBLE_EQ(x, t.x);
        EXPECT_DOUBLE_EQ(y, t.y);
    }
}

TEST(SipPolynomials, DistortUsesReversePolynomials)
{
    DistCoeff c = zero_coeff();
    c.crpix1 = 10;
    c.crpix2 = 20;
    double u = 0, v = 0;
    // Zero reverse polynomials must return the input exactly, hence EXPECT_EQ.
    distort(12.5, 18.25, c, &u, &v);
    EXPECT_EQ(u, 12.5);
    EXPECT_EQ(v, 18.25);

    c.A_ORDER = c.B_ORDER = 1;
    // If used, these would move u by 50 * 2 = 100 and v by 50 * -2 = -100.
    c.A[1][0] = c.B[0][1] = 50;  // must not be used
    c.AP_ORDER = 2;
    c.AP[2][0] = 1;  // U^2 = 4
    c.BP_ORDER = 2;
    c.BP[1][1] = 1;   // UV = -4
    c.BP[0][0] = -1;  // -1
    // u = 12 + 4 = 16 and v = 18 - 4 - 1 = 13.
    distort(12, 18, c, &u, &v);
    EXPECT_DOUBLE_EQ(u, 16);
    EXPECT_DOUBLE_EQ(v, 13);
}

// The two-plane transforms call these per position; the record must go by reference.
static_assert(std::is_same_v<decltype(&undistort), void (*)(double, double, const DistCoeff &, double *, double *)>);
static_assert(std::is_same_v<decltype(&distort), void (*)(double, double, const DistCoeff &, double *, double *)>);

}  // namespace
