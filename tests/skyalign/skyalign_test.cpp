// End-to-end tests of skyalign: the real program on small point-source files.
#include <gtest/gtest.h>

#include "pstest.h"
#include "testsupport.h"

using tessel_test::read_file;
using tessel_test::ScratchDir;
using tessel_test::write_file;

namespace {

// Compared byte for byte. It is the whole output when the argument count is wrong, as with six or
// nine arguments, and otherwise follows the error message. A missing input file is reported
// without it.
const char kUsage[] =
    " SkyAlign: Register Band Point-Source Positions; vsn 1.4  A60816\n"
    "\n"
    " usage:  skyalign <flags> <specifications>\n"
    "\n"
    " where <flags> <specifications> must be: \n"
    "\n"
    "     -i infilnam   (name of input point-source file)\n"
    "     -o outfilnam  (name of output point-source file)\n"
    "     -x Xshift     (number to add to Global_X values)\n"
    "     -y Yshift     (number to add to Global_Y values)\n"
    "\n"
    " All four specifications are required; the shift values\n"
    " will be added to the input values.\n";

// Both are built once, before any test runs. The tests expect kEnded only after a successful run,
// so its absence from an expected output also checks that the program stopped early.
const std::string kBegun = pstest::begun("skyalign");
const std::string kEnded = pstest::ended("skyalign");

// Three header lines, which with the four rows of kRows give the line count of 7. The bars sit at
// indexes 0, 12, 24 and 31, so each position is written 12 characters wide and the text from index
// 24 on is copied as it stands.
const char kHead[] =
    "\\int Total_PS_Number = 4\n"
    "|  Global_X |  Global_Y | flux |\n"
    "|    double |    double | real |\n";
// Each row is aligned to the bars of kHead, so moving a character can put a number into the wrong
// span. The last row stops at index 17, inside the Global_Y span, to test a short line.
const char kRows[] =
    "   100.12345    200.5     12.5\n"
    "   -10.0004      -0.0001   3.0\n"
    "  99999999.0      1e3      1.0\n"
    "   1.2345678    2.\n";

// Runs in the scratch folder, so plain names such as in.tbl in the arguments mean files there.
pstest::Result skyalign(const ScratchDir &dir, const std::vector<std::string> &args)
{
    return pstest::run("skyalign", args, dir.path());
}

// One pair of shifts with what must come back. The shifts are kept as text because the program
// echoes them in its own form: 0 is printed as "0." and 10.0001 unchanged.
struct ShiftCase {
    const char *name;
    std::string x, y;
    std::string using_lines;
    std::string rows;
};

// Every position is rewritten with 3 decimals, also under a zero shift; a value
// too wide fills its field with asterisks; a negative shift is a plain value; a
// negative value that rounds to zero keeps its sign; a line ending inside the
// Global_Y span grows to the end of the field.
TEST(Skyalign, ShiftsEveryPosition)
{
    // With a shift of -1.5, 1.2345678 becomes -0.2654322 and is written as -0.265. 99999999.0
    // needs 12 characters with three decimals, one more than the 11 left after the leading blank,
    // so asterisks appear under both shifts.
    const ShiftCase cases[] = {
        {"zero_shift", "0", "0", " Using X shift =  0.\n Using Y shift =  0.\n",
         "     100.123     200.500  12.5\n"
         "     -10.000      -0.000   3.0\n"
         " ***********    1000.000   1.0\n"
         "       1.235       2.000\n"},
        {"negative_shift", "-1.5", "10.0001", " Using X shift =  -1.5\n Using Y shift =  10.0001\n",
         "      98.623     210.500  12.5\n"
         "     -11.500      10.000   3.0\n"
         " ***********    1010.000   1.0\n"
         "      -0.265      12.000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("in.tbl"), std::string(kHead) + kRows);
        // The flags are given out of their usual order on purpose: the result must not depend on
        // it.
        auto r = skyalign(dir, {"-o", "out.tbl", "-x", c.x, "-i", "in.tbl", "-y", c.y});
        // Three header lines and four rows make 7; the comment line that the program adds itself
        // is not counted.
        EXPECT_EQ(r.out, kBegun + c.using_lines + " No. of lines read and written:  7\n" + kEnded);
        EXPECT_EQ(r.status, 0);
        // The added line belongs after the last backslash line and before the column names.
        EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
                  "\\int Total_PS_Number = 4\n" + pstest::generated("skyalign") +
                      "|  Global_X |  Global_Y | flux |\n"
                      "|    double |    double | real |\n" +
                      c.rows);
    }
}

// Each tool reads the other's output and keeps its comment line as a header line.
TEST(Skyalign, ReadsTheOutputOfSigtune)
{
    ScratchDir dir;
    write_file(dir.file("in.tbl"),
               "\\int Total_PS_Number = 1\n"
               "|  Global_X |  Global_Y | Delta_X | Delta_Y | Delta_XY |\n"
               "      1.0        2.0       0.1       0.1       0.0\n");
    // Without tuned.tbl the rest would only report follow-on errors, so the test stops here.
    ASSERT_EQ(pstest::run("sigtune", pstest::plain_args("sigtune", "in.tbl", "tuned.tbl"), dir.path()).status, 0);
    auto r = skyalign(dir, {"-i", "tuned.tbl", "-o", "out.tbl", "-x", "0.5", "-y", "-0.5"});
    // The count is 4, not 3, because the comment line added by sigtune is now an input line. The
    // -0.5 after -y must be taken as a value although it begins like a flag.
    EXPECT_EQ(r.out, kBegun + " Using X shift =  0.5\n Using Y shift =  -0.5\n No. of lines read and written:  4\n" +
                         kEnded);
    EXPECT_EQ(r.status, 0);
    // The comment lines stand in the order in which the tools ran, sigtune first.
    EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
              "\\int Total_PS_Number = 1\n" + pstest::generated("sigtune") + pstest::generated("skyalign") +
                  "|  Global_X |  Global_Y | Delta_X | Delta_Y | Delta_XY |\n"
                  "       1.500       1.500  0.100000  0.100000    0.00000\n");
}

// Here out is the entire expected standard output, including any shift lines echoed before the
// error.
struct ArgCase {
    const char *name;
    std::vector<std::string> args;
    std::string out;
};

TEST(Skyalign, ArgumentErrors)
{
    // Apart from the first two cases, each passes eight arguments, so it gets beyond the count
    // check to the error it is meant for. A refused shift is printed padded with blanks, so the
    // trailing blanks matter. In blank_shift the X line comes first because -x was accepted before
    // -y failed.
    const ArgCase cases[] = {
        {"too_few", {"-i", "in.tbl", "-o", "out.tbl", "-x", "1"}, kUsage},
        {"nine_arguments", {"-i", "in.tbl", "-o", "out.tbl", "-x", "1", "-y", "1", "-y"}, kUsage},
        {"unrecognised_flag", {"-i", "in.tbl", "-z", "1", "-o", "out.tbl", "-y", "1"},
         kBegun + " Unrecognized flag: -z\n\n" + kUsage},
        {"letters_in_a_shift", {"-i", "in.tbl", "-o", "out.tbl", "-x", "one", "-y", "1"},
         kBegun + " ERROR: illegal -x specification: one                      \n\n" + kUsage},
        {"blank_shift", {"-i", "in.tbl", "-o", "out.tbl", "-x", "1", "-y", " "},
         kBegun + " Using X shift =  1.\n ERROR: illegal -y specification:                          \n\n" + kUsage},
        // Cut to two characters, -xs is -x and -yy is -y.
        {"repeated_flag_leaves_one_missing", {"-xs", "1", "-x", "2", "-yy", "3", "-i", "in.tbl"},
         kBegun +
             " Using X shift =  1.\n Using X shift =  2.\n Using Y shift =  3.\n"
             " ERROR: no output file specified\n\n" +
             kUsage},
        {"input_not_found", {"-i", "nothere", "-o", "out.tbl", "-x", "1", "-y", "1"},
         kBegun + " File not found: nothere\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // The input is valid in every case, so only the arguments can cause the failure.
        write_file(dir.file("in.tbl"), std::string(kHead) + kRows);
        auto r = skyalign(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 64);
        // No output file may appear for an argument error, even where -o was given; a bad data
        // line, by contrast, leaves a partial file.
        EXPECT_FALSE(tessel_test::file_exists(dir.file("out.tbl")));
    }
}

// The bad line is placed between two good rows, to show what is kept before it and that nothing
// after it is written.
struct DataCase {
    const char *name;
    std::string line;
    std::string message;
};

TEST(Skyalign, DataLineErrors)
{
    // X is read from up to index 12 and Y from index 13 on, so the 13 blanks of blank_x leave X
    // empty. In sum_overflows 1.7e308 is a valid double, but adding the shift of 1e308 gives
    // 2.7e308, above the largest double of about 1.8e308.
    const DataCase cases[] = {
        {"letters_in_x", "   1.0e      2.0", "ERROR: error reading X value"},
        {"blank_x", "             2.0", "ERROR: error reading X value"},
        {"letters_in_y", "   1.0       2.0.0", "ERROR: error reading Y value"},
        {"line_ends_before_y", "   1.0", "ERROR: error reading Y value"},
        {"sum_overflows", "   1.7e308   2.0", "ERROR: shifted value out of range"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("in.tbl"), "\\int Total_PS_Number = 3\n"
                                       "|  Global_X |  Global_Y |\n"
                                       "   0.0         0.0\n" +
                                           c.line + "\n   3.0         3.0\n");
        auto r = skyalign(dir, {"-i", "in.tbl", "-o", "out.tbl", "-x", "1e308", "-y", "1"});
        // The count of 4 is two header lines, the good row and the bad line itself; the fifth line
        // is never reached.
        EXPECT_EQ(r.out, kBegun + " Using X shift =  1.E+308\n Using Y shift =  1.\n " + c.message +
                             "\n        No. of lines read from input:  4\n");
        EXPECT_EQ(r.status, 64);
        // The row before the error stays in the file. Its X of 1e308 is in range but too wide for
        // the field, hence the asterisks.
        EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
                  "\\int Total_PS_Number = 3\n" + pstest::generated("skyalign") +
                      "|  Global_X |  Global_Y |\n"
                      " ***********       1.000\n");
    }
}

TEST(Skyalign, ColumnNotFound)
{
    // The last two cases swap the columns, so the missing closing bar is reported for whichever
    // one comes last. Both names must be present there, or the name error would come instead.
    const struct {
        const char *name;
        std::string columns;
        std::string message;
    } cases[] = {
        {"no_global_x", "| X | Global_Y |", "ERROR: can't find Global_X in header line:"},
        {"no_global_y", "| Global_X | Y |", "ERROR: can't find Global_Y in header line:"},
        {"no_bar_after_global_y", "| Global_X | Global_Y", "ERROR: can't find pipe symbol after Global_Y in header line:"},
        {"no_bar_after_global_x", "| Global_Y | Global_X", "ERROR: can't find pipe symbol after Global_X in header line:"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_file(dir.file("in.tbl"), "\\int Total_PS_Number = 1\n" + c.columns + "\n 1.0 1.0\n");
        auto r = skyalign(dir, {"-i", "in.tbl", "-o", "out.tbl", "-x", "1", "-y", "1"});
        // The shifts are echoed before the header is examined, and the offending header line is
        // repeated after one blank.
        EXPECT_EQ(r.out, kBegun + " Using X shift =  1.\n Using Y shift =  1.\n " + c.message + "\n " + c.columns + "\n");
        EXPECT_EQ(r.status, 64);
    }
}

}  // namespace
