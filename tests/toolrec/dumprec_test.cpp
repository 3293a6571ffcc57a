// The dump-record reader against the general fixed-width reader it stands in for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mergedrec.h"
#include "toolrec.h"

using namespace toolrec;

namespace {

// A dump record from its seven field texts (8, 8, 8, 8, 7, 8, 8 characters),
// with the skipped columns filled by `skip`.
std::string record(const char *seed, const char *unused, const char *x, const char *y, const char *band,
                   const char *cand, const char *chi, char skip = ' ')
{
    // The pieces add up to 32 + 11 + 7 + 8 + 19 + 8 = 85 characters, with the last field at
    // positions 78 to 85. The field texts must have their exact widths, or every later field
    // shifts.
    return std::string(seed) + unused + x + y + std::string(11, skip) + band + cand + std::string(19, skip) + chi;
}

// Compares the stored bits because == treats 0.0 and -0.0 as equal, and the negative zero case has
// to tell them apart.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(DumpRecord, ReadsAsTheGeneralReader)
{
    // The second field is read as an integer even though its value is used nowhere, so letters
    // there make the whole record bad. Only the 11X and 19X columns may hold anything.
    const FieldFormat general("(I8,I8,F8.2,F8.2,11X,I7,I8,19X,F8.1)");
    struct Case {
        const char *name;
        std::string line;
    };
    const std::string plain = record("   68146", "       0", "  533.60", "  982.99", "      3", "   68146", "     5.6");
    // No expected values are listed, since the general reader supplies them. The cut lines work as
    // if padded with blanks: 83 characters leave "     5" of the last field, which reads as 0.5
    // through its implied decimal. Cut at 80, only blanks of that field remain and it reads as 0.
    const Case cases[] = {
        {"plain", plain},
        {"skipped columns hold anything", record("     101", "xxxxxxxx", "  123456", "   -4567", "      3", "    2002", "     123", 'x')},
        {"implied decimals", record("       1", "       0", "   53360", "      -5", "      2", "       7", "      56")},
        {"blanks among the digits", record("  6 8146", "       0", " 5 33.6 ", "  98 2.9", "   3   ", "   68146", "  5 . 6 ")},
        {"leading zeros", record("00000012", "       0", "000000.5", "  0.0001", "0000003", "   00007", "000000.1")},
        {"signs", record("  +68146", "      -4", " -533.60", "   +0.01", "     +3", "  -68146", "    -5.6")},
        {"sign then blanks", record("-   6814", "       0", "-  53.60", "+  98.99", "      3", "       7", "-    5.6")},
        {"negative zero", record("       1", "       0", "   -0.00", "      -0", "      3", "       7", "    -0.0")},
        {"exponents", record("       1", "       0", " 5.336E2", "  1.5d-1", "      3", "       7", "  1.5+2 ")},
        {"most digits a float holds exactly", record("99999999", "       0", "16777216", "167772.1", "      3", "       7", "1677721.")},
        {"more digits than that", record("       1", "       0", "16777217", "99999999", "      3", "       7", "12345678")},
        {"tiny and huge values", record("       1", "       0", ".0000001", "1.0E+30 ", "      3", "       7", "1.0E-30 ")},
        {"all blank fields", record("       1", "        ", "        ", "        ", "       ", "       7", "        ")},
        {"blank line", ""},
        {"short line", plain.substr(0, 80)},
        {"line cut inside the chi-square", plain.substr(0, 83)},
        {"line longer than the record", plain + "   trailing text"},
        {"tab in a field", record("   68146", "       0", "\t 533.60", "  982.99", "      3", "   68146", "     5.6")},
        {"letter in an integer", record("   6814x", "       0", "  533.60", "  982.99", "      3", "   68146", "     5.6")},
        {"letter in the band", record("   68146", "       0", "  533.60", "  982.99", "      a", "   68146", "     5.6")},
        {"two points", record("   68146", "       0", " 53.3.60", "  982.99", "      3", "   68146", "     5.6")},
        {"point in an integer", record("   68146", "       0", "  533.60", "  982.99", "    3.0", "   68146", "     5.6")},
        {"sign alone", record("   68146", "       0", "  533.60", "       -", "      3", "   68146", "     5.6")},
        {"bad chi-square", record("   68146", "       0", "  533.60", "  982.99", "      3", "   68146", "    5.6x")},
    };
    for (const Case &c : cases) {
        mrec::DumpRecord got;
        bool ok = mrec::readdump(c.line, got);
        int seed = 0, unused = 0, band = 0, cand = 0;
        float x = 0, y = 0, chi = 0;
        bool want_ok = fmtread(general, c.line, {seed, unused, x, y, band, cand, chi}) == RecStatus::ok;
        // Both readers must agree on refusing a record as well as on accepting it.
        ASSERT_EQ(ok, want_ok) << c.name;
        // After a refusal the contents of the results aren't compared, so callers shouldn't rely
        // on them.
        if (!ok) continue;
        EXPECT_EQ(got.seed, seed) << c.name;
        EXPECT_TRUE(same_bits(got.x, x)) << c.name << ": " << got.x << " " << x;
        EXPECT_TRUE(same_bits(got.y, y)) << c.name << ": " << got.y << " " << y;
        EXPECT_EQ(got.band, band) << c.name;
        EXPECT_EQ(got.cand, cand) << c.name;
        EXPECT_TRUE(same_bits(got.chisq, chi)) << c.name << ": " << got.chisq << " " << chi;
    }
}

// The expected numbers are written out here, so a mistake shared by both readers would still show.
TEST(DumpRecord, KnownValues)
{
    mrec::DumpRecord r;
    ASSERT_TRUE(mrec::readdump(
        record("   68146", "       0", "  533.60", "   -4567", "      3", "   68147", "      56"), r));
    EXPECT_EQ(r.seed, 68146);
    EXPECT_EQ(r.x, 533.6f);
    // No point is given, so the last two digits are decimals: -4567 becomes -45.67. In the same
    // way 56 with one implied decimal becomes 5.6.
    EXPECT_EQ(r.y, -45.67f);
    EXPECT_EQ(r.band, 3);
    EXPECT_EQ(r.cand, 68147);
    EXPECT_EQ(r.chisq, 5.6f);
    // A blank line reads as zeros (band 0, which the caller refuses).
    ASSERT_TRUE(mrec::readdump("", r));
    // The record still held 68146 from the first call, so the zeros must have been stored by the
    // second.
    EXPECT_EQ(r.seed, 0);
    EXPECT_EQ(r.band, 0);
    EXPECT_EQ(r.chisq, 0.0f);
    // The bad characters are in the field whose value is dropped, and the record is refused all
    // the same.
    EXPECT_FALSE(mrec::readdump(record("   68146", "      1e", "  533.60", "  982.99", "      3", "   68146", "     5.6"), r));
}

}  // namespace
