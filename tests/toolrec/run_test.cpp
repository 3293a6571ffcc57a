// Run conventions: arguments, start and end lines, file tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "testsupport.h"
#include "toolrec.h"

using namespace toolrec;

namespace {

// getarg takes the argument count, the vector, an index and a width. "-ab" at width 2 is cut to
// "-a", "in.tbl" at width 8 gains two blanks, and index 3, past the last argument, gives four
// blanks.
TEST(Arguments, CutPadAndCompare)
{
    char a0[] = "tool", a1[] = "-ab", a2[] = "in.tbl";
    char *argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(getarg(3, argv, 1, 2), "-a");
    EXPECT_EQ(getarg(3, argv, 2, 8), "in.tbl  ");
    EXPECT_EQ(getarg(3, argv, 3, 4), "    ");

    struct Case {
        const char *arg, *opt;
        size_t len;
        bool match;
    };
    // The length sets how much of the argument counts. With 2, "-abc" matches "-a" because the
    // rest is ignored; with 3, "-ix" fails against "-i" while a plain "-i" still matches. Case
    // matters.
    for (const Case &c : {Case{"-a", "-a", 2, true}, Case{"-abc", "-a", 2, true}, Case{"-ix", "-i", 3, false},
                          Case{"-i", "-i", 3, true}, Case{"-c", "-c", 3, true}, Case{"-C", "-c", 3, false},
                          Case{"-cx", "-c", 3, false}, Case{"", "-a", 2, false}}) {
        EXPECT_EQ(optmatch(c.arg, c.opt, c.len), c.match) << c.arg << " vs " << c.opt;
    }
    EXPECT_FALSE(name_too_long(std::string(150, 'n')));
    // Trailing blanks do not count towards the limit of 150 characters.
    EXPECT_FALSE(name_too_long(std::string(150, 'n') + "   "));
    EXPECT_TRUE(name_too_long(std::string(151, 'n')));
}

TEST(StartEnd, LinesNameToolVersionAndDate)
{
    testing::internal::CaptureStdout();
    startline("pairsieve", "1.6  A70424");
    endline("sigtune", "1.6  A60921");
    message();
    message("Using X scale = ", 1.5f);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Text lines start with a blank, and the day of the month is blank-padded, hence [ 1-3]. The
    // bare message() yields the empty line. The number brings its own blank after the one ending
    // the text, hence two before 1.5.
    std::regex want(
        "^ pairsieve vsn 1\\.6  A70424 execution begun [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n"
        " sigtune vsn 1\\.6  A60921 execution ended [A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] "
        "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\n"
        "\n Using X scale =  1\\.5\n$");
    EXPECT_TRUE(std::regex_match(out, want)) << out;
}

TEST(StopDeathTest, FaultReportsAndEndsWith2)
{
    // EXPECT_EXIT matches the child's standard error, so standard output is sent there first to
    // let the pattern see the report.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            fault("cannot write ", "out.tbl");
        },
        testing::ExitedWithCode(2), "^ ERROR: cannot write out.tbl\n$");
    EXPECT_EXIT(stop(64), testing::ExitedWithCode(64), "");
    // A console that cannot be written turns success into a failure.
    EXPECT_EXIT(
        {
            std::freopen("/dev/full", "w", stdout);
            message("lost");
            stop(0);
        },
        testing::ExitedWithCode(2), "");
}

TEST(StopDeathTest, MissingInputEnds64)
{
    // The blanks that pad the name are left out of the report.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            require_file("/nonexistent/in.tbl   ");
        },
        testing::ExitedWithCode(64), "^ ERROR: File not found: /nonexistent/in.tbl\n$");
    // A blank name counts as missing, and kNotFoundPlain gives the text without the ERROR prefix.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            require_file("  ", kNotFoundPlain);
        },
        testing::ExitedWithCode(64), "^ File not found: \n$");
    // An existing file lets the call return; an exit here would end the test program itself.
    require_file(TESSEL_SOURCE_DIR "/CMakeLists.txt");
}

TEST(FileTests, ExistenceAndOutputAmongInputs)
{
    tessel_test::ScratchDir dir;
    std::string in = dir.file("in.tbl"), other = dir.file("other.tbl");
    tessel_test::write_file(in, "x\n");
    tessel_test::write_file(other, "y\n");
    // A symbolic and a hard link give the input two more names, so comparing spellings alone would
    // miss them.
    ASSERT_EQ(symlink(in.c_str(), dir.file("alias.tbl").c_str()), 0);
    ASSERT_EQ(link(in.c_str(), dir.file("hard.tbl").c_str()), 0);
    // The folder has to exist for the path sub/../in.tbl to resolve.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);

    EXPECT_TRUE(file_exists(in + "   "));
    EXPECT_FALSE(file_exists("      "));
    EXPECT_FALSE(file_exists(dir.file("missing")));
    EXPECT_FALSE(file_exists(dir.file("sub")));

    // The input that matches sits second, so the search has to go past the first.
    const std::vector<std::string_view> inputs = {other, in};
    struct Case {
        std::string out;
        bool same;
    };
    for (const Case &c : {Case{in, true}, Case{dir.file("alias.tbl"), true}, Case{dir.file("hard.tbl"), true},
                          Case{dir.file("sub/../in.tbl") + "  ", true}, Case{dir.file("new.tbl"), false},
                          Case{dir.file("nosuchdir/in.tbl"), false}, Case{dir.file("sub"), false}}) {
        EXPECT_EQ(output_is_input(c.out, inputs), c.same) << c.out;
    }
    EXPECT_FALSE(output_is_input(in, {other}));
    // A file not made yet is known by its folder and last name.
    EXPECT_TRUE(output_is_input(dir.file("new.tbl"), {dir.file("sub/../new.tbl")}));
    EXPECT_FALSE(output_is_input(dir.file("new.tbl"), {dir.file("sub/new.tbl")}));
    // With the folder missing too, the names still match once trailing blanks are dropped.
    EXPECT_TRUE(output_is_input("nosuchdir/x.tbl  ", {"nosuchdir/x.tbl"}));
    // A blank name names no file, so it does not match even itself.
    EXPECT_FALSE(output_is_input("   ", {"   "}));
}

TEST(FileTests, OutputsThatAreOneFile)
{
    tessel_test::ScratchDir dir;
    std::string a = dir.file("a.tbl");
    tessel_test::write_file(a, "x\n");
    ASSERT_EQ(symlink(a.c_str(), dir.file("alias.tbl").c_str()), 0);
    // Writing through a dangling link makes its target: the two names are one file.
    ASSERT_EQ(symlink("made.tbl", dir.file("dangling.tbl").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    // A FIFO, as the pipe that /dev/stdout may name, takes any number of outputs.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0666), 0);
    struct Case {
        std::string x, y;
        bool same;
    };
    // Two names are the same output when they lead to one regular file, existing or still to be
    // made: n.tbl and sub/../n.tbl meet in one folder. /dev/null and the FIFO give false even
    // against themselves, as two outputs there do not overwrite each other, and so do empty names.
    for (const Case &c : {Case{a, a, true}, Case{a, dir.file("alias.tbl"), true},
                          Case{dir.file("n.tbl"), dir.file("sub/../n.tbl") + " ", true},
                          Case{dir.file("dangling.tbl"), dir.file("made.tbl"), true},
                          Case{dir.file("n.tbl"), dir.file("m.tbl"), false},
                          Case{dir.file("n.tbl"), dir.file("sub/n.tbl"), false}, Case{a, dir.file("b.tbl"), false},
                          Case{"/dev/null", "/dev/null", false}, Case{dir.file("fifo"), dir.file("fifo"), false},
                          Case{"", "", false}}) {
        // Both orders are checked because the answer must not depend on which output is named
        // first.
        EXPECT_EQ(same_output(c.x, c.y), c.same) << c.x << " and " << c.y;
        EXPECT_EQ(same_output(c.y, c.x), c.same) << c.y << " and " << c.x;
    }
}

}  // namespace
