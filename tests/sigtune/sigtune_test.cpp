// End-to-end tests of sigtune: the real program on small point-source files.
#include <gtest/gtest.h>

#include "pstest.h"
#include "testsupport.h"

using tessel_test::read_file;
using tessel_test::ScratchDir;
using tessel_test::write_file;

namespace {

// The tests compare console text for exact equality, so each blank counts, including the one at
// the end of the "must be: " line. Two argument cases expect this text alone; the others that use
// it expect it after an error message and an empty line.
const char kUsage[] =
    " SigTune: Modify Variances of Point-Source Positions; vsn 1.6  A60921\n"
    "\n"
    " usage:  sigtune <flags> <specifications>\n"
    "\n"
    " where <flags> <specifications> must be: \n"
    "\n"
    "     -i  infilnam   (name of input point-source file)\n"
    "     -o  outfilnam  (name of output point-source file)\n"
    "     -xs Xscale     (scale factor for X variance)\n"
    "     -ys Yscale     (scale factor for Y variance)\n"
    "     -xb Xbias      (bias for X variance)\n"
    "     -yb Ybias      (bias for Y variance)\n"
    "\n"
    " All six specifications are required; the bias values\n"
    " will be added after the scale factors are applied.\n";

// Expected console text up to the first line that depends on the arguments. Tests whose scales or
// biases matter add the "Using ..." lines themselves; those running with scales 1 and biases 0
// take pstest::plain_begun instead.
const std::string kBegun = pstest::begun("sigtune");
// Expected only after runs that end with status 0. The error cases leave it out, so an error run
// that still printed its closing text would fail the comparison.
const std::string kEnded = pstest::ended("sigtune");

// The count matches the six rows of the first test. A test with fewer rows can share this header
// because a count above the rows present lets the copy run to the end of the file. The generated
// lines are expected between this part and kColumns, which is why the two are separate strings.
const char kHeader[] =
    "\\ point sources of band 2\n"
    "\\int Total_PS_Number = 6\n";
// The extra flux column lies behind the three rewritten ones. It shows that the text after the
// Delta_XY span is copied and keeps its character position although the numbers before it change
// their layout.
const char kColumns[] =
    "|  Global_X |  Global_Y | Delta_X | Delta_Y | Delta_XY | flux |\n"
    "|    double |    double |  double |  double |   double | real |\n";

// The arguments name files by bare names such as in.tbl, while the tests create and read them
// through dir.file(), so the program has to run with the scratch folder as its working folder.
pstest::Result sigtune(const ScratchDir &dir, const std::vector<std::string> &args)
{
    return pstest::run("sigtune", args, dir.path());
}

// Parameters go scales first, then biases: X scale, Y scale, X bias, Y bias. All four are strings,
// so swapped arguments would compile. The flag order also fixes the order of the "Using ..." lines
// that the tests expect.
std::vector<std::string> tune_args(const std::string &xs, const std::string &ys, const std::string &xb,
                                   const std::string &yb)
{
    return {"-i", "in.tbl", "-o", "out.tbl", "-xs", xs, "-ys", ys, "-xb", xb, "-yb", yb};
}

// Scaling, the variance floor (an equal variance is kept), the correlation held
// at 0.9 for a zero Delta_X, a zero and a negative-zero Delta_XY, a value too wide
// for its field, and a line that ends inside the Delta_XY span.
TEST(Sigtune, RescalesClipsAndHoldsEveryDataLine)
{
    ScratchDir dir;
    // Row 1 is the ordinary case. Row 2 has a zero Delta_X, which makes the correlation infinite.
    // Row 3 has an X variance exactly at the floor of 0.003 squared. Row 4 has a negative zero,
    // row 5 a Delta_X too wide once six decimals are added, and row 6 stops before its last column
    // does.
    write_file(dir.file("in.tbl"), std::string(kHeader) + kColumns +
                                       "     10.000      20.000     0.100     0.200     0.050   1.5\n"
                                       "     11.000      21.000     0.000     0.200     0.010   1.5\n"
                                       "     12.000      22.000     0.003     0.003     0.000   1.5\n"
                                       "     13.000      23.000     0.100     0.200    -0.000   1.5\n"
                                       "     14.000      24.000  5000.0       0.200     0.010   1.5\n"
                                       "     15.000      25.000     0.100     0.200  0.05\n");
    // The new variance is scale * sigma^2 + bias. For Delta_Y 0.2 that is 4 * 0.04 - 0.01 = 0.15,
    // whose root is 0.387298. For Delta_Y 0.003 it is 0.000036 - 0.01, below zero, so the floor
    // applies before any root is taken.
    auto r = sigtune(dir, tune_args("1", "4", "0", "-0.01"));
    // The 10 lines are two header lines, two column lines and six rows. X is counted once, for row
    // 2; row 3 sits on the X floor and is not counted. Y is counted for row 3 and XY for the
    // infinite correlation of row 2.
    EXPECT_EQ(r.out, kBegun +
                         " Using X scale =  1.\n"
                         " Using Y scale =  4.\n"
                         " Using X bias =  0.\n"
                         " Using Y bias =  -0.01\n"
                         " No. of lines read and written:  10\n"
                         " WARNING: some uncertainties had to be clipped at  0.003\n"
                         "          or correlation coefficients held to  0.9\n"
                         "          No. for X:   1\n"
                         "          No. for Y:   1\n"
                         "          No. for XY:  1\n" +
                         kEnded);
    EXPECT_EQ(r.status, 0);
    // Row 1 has rho = 0.05^2 / (0.1 * 0.2) = 0.125 from the old sigmas, and the new ones give
    // sqrt(0.125 * 0.1 * 0.387298) = 0.06958. Row 2 uses the held value: sqrt(0.9 * 0.003 *
    // 0.387298) = 0.03234. In row 5, 5000.000000 needs 11 characters where 9 fit, so asterisks
    // fill the field, yet Delta_XY is still worked out from the real number.
    EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
              std::string(kHeader) + pstest::generated("sigtune") + kColumns +
                  "     10.000      20.000   0.100000  0.387298    0.06958 1.5\n"
                  "     11.000      21.000   0.003000  0.387298    0.03234 1.5\n"
                  "     12.000      22.000   0.003000  0.003000    0.00000 1.5\n"
                  "     13.000      23.000   0.100000  0.387298    0.00000 1.5\n"
                  "     14.000      24.000  *********  0.387298    0.01392 1.5\n"
                  "     15.000      25.000   0.100000  0.387298    0.06958\n");
}

// With no value clipped or held, the whole warning block is absent, not printed with zero counts.
// The negative Delta_XY also shows that its sign survives the squaring and the root.
TEST(Sigtune, NoWarningLinesWithoutClipping)
{
    ScratchDir dir;
    write_file(dir.file("in.tbl"), std::string(kHeader) + kColumns +
                                       "     10.000      20.000     0.100     0.200    -0.050   1.5\n");
    auto r = sigtune(dir, tune_args("1", "1", "0", "0"));
    EXPECT_EQ(r.out, pstest::plain_begun("sigtune") + " No. of lines read and written:  5\n" + kEnded);
    EXPECT_EQ(r.status, 0);
    // rho = -0.0025 / 0.02; Delta_XY' = -sqrt(0.125 * 0.1 * 0.2)
    EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
              std::string(kHeader) + pstest::generated("sigtune") + kColumns +
                  "     10.000      20.000   0.100000  0.200000   -0.05000 1.5\n");
}

// The first occurrence of a name wins: with Delta_XY first, Delta_X is found
// inside it, so that span gives both sx and sxy and the Delta_X column is copied.
TEST(Sigtune, DeltaXFoundInsideAnEarlierDeltaXY)
{
    ScratchDir dir;
    // The 0.500 under Delta_X tells the two readings apart. Had it been used as sx, rho would be
    // 0.01 / 0.05 = 0.2 and Delta_XY would come back as 0.1, not 0.09487.
    write_file(dir.file("in.tbl"),
               "\\int Total_PS_Number = 1\n"
               "| Delta_XY | Delta_Y | Delta_X |\n"
               "     0.100     0.100     0.500\n");
    auto r = sigtune(dir, tune_args("1", "1", "0", "0"));
    EXPECT_EQ(r.status, 0);
    // rho = 0.01 / 0.01 = 1 is held at 0.9; Delta_XY' = sqrt(0.9 * 0.1 * 0.1)
    EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
              "\\int Total_PS_Number = 1\n" + pstest::generated("sigtune") +
                  "| Delta_XY | Delta_Y | Delta_X |\n"
                  "    0.09487  0.100000    0.500\n");
}

// The widest field that can be rewritten: 99 characters after the bar position.
TEST(Sigtune, RewritesAColumnOf99Characters)
{
    ScratchDir dir;
    // Nine characters of " Delta_XY" and 90 blanks make the 99 between the bars. One more blank is
    // the delta_xy_width_100 case of ColumnNotFound, which is refused.
    const std::string columns = "| Delta_X | Delta_Y | Delta_XY" + std::string(90, ' ') + "|\n";
    write_file(dir.file("in.tbl"), "\\int Total_PS_Number = 1\n" + columns + "     0.100     0.100     0.050\n");
    auto r = sigtune(dir, tune_args("1", "1", "0", "0"));
    EXPECT_EQ(r.status, 0);
    // The value is set flush right in the wide field: 93 blanks and the 7 characters of 0.05000
    // reach up to the closing bar.
    EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
              "\\int Total_PS_Number = 1\n" + pstest::generated("sigtune") + columns +
                  "  0.100000  0.100000" + std::string(93, ' ') + "0.05000\n");
}

struct HoldCase {
    const char *name;
    std::string line;      // Delta_X, Delta_Y, Delta_XY under their columns
    std::string expected;  // the rewritten line
    // Expected clip counts for X and for the correlation. No Y count is needed because each case
    // has Delta_Y 1.000, far above the floor.
    int nminx, nbadxy;
};

// The correlation coefficient is held only when its magnitude is above 0.9, at
// +-0.9 with the sign of Delta_XY.
TEST(Sigtune, CorrelationHeldBeyondRhomax)
{
    // The signed coefficient is Delta_XY * |Delta_XY| / (Delta_X * Delta_Y). For 0.950 it is
    // 0.9025, so it is held and sqrt(0.9) = 0.94868 is written. For a zero Delta_X it is minus
    // infinity, held at -0.9; with Delta_X raised to 0.003 the result is -sqrt(0.9 * 0.003) =
    // -0.05196, and both counts rise.
    const HoldCase cases[] = {
        // 3 |3| / (10 1) is 0.9 exactly: kept and not counted.
        {"equal_to_rhomax", "     10.000    1.000     3.000", "  10.000000 1.000000   3.00000", 0, 0},
        {"just_above_rhomax", "      1.000    1.000     0.950", "   1.000000 1.000000   0.94868", 0, 1},
        {"negative_beyond", "      1.000    1.000    -1.000", "   1.000000 1.000000  -0.94868", 0, 1},
        {"negative_infinite", "      0.000    1.000    -0.500", "   0.003000 1.000000  -0.05196", 1, 1},
        {"negative_within", "      1.000    1.000    -0.500", "   1.000000 1.000000  -0.50000", 0, 0},
    };
    // The columns have unequal widths, and Delta_X has room for 10.000000, which would not fit the
    // narrower fields of the other tests' Delta_X.
    const std::string columns = "|Delta_X   |Delta_Y |Delta_XY |\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("in.tbl"), "\\int Total_PS_Number = 1\n" + columns + c.line + "\n");
        auto r = sigtune(dir, tune_args("1", "1", "0", "0"));
        std::string summary = " No. of lines read and written:  3\n";
        // One nonzero count is enough to bring the whole block, in which the zero counts are
        // printed too.
        if (c.nminx + c.nbadxy > 0)
            summary += " WARNING: some uncertainties had to be clipped at  0.003\n"
                       "          or correlation coefficients held to  0.9\n"
                       "          No. for X:   " +
                       std::to_string(c.nminx) +
                       "\n"
                       "          No. for Y:   0\n"
                       "          No. for XY:  " +
                       std::to_string(c.nbadxy) + "\n";
        EXPECT_EQ(r.out, pstest::plain_begun("sigtune") + summary + kEnded);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
                  "\\int Total_PS_Number = 1\n" + pstest::generated("sigtune") + columns + c.expected + "\n");
    }
}

struct ArgCase {
    const char *name;
    std::vector<std::string> args;
    // The complete console text. It shows where the run stopped, since each accepted scale or bias
    // has printed its "Using ..." line by then.
    std::string out;
};

// Argument errors end with status 64, the usage text after the ones that call for it.
TEST(Sigtune, ArgumentErrors)
{
    // Arguments are taken in pairs, in the order given, and the first bad one ends the run. Flags
    // are compared by their first three characters: -xbias works as -xb, while -ixx becomes -ix
    // and is unknown. A later value for the same flag is accepted, but it fills one of the places,
    // so the missing specifications are reported together at the end. A missing input file is
    // reported at its -i, before any "Using ..." line, and without the usage text.
    const ArgCase cases[] = {
        {"too_few", {"-i", "in.tbl", "-o", "out.tbl", "-xs", "1", "-ys", "1", "-xb", "0"}, kUsage},
        {"too_many", std::vector<std::string>(17, "-i"), kUsage},
        {"unrecognised_flag_cut_to_three",
         {"-i", "in.tbl", "-x", "1", "-o", "out.tbl", "-ys", "1", "-xb", "0", "-yb", "0"},
         kBegun + " Unrecognized flag: -x \n\n" + kUsage},
        {"flag_longer_than_three",
         {"-i", "in.tbl", "-ixx", "in.tbl", "-o", "out.tbl", "-ys", "1", "-xb", "0", "-yb", "0"},
         kBegun + " Unrecognized flag: -ix\n\n" + kUsage},
        {"letters_in_a_scale",
         {"-i", "in.tbl", "-o", "out.tbl", "-xs", "1", "-ys", "1x5", "-xb", "0", "-yb", "0"},
         kBegun + " Using X scale =  1.\n ERROR: illegal -ys specification: 1x5                      \n\n" + kUsage},
        {"slash_holds_no_value",
         {"-i", "in.tbl", "-o", "out.tbl", "-xb", "/", "-ys", "1", "-xs", "0", "-yb", "0"},
         kBegun + " ERROR: illegal -xb specification: /                        \n\n" + kUsage},
        {"value_longer_than_25_characters",
         {"-i", "in.tbl", "-o", "out.tbl", "-xs", "1", "-ys", "1", "-xb", "0", "-yb",
          "0.00000000000000000000000001"},
         kBegun +
             " Using X scale =  1.\n Using Y scale =  1.\n Using X bias =  0.\n"
             " ERROR: illegal -yb specification: 0.00000000000000000000000001\n\n" +
             kUsage},
        {"odd_count_leaves_the_last_value_blank",
         {"-i", "in.tbl", "-o", "out.tbl", "-xs", "1", "-ys", "1", "-xb", "0", "-yb", "0", "-xb"},
         kBegun +
             " Using X scale =  1.\n Using Y scale =  1.\n Using X bias =  0.\n Using Y bias =  0.\n"
             " ERROR: illegal -xb specification:                          \n\n" +
             kUsage},
        {"repeated_flag_leaves_others_missing",
         {"-xs", "1", "-xs", "2.5", "-xs", "-3", "-xb", "0", "-xbias", "1e-3", "-yb", "0"},
         kBegun +
             " Using X scale =  1.\n Using X scale =  2.5\n Using X scale =  -3.\n"
             " Using X bias =  0.\n Using X bias =  0.001\n Using Y bias =  0.\n"
             " ERROR: no input file specified\n ERROR: no output file specified\n"
             " ERROR: no Y scale specified\n\n" +
             kUsage},
        {"input_not_found",
         {"-i", "missing.tbl", "-o", "out.tbl", "-xs", "1", "-ys", "1", "-xb", "0", "-yb", "0"},
         kBegun + " File not found: missing.tbl\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The input exists in every case, so that the -i in.tbl pair passes and the error under
        // test is the one reported.
        write_file(dir.file("in.tbl"), std::string(kHeader) + kColumns + "  1 2 0.1 0.1 0.0\n");
        auto r = sigtune(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 64);
        // An argument error must be found before the output is created.
        EXPECT_FALSE(tessel_test::file_exists(dir.file("out.tbl")));
    }
}

struct DataCase {
    const char *name;
    std::string line;
    std::string message;
};

// A data line that cannot be rescaled ends the run after the lines before it.
TEST(Sigtune, DataLineErrors)
{
    // Each case breaks one field of the second data row. In the last one 1e200 squared exceeds the
    // range of a double, so the run stops instead of writing an infinite sigma.
    const DataCase cases[] = {
        {"letters_in_delta_x", "      1.0        2.0       0.1a      0.1       0.0", "ERROR: error reading Delta_X value"},
        {"point_only_in_delta_y", "      1.0        2.0       0.1       .         0.0", "ERROR: error reading Delta_Y value"},
        {"line_ends_before_delta_xy", "      1.0        2.0       0.1       0.1", "ERROR: error reading Delta_XY value"},
        {"blank_delta_x", "      1.0        2.0                 0.1       0.0", "ERROR: error reading Delta_X value"},
        // 0/0: no correlation coefficient, no table value to write.
        {"zero_over_zero", "      1.0        2.0       0.0       0.1       0.0",
         "ERROR: correlation undefined: Delta_XY is 0 and Delta_X or Delta_Y is 0"},
        {"variance_overflows", "      1.0        2.0       1e200     0.1       0.0", "ERROR: value out of range in rescaling"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // A good row stands on either side of the bad one. The first must reach the output and the
        // last must not, which shows that the run stops at the bad line and does not skip it.
        write_file(dir.file("in.tbl"), "\\int Total_PS_Number = 3\n"
                                       "|  Global_X |  Global_Y | Delta_X | Delta_Y | Delta_XY |\n"
                                       "      0.0        0.0       0.1       0.1       0.0\n" +
                                           c.line + "\n      3.0        3.0       0.1       0.1       0.0\n");
        auto r = sigtune(dir, tune_args("1", "1", "0", "0"));
        // The count includes the bad line itself: header, column line, good row, bad row.
        EXPECT_EQ(r.out, pstest::plain_begun("sigtune") + " " + c.message +
                             "\n        No. of lines read from input:  4\n");
        EXPECT_EQ(r.status, 64);
        // The output of a failed run stays in place, holding the header and the rows finished
        // before the error.
        EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
                  "\\int Total_PS_Number = 3\n" + pstest::generated("sigtune") +
                      "|  Global_X |  Global_Y | Delta_X | Delta_Y | Delta_XY |\n"
                      "      0.0        0.0      0.100000  0.100000    0.00000\n");
    }
}

struct ColumnCase {
    const char *name;
    std::string columns;
    std::string message;
};

// Checks the lookup of the three columns and of the bar that closes each span, and the order in
// which problems are reported.
TEST(Sigtune, ColumnNotFound)
{
    // Names are found as plain substrings, so a lone Delta_XY would satisfy a search for Delta_X,
    // but not one for Delta_Y. That is why no_delta_x has neither name, while no_delta_y can keep
    // Delta_XY.
    const ColumnCase cases[] = {
        {"no_delta_x", "| Global_X | Delta_Y | Delta_Q |", "ERROR: can't find Delta_X in header line:"},
        {"no_delta_y", "| Delta_X | Delta_XY |", "ERROR: can't find Delta_Y in header line:"},
        {"no_delta_xy", "| Delta_X | Delta_Y | Delta_Z |", "ERROR: can't find Delta_XY in header line:"},
        {"no_bar_after_delta_y", "| Delta_X | Delta_Y  ", "ERROR: can't find pipe symbol after Delta_Y in header line:"},
        {"no_bar_after_delta_xy", "| Delta_X | Delta_Y | Delta_XY",
         "ERROR: can't find pipe symbol after Delta_XY in header line:"},
        // The width of the rewritten field must fit in two digits.
        {"delta_xy_too_wide", "| Delta_X | Delta_Y | Delta_XY" + std::string(92, ' ') + "|",
         "ERROR: column too wide to rewrite (over 99 characters): Delta_XY"},
        {"delta_xy_width_100", "| Delta_X | Delta_Y | Delta_XY" + std::string(91, ' ') + "|",
         "ERROR: column too wide to rewrite (over 99 characters): Delta_XY"},
        // Every column is looked up before any width is judged.
        {"missing_column_before_too_wide", "| Delta_X" + std::string(100, ' ') + "| Delta_Y | Delta_Z |",
         "ERROR: can't find Delta_XY in header line:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("in.tbl"), "\\int Total_PS_Number = 1\n" + c.columns + "\n 1.0 1.0 1.0\n");
        auto r = sigtune(dir, tune_args("1", "1", "0", "0"));
        std::string expected = pstest::plain_begun("sigtune") + " " + c.message + "\n";
        // Lookup errors repeat the offending column line below the message, without its trailing
        // blanks, as no_bar_after_delta_y shows. The width error names the column and repeats
        // nothing.
        if (c.message.find("header line") != std::string::npos) {
            std::string trimmed = c.columns.substr(0, c.columns.find_last_not_of(' ') + 1);
            expected += " " + trimmed + "\n";
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, 64);
    }
}

}  // namespace
