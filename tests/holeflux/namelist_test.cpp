// Reading of the namelist group hfin.
#include <gtest/gtest.h>

#include "holeflux.h"

using namespace holeflux;

// Item arrays count from 1 and have seven entries. In fscale, 2*0.5 fills entries 1 and 2, the
// empty value skips entry 3, and 3 lands in entry 4. Names match in either case, text after ! is
// ignored, and reading stops at &end, so the 99 in the second group has no effect.
TEST(Namelist, Items)
{
    hfin nl;
    const std::string text = "some text before\n"
                             "&HFIN  ! comment with = and / in it\n"
                             "  Aprad = 1.5, 2.5  annbuff(3) = 0.0, fscale = 2*0.5, , 3,\n"
                             "  annradout = 7*9 median = .false. CALIBR8 = T calfnam = 'cal ''a''.tbl'\n"
                             "  byteswap = true, fluxnull = -1e10 sigmanull = -5\n"
                             "&end\n"
                             "&hfin aprad = 99 /\n";
    ASSERT_EQ(readhfin(text, nl), NmlStatus::ok);
    EXPECT_FLOAT_EQ(nl.aprad[1], 1.5f);
    EXPECT_FLOAT_EQ(nl.aprad[2], 2.5f);
    EXPECT_FLOAT_EQ(nl.aprad[3], 6.72f);  // not given: default kept
    EXPECT_FLOAT_EQ(nl.annbuff[3], 0.0f);
    EXPECT_FLOAT_EQ(nl.annbuff[1], -9.9f);
    EXPECT_FLOAT_EQ(nl.fscale[1], 0.5f);
    EXPECT_FLOAT_EQ(nl.fscale[2], 0.5f);
    EXPECT_FLOAT_EQ(nl.fscale[3], 1.0f);  // empty value: unchanged
    EXPECT_FLOAT_EQ(nl.fscale[4], 3.0f);
    for (int b = 1; b <= 7; ++b) EXPECT_FLOAT_EQ(nl.annradout[b], 9.0f);
    EXPECT_FALSE(nl.median);
    EXPECT_TRUE(nl.calibr8);
    EXPECT_TRUE(nl.byteswap);
    EXPECT_EQ(nl.calfnam, "cal 'a'.tbl");
    EXPECT_FLOAT_EQ(nl.fluxnull, -1e10f);
    EXPECT_FLOAT_EQ(nl.sigmanull, -5.0f);
}

// A group that is not found or not closed gives eof, while bad content inside a group gives error.
// Eight values overflow the seven entries of aprad, as do subscripts 0 and 8. A logical rejects 1,
// a string needs quotes, and a single item takes one value. The last case shows that $ works in
// place of &.
TEST(Namelist, Failures)
{
    struct Case {
        const char *text;
        NmlStatus st;
    };
    const Case cases[] = {
        {"no group here\n", NmlStatus::eof},
        {"&hfinx aprad = 1 /\n", NmlStatus::eof},
        {"&hfin aprad = 1\n", NmlStatus::eof},
        {"&hfin unknown = 1 /\n", NmlStatus::error},
        {"&hfin aprad = x /\n", NmlStatus::error},
        {"&hfin aprad = 1 2 3 4 5 6 7 8 /\n", NmlStatus::error},
        {"&hfin aprad(8) = 1 /\n", NmlStatus::error},
        {"&hfin aprad(0) = 1 /\n", NmlStatus::error},
        {"&hfin median = 1 /\n", NmlStatus::error},
        {"&hfin calfnam = cal.tbl /\n", NmlStatus::error},
        {"&hfin fluxnull = 1 2 /\n", NmlStatus::error},
        {"&hfin = 1 /\n", NmlStatus::error},
        {"$hfin aprad(7) = 3 $end\n", NmlStatus::ok},
    };
    for (const Case &c : cases) {
        // A fresh record for each case keeps values read by one text from reaching the next.
        hfin nl;
        EXPECT_EQ(readhfin(c.text, nl), c.st) << c.text;
    }
}
