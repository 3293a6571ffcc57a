// The point-source file as both tools read and copy it: header copy, the count
// keyword, the end of the data, bad lines, and the file names a run refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include "mergedfixture.h"
#include "pstest.h"
#include "testsupport.h"

using tessel_test::read_file;
using tessel_test::ScratchDir;
using tessel_test::write_file;

namespace {

const char *const kTools[] = {"sigtune", "skyalign"};

const char kColumns[] =
    "|  Global_X |  Global_Y | Delta_X | Delta_Y | Delta_XY |\n"
    "|    double |    double |  double |  double |   double |\n";
const char kRow1[] = "      1.0        2.0       0.1       0.1       0.0\n";
const char kRow2[] = "      2.0        3.0       0.1       0.1       0.0\n";
const char kRow3[] = "      3.0        4.0       0.1       0.1       0.0\n";

std::string rows() { return std::string(kRow1) + kRow2 + kRow3; }

pstest::Result run_plain(const std::string &tool, const ScratchDir &dir, const std::string &in = "in.tbl",
                         const std::string &out = "out.tbl")
{
    return pstest::run(tool, pstest::plain_args(tool, in, out), dir.path());
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t e = text.find('\n', p);
        v.push_back(text.substr(p, e - p + 1));
        p = e + 1;
    }
    return v;
}

struct HeaderCase {
    const char *name;
    std::string input;
    std::string message;  // console after the argument lines
};

TEST(PointSourceFile, HeaderAndLineErrors)
{
    const std::string longline(5001, 'x');
    const HeaderCase cases[] = {
        {"empty_file", "",
         " ERROR: unexpected EoF in input file while reading header\n        No. of lines read from input:  0\n"},
        {"no_column_line", "\\int Total_PS_Number = 3\n\\ nothing else\n",
         " ERROR: unexpected EoF in input file while reading header\n        No. of lines read from input:  2\n"},
        {"column_lines_without_data", std::string("\\int Total_PS_Number = 3\n") + kColumns,
         " ERROR: unexpected EoF in input file while reading header\n        No. of lines read from input:  3\n"},
        {"no_count", std::string("\\ a list\n") + kColumns + rows(),
         " ERROR: never found Total_PS_Number in header\n"},
        {"count_in_letters", std::string("\\int Total_PS_Number = many  \n") + kColumns + rows(),
         " ERROR reading Total_PS_Number in header line:\n \\int Total_PS_Number = many\n"},
        {"count_blank", std::string("\\int Total_PS_Number =\n") + kColumns + rows(),
         " ERROR reading Total_PS_Number in header line:\n \\int Total_PS_Number =\n"},
        {"count_real", std::string("\\int Total_PS_Number = 3.0\n") + kColumns + rows(),
         " ERROR reading Total_PS_Number in header line:\n \\int Total_PS_Number = 3.0\n"},
        {"comment_naming_the_keyword", std::string("\\int Total_PS_Number = 3\n\\ the Total_PS_Number keyword\n") +
                                           kColumns + rows(),
         " ERROR reading Total_PS_Number in header line:\n \\ the Total_PS_Number keyword\n"},
        {"header_line_over_5000", "\\int Total_PS_Number = 3\n\\" + longline + "\n" + kColumns + rows(),
         " ERROR: input line longer than 5000 characters\n        No. of lines read from input:  2\n"},
        {"data_line_over_5000", std::string("\\int Total_PS_Number = 3\n") + kColumns + kRow1 + kRow2 + "  " +
                                    longline + "\n",
         " ERROR: input line longer than 5000 characters\n        No. of lines read from input:  6\n"},
    };
    for (const char *tool : kTools) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.name);
            ScratchDir dir;
            write_file(dir.file("in.tbl"), c.input);
            auto r = run_plain(tool, dir);
            EXPECT_EQ(r.out, pstest::plain_begun(tool) + c.message);
            EXPECT_EQ(r.status, 64);
        }
    }
}

struct CountCase {
    const char *name;
    std::string header;
    int rows;    // data lines processed and written
    int nlines;  // lines read
};

// The count stops the copy after that many data lines; a count of 0 or more
// than there are lets the copy run to the end of the file.
TEST(PointSourceFile, CountKeywordBoundsTheDataLines)
{
    const CountCase cases[] = {
        {"count_below_the_rows", "\\int Total_PS_Number = 2\n", 2, 5},
        {"count_equal", "\\int Total_PS_Number = 3\n", 3, 6},
        {"count_above_the_rows", "\\int Total_PS_Number = 7\n", 3, 6},
        {"count_zero", "\\int Total_PS_Number = 0\n", 3, 6},
        {"count_negative", "\\int Total_PS_Number = -1\n", 3, 6},
        {"later_line_replaces_the_count", "\\int Total_PS_Number = 3\n\\ Total_PS_Number now 1\n", 1, 5},
    };
    for (const char *tool : kTools) {
        // The rewritten rows of a full run are the reference for the shorter ones.
        ScratchDir ref;
        write_file(ref.file("in.tbl"), std::string("\\int Total_PS_Number = 3\n") + kColumns + rows());
        ASSERT_EQ(run_plain(tool, ref).status, 0);
        std::vector<std::string> full = lines_of(read_file(ref.file("out.tbl")));
        ASSERT_EQ(full.size(), 7u);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.name);
            ScratchDir dir;
            write_file(dir.file("in.tbl"), c.header + kColumns + rows());
            auto r = run_plain(tool, dir);
            EXPECT_EQ(r.out, pstest::plain_begun(tool) + " No. of lines read and written:  " +
                                 std::to_string(c.nlines) + "\n" + pstest::ended(tool));
            EXPECT_EQ(r.status, 0);
            std::string expected = c.header + pstest::generated(tool) + kColumns;
            for (int k = 0; k < c.rows; ++k) expected += full[4 + k];
            EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))), expected);
        }
    }
}

// Header lines lose their trailing blanks (an all-blank one becomes empty), CR LF
// lines read as LF lines, a last line without a line feed counts, and a line of
// exactly 5000 characters is taken whole.
TEST(PointSourceFile, LinesAreCopiedWithoutTrailingBlanks)
{
    const std::string wide(4998, 'w');
    for (const char *tool : kTools) {
        SCOPED_TRACE(tool);
        ScratchDir ref;
        write_file(ref.file("in.tbl"), std::string("\\int Total_PS_Number = 3\n") + kColumns + rows());
        ASSERT_EQ(run_plain(tool, ref).status, 0);
        std::vector<std::string> full = lines_of(read_file(ref.file("out.tbl")));
        ASSERT_EQ(full.size(), 7u);
        std::string data = full[4] + full[5] + full[6];

        ScratchDir dir;
        write_file(dir.file("in.tbl"), "\\int Total_PS_Number = 3   \r\n   \r\n\\" + wide + "w\r\n"
                                       "|  Global_X |  Global_Y | Delta_X | Delta_Y | Delta_XY |  \r\n"
                                       "|    double |    double |  double |  double |   double |\r\n"
                                       "      1.0        2.0       0.1       0.1       0.0   \r\n"
                                       "      2.0        3.0       0.1       0.1       0.0\r\n"
                                       "      3.0        4.0       0.1       0.1       0.0");
        auto r = run_plain(tool, dir);
        EXPECT_EQ(r.out, pstest::plain_begun(tool) + " No. of lines read and written:  8\n" + pstest::ended(tool));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(pstest::masked(read_file(dir.file("out.tbl"))),
                  "\\int Total_PS_Number = 3\n\n\\" + wide + "w\n" + pstest::generated(tool) + kColumns + data);
    }
}

// A file name longer than the 150 characters held is refused, not cut to
// another name; 150 characters are taken.
TEST(PointSourceFile, FileNamesOverTheLimitAreRefused)
{
    for (const char *tool : kTools) {
        SCOPED_TRACE(tool);
        ScratchDir dir;
        const std::string name150(150, 'n'), name151(151, 'n');
        write_file(dir.file(name150), std::string("\\int Total_PS_Number = 1\n") + kColumns + kRow1);
        write_file(dir.file(name151), std::string("\\int Total_PS_Number = 1\n") + kColumns + kRow1);

        auto r = run_plain(tool, dir, name150, "out.tbl");
        EXPECT_EQ(r.status, 0);

        r = run_plain(tool, dir, name151, "out2.tbl");
        EXPECT_EQ(r.out, pstest::begun(tool) + " ERROR: file name longer than 150 characters: " + name151 + "\n");
        EXPECT_EQ(r.status, 64);
        EXPECT_FALSE(tessel_test::file_exists(dir.file("out2.tbl")));

        const std::string out151 = std::string(151, 'o');
        r = run_plain(tool, dir, "out.tbl", out151);
        EXPECT_EQ(r.out, pstest::begun(tool) + " ERROR: file name longer than 150 characters: " + out151 + "\n");
        EXPECT_EQ(r.status, 64);
        EXPECT_FALSE(tessel_test::file_exists(dir.file(out151)));
        EXPECT_FALSE(tessel_test::file_exists(dir.file(out151.substr(0, 150))));
    }
}

// The output may not be the input under any name: the input is left as it was.
TEST(PointSourceFile, OutputThatIsTheInputIsRefused)
{
    for (const char *tool : kTools) {
        ScratchDir dir;
        const std::string input = std::string("\\int Total_PS_Number = 1\n") + kColumns + kRow1;
        write_file(dir.file("in.tbl"), input);
        ASSERT_EQ(symlink("in.tbl", dir.file("sym.tbl").c_str()), 0);
        ASSERT_EQ(link(dir.file("in.tbl").c_str(), dir.file("hard.tbl").c_str()), 0);
        const std::vector<std::string> outs = {"in.tbl", "./in.tbl", "sym.tbl", "hard.tbl", dir.file("in.tbl")};
        for (const std::string &out : outs) {
            SCOPED_TRACE(std::string(tool) + " " + out);
            auto r = run_plain(tool, dir, "in.tbl", out);
            EXPECT_EQ(r.out, pstest::plain_begun(tool) + " ERROR: output file is also an input file: " + out + "\n");
            EXPECT_EQ(r.status, 64);
            EXPECT_EQ(read_file(dir.file("in.tbl")), input);
        }
    }
}

// A line past 5000 characters is refused as soon as it is known to be one: the
// rest is never read, so neither a very long line nor an endless one costs
// more than a line, and the input is left as it was.
TEST(PointSourceFile, LongLinesAreRefusedWithoutBeingHeld)
{
    for (const char *tool : kTools) {
        SCOPED_TRACE(tool);
        ScratchDir dir;
        tessel_test::write_with_long_line(dir.file("in.tbl"), std::string("\\int Total_PS_Number = 3\n") + kColumns,
                                          tessel_test::kLongLine, ' ', rows());
        auto before = tessel_test::folder_sums(dir.path());
        for (const char *in : {"in.tbl", "/dev/zero"}) {
            tessel_test::RunResult r =
                tessel_test::run(tessel_test::program(tool), pstest::plain_args(tool, in, "out.tbl"),
                                         dir.path(), tessel_test::small_memory(5));
            EXPECT_EQ(pstest::masked(r.out), pstest::plain_begun(tool) +
                                                 " ERROR: input line longer than 5000 characters\n"
                                                 "        No. of lines read from input:  " +
                                                 (in[0] == '/' ? "1" : "4") + "\n")
                << in;
            EXPECT_EQ(r.status, 64) << in;
        }
        auto after = tessel_test::folder_sums(dir.path());
        after.erase("out.tbl");
        EXPECT_EQ(after, before);
    }
}

// An output that cannot be created or written ends the run with status 2, never
// with the summary of a successful run.
TEST(PointSourceFile, OutputThatCannotBeWrittenFails)
{
    const struct {
        const char *out;
        const char *message;
    } cases[] = {
        {"nofolder/out.tbl", " ERROR: cannot create output file nofolder/out.tbl\n"},
        {"/dev/full", " ERROR: cannot write output file /dev/full\n"},
    };
    for (const char *tool : kTools) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.out);
            ScratchDir dir;
            write_file(dir.file("in.tbl"), std::string("\\int Total_PS_Number = 3\n") + kColumns + rows());
            auto r = run_plain(tool, dir, "in.tbl", c.out);
            EXPECT_EQ(r.out, pstest::plain_begun(tool) + c.message);
            EXPECT_EQ(r.status, 2);
        }
    }
}

}  // namespace
