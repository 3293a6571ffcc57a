// Runs the real tessel_flagstack and compares its whole console output and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "frame_texts.h"
#include "modulefixture.h"
#include "testsupport.h"

using namespace frame_test;

namespace {

// Expected texts are built as this banner plus the case's own lines, since the program prints it
// before it looks at its arguments. <TIME> is the placeholder that masking leaves where the local
// time stood.
const std::string BANNER = "Pipeline Module TESSEL_FLAGSTACK Version 2.6\nProcessing time <TIME>\n\n";

// Hides the local time of the banner and the processor time of the report.
std::string mask(const std::string &out)
{
    // Compare program output only after this call, because the expected texts hold the
    // placeholders <TIME> and <T> instead of real times.
    return modulefixture::mask_times(out);
}

// Pads to at least four lower-case digits, so 0x1c becomes "0x001c", the form the error report
// prints.
std::string hex4(int v)
{
    // Even a full 32-bit value needs just 11 bytes, "0x" plus eight digits and the terminator, so
    // nothing is cut.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04x", v);
    return buf;
}

// The closing lines of a failed run.
std::string failed(int message, const std::string &message_text, int function, const std::string &function_text,
                   bool verbose = false)
{
    // The spaces inside the literals are part of the comparison. failed(0x11, "FOPEN_FAILED", ...)
    // must give "tessel_flagstack Error Message      0x0011: FOPEN_FAILED." exactly.
    std::string t = "tessel_flagstack Error Message      " + hex4(message) + ": " + message_text + ".\n" +
                    "tessel_flagstack Error in Function  " + hex4(function) + ": " + function_text + ".\n" +
                    "Time = <T> seconds\n";
    // The handler's line comes before the exit step's line because the report is printed before
    // memory is released. Both depend on the verbose setting at the end of the run, which may
    // differ from the one the namelist set.
    if (verbose)
        t += "tessel_flagstack_error_handler: Exception Handler finished.\n"
             "tessel_flagstack_exit: Memory Deallocated.\n";
    // The printed code is fixed at 64 because any failure status is turned into 64 by the exit
    // step, whatever message and function were reported above it.
    return t + "exit code 64\n";
}

// The two numbers are the halves of the status word 0x1C0011: function 0x1c in the upper half,
// message 0x11 in the lower half.
const std::string NAMELIST_OPEN = failed(0x11, "FOPEN_FAILED", 0x1c, "NAMELIST");
// Covers more than read errors: a file that is read well but holds no usable group marker, and a
// refused value, end with this same status, 0x1C0012.
const std::string NAMELIST_READ = failed(0x12, "COULDNOTREAD", 0x1c, "NAMELIST");
// Status 0x200018, for a stray word, an unknown option, or an option value that is absent or too
// long.
const std::string ARGS_SYNTAX = failed(0x18, "CL_ARGS_INCRT", 0x20, "PARSE_ARGS");
// Status 0x200014, for arguments that are well formed but name neither a namelist nor all four
// input tables.
const std::string ARGS_INCOMPLETE = failed(0x14, "REQ_ARGS_INCOMP", 0x20, "PARSE_ARGS");

// A well-formed group, so a run that uses it fails for the reason its case sets up, not because of
// the text.
const std::string GOOD_NAMELIST = "&TESSELFLAGSTACKIN\n FIF_IN = 'fif.tbl',\n GEOM_IN = 'geom.tbl',\n&END\n";
// Well over the 255 characters that a text value may have. The exact limit is tested in
// frame_steps_test.cpp.
const std::string LONG(300, 'a');

// One run that must fail with exit status 64. The test compares the output as a whole, so expected
// has to include the closing report and the exit code line.
struct RunCase {
    // Becomes part of the test name, so it must be unique in the table and use only letters,
    // digits and underscores.
    const char *name;
    std::map<std::string, std::string> files;  // written into the run folder first
    std::vector<std::string> args;
    std::string expected;  // after the banner
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of RunCase.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class FrameRun : public ::testing::TestWithParam<RunCase> {};

// Runs the program as a separate process for each case, so no state carries over from one case to
// the next.
TEST_P(FrameRun, PrintsWholeOutputAndExitStatus)
{
    const RunCase &c = GetParam();
    // The program is started in this folder, which is why the cases can use bare names such as
    // a.nml and find them unchanged in the messages.
    tessel_test::ScratchDir dir;
    for (const auto &f : c.files) tessel_test::write_file(dir.file(f.first), f.second);
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), c.args, dir.path());
    EXPECT_EQ(mask(r.out), BANNER + c.expected);
    // The expected text already ends in "exit code 64". This checks that the process really
    // returns the number it prints.
    EXPECT_EQ(r.status, 64);
}

// Expected settings when the namelist could not be opened: no key was read, yet the name given
// with -n is kept and shown.
Settings defaults_with_namelist(const std::string &name)
{
    Settings s;
    s.namelist = name;
    return s;
}

// Expected result of the case namelist_values_then_options. Options win over the namelist, so the
// prefix, bit pattern and TILEMAX_Y come from the command line, while the table names, TILEMAX_X
// and MIN_NUMBER remain from v.nml. The tile image keeps its default because its value was
// refused.
Settings from_namelist_and_options()
{
    Settings s;
    s.namelist = "v.nml";
    s.prefix = "cli_prefix";
    s.fif = "fif.tbl";
    s.geom = "geom.tbl";
    s.tile_tbl = "tiles.tbl";
    // The option -b 32768 replaces the namelist's 7. 32768 is 0x8000, and read as a signed 16-bit
    // number that is -32768.
    s.ubp = -32768;
    // Reals are held as text because the verbose lines print them with six decimals: 512.5 appears
    // as 512.500000.
    s.tile_x = "512.500000";
    s.tile_y = "300.000000";
    s.frac = 1;
    s.sp = true;
    s.sp_prefix = "single";
    s.min_num = 3;
    s.min_frac = "0.250000";
    return s;
}

// The marker &TESSELFLAGSTACKIN has 18 characters and needs at least one more after it, so a file
// that ends with it has no group. A NUL byte ahead of the marker hides it as well. A failed
// namelist step does not stop the argument step: both print their messages, and a command-line
// failure then replaces the namelist's status, while well-formed options leave it in place. That
// is why missing.nml followed by stray ends with CL_ARGS_INCRT, but missing.nml followed by -v
// ends with FOPEN_FAILED.
INSTANTIATE_TEST_SUITE_P(
    Failures, FrameRun,
    ::testing::Values(
        RunCase{"no_arguments", {}, {}, INCOMPLETE + ARGS_INCOMPLETE},
        RunCase{"missing_namelist",
                {},
                {"-n", "missing.nml"},
                "tessel_flagstack_parse_namelist: Error opening file missing.nml\n" + NAMELIST_OPEN},
        RunCase{"empty_namelist",
                {{"empty.nml", ""}},
                {"-n", "empty.nml"},
                "tessel_flagstack_parse_namelist: Could not read from file empty.nml\n" + NAMELIST_READ},
        RunCase{"namelist_without_ampersand", {{"a.nml", " FIF_IN = 'x.tbl',\n"}}, {"-n", "a.nml"}, NAMELIST_READ},
        RunCase{"marker_in_the_last_18_characters",
                {{"a.nml", " FIF_IN = 'x.tbl',\n&TESSELFLAGSTACKIN"}},
                {"-n", "a.nml"},
                NAMELIST_READ},
        RunCase{"only_another_group",
                {{"a.nml", "&TESSELFLAGMERGEIN\n FIF_IN = 'x.tbl',\n&END\n"}},
                {"-n", "a.nml"},
                NAMELIST_READ},
        RunCase{"binary_file_with_nul_before_marker",
                {{"a.bin", std::string("\x7f" "ELF\x02\x01") + std::string(2, '\0') +
                              "&TESSELFLAGSTACKIN\n FIF_IN = 'x',\n&END\n\xff\xfe"}},
                {"-n", "a.bin"},
                NAMELIST_READ},
        RunCase{"namelist_value_too_long",
                {{"a.nml", "&TESSELFLAGSTACKIN\n FIF_IN = '" + LONG + "',\n&END\n"}},
                {"-n", "a.nml"},
                "tessel_flagstack_parse_namelist: value of FIF_IN longer than 255 characters\n" + NAMELIST_READ},
        RunCase{"namelist_name_too_long_is_unknown_key",
                {{"a.nml", "&TESSELFLAGSTACKIN\n " + LONG + " = 1,\n FIF_IN = '" + LONG + "'\n&END\n"}},
                {"-n", "a.nml"},
                "tessel_flagstack_parse_namelist: value of FIF_IN longer than 255 characters\n" + NAMELIST_READ},
        RunCase{"stray_argument",
                {{"a.nml", GOOD_NAMELIST}},
                {"-n", "a.nml", "stray"},
                SYNTAX + ARGS_SYNTAX},
        RunCase{"option_value_missing_at_the_end",
                {},
                {"-f", "f.tbl", "-g", "g.tbl", "-ti", "t.img", "-to"},
                NO_NAMELIST + SYNTAX + ARGS_SYNTAX},
        RunCase{"ignored_f_option_leaves_its_name_stray",
                {},
                {"-f", "f.tbl", "-g", "g.tbl", "-ti", "t.img", "-to", "t.tbl", "-fx", "name"},
                NO_NAMELIST + SYNTAX + ARGS_SYNTAX},
        RunCase{"unknown_options",
                {{"a.nml", GOOD_NAMELIST}},
                {"-", "-9", "-Q", "value", "-n", "a.nml"},
                "tessel_flagstack_parse_args: unknown argument\n"
                "tessel_flagstack_parse_args: unknown argument\n"
                "tessel_flagstack_parse_args: unknown argument\n" +
                    SYNTAX + ARGS_SYNTAX},
        RunCase{"option_value_too_long",
                {},
                {"-f", LONG, "-g", "g.tbl", "-to", "t.tbl", "-ti", "t.img"},
                NO_NAMELIST + "tessel_flagstack_parse_args: value of -f longer than 255 characters\n" + SYNTAX +
                    ARGS_SYNTAX},
        RunCase{"namelist_name_too_long",
                {},
                {"-n", LONG},
                "tessel_flagstack_parse_namelist: value of -n longer than 255 characters\n"
                "tessel_flagstack_parse_args: value of -n longer than 255 characters\n" +
                    SYNTAX + ARGS_SYNTAX},
        RunCase{"command_line_failure_replaces_namelist_failure",
                {},
                {"-n", "missing.nml", "stray"},
                "tessel_flagstack_parse_namelist: Error opening file missing.nml\n" + SYNTAX + ARGS_SYNTAX},
        RunCase{"namelist_option_without_name",
                {},
                {"-f", "f.tbl", "-n"},
                "tessel_flagstack_parse_namelist: -n <input_namelist_fname> missing argument\n" + NO_NAMELIST +
                    SYNTAX + ARGS_SYNTAX},
        RunCase{"required_input_incomplete",
                {},
                {"-f", "f.tbl", "-g", "g.tbl", "-to", "t.tbl", "-b", "3"},
                NO_NAMELIST + INCOMPLETE + ARGS_INCOMPLETE},
        RunCase{"verbose_switched_on_after_namelist_failure",
                {},
                {"-n", "missing.nml", "-v"},
                "tessel_flagstack_parse_namelist: Error opening file missing.nml\n" +
                    verbose_lines(defaults_with_namelist("missing.nml")) +
                    failed(0x11, "FOPEN_FAILED", 0x1c, "NAMELIST", true)},
        // The refused last item fails the run, so the values read before it show without later steps.
        RunCase{"namelist_values_then_options",
                {{"v.nml", "&TESSELFLAGSTACKIN\n"
                           " verbose = 1,\n"
                           " PREFIX = 'nml_prefix',\n"
                           " FIF_IN = 'fif.tbl',\n"
                           " GEOM_IN = 'geom.tbl',\n"
                           " TILE_TBL = 'tiles.tbl',\n"
                           " USE_BIT_PATTERN = 7,\n"
                           " TILEMAX_X = 512.5,\n"
                           " TILEMAX_Y = 100,\n"
                           " MIN_NUMBER = 3,\n"
                           " TILE_IMG = '" + LONG + "',\n"
                           "&END\n"}},
                {"-n", "v.nml", "-o", "cli_prefix", "-b", "32768", "-ty", "300", "-fr", "-sp", "single", "-mf",
                 "0.25"},
                "tessel_flagstack_parse_namelist: value of TILE_IMG longer than 255 characters\n" +
                    verbose_lines(from_namelist_and_options()) +
                    failed(0x12, "COULDNOTREAD", 0x1c, "NAMELIST", true)}),
    [](const ::testing::TestParamInfo<RunCase> &info) { return std::string(info.param.name); });

// A directory can be opened for reading but gives no data, so the run must take the read failure
// path, not the open failure path.
TEST(FrameRunFiles, DirectoryAsNamelistCannotBeRead)
{
    tessel_test::ScratchDir dir;
    // Must succeed before the run: if sub did not exist, the program would report an open error
    // and the test would fail for the wrong reason.
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), {"-n", "sub"}, dir.path());
    EXPECT_EQ(mask(r.out), BANNER + "tessel_flagstack_parse_namelist: Could not read from file sub\n" + NAMELIST_READ);
    EXPECT_EQ(r.status, 64);
}

// A file that exists but may not be read gives the same message and status as one that does not
// exist.
TEST(FrameRunFiles, UnreadableNamelistCannotBeOpened)
{
    // The effective user id is tested because that is the one the system uses when it checks file
    // permissions.
    if (geteuid() == 0) GTEST_SKIP() << "file permissions do not stop root";
    tessel_test::ScratchDir dir;
    tessel_test::write_file(dir.file("a.nml"), GOOD_NAMELIST);
    // The permissions are removed after writing, since the file could not be opened for writing
    // with mode 0.
    ASSERT_EQ(chmod(dir.file("a.nml").c_str(), 0), 0);
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), {"-n", "a.nml"}, dir.path());
    EXPECT_EQ(mask(r.out), BANNER + "tessel_flagstack_parse_namelist: Error opening file a.nml\n" + NAMELIST_OPEN);
    EXPECT_EQ(r.status, 64);
}

// Runs whose configuration is complete go on to the later steps, whose output is theirs:
// the frame's part is the configuration output first and the report and exit code last.
struct CompleteCase {
    const char *name;
    std::string namelist;  // written as run.nml when not empty
    std::vector<std::string> args;
    std::string expected_start;  // after the banner
    // State after all options are applied, not what the namelist says. Any value other than 0
    // counts, so -1 is verbose too.
    bool verbose;
};

void PrintTo(const CompleteCase &c, std::ostream *os) { *os << c.name; }

class CompleteRun : public ::testing::TestWithParam<CompleteCase> {};

// Checks the start and the end of the output and leaves the middle open. The run may succeed or
// fail in a later step, but the report, the printed code and the exit status must agree with each
// other.
TEST_P(CompleteRun, ConfiguresThenReportsAndExits)
{
    const CompleteCase &c = GetParam();
    tessel_test::ScratchDir dir;
    if (!c.namelist.empty()) tessel_test::write_file(dir.file("run.nml"), c.namelist);
    auto r = tessel_test::run(tessel_test::program("tessel_flagstack"), c.args, dir.path());
    std::string out = mask(r.out);

    std::string start = BANNER + c.expected_start;
    // If the output is shorter than the expected start, substr returns what there is, so the
    // comparison fails with a readable difference.
    EXPECT_EQ(out.substr(0, start.size()), start);

    // Stops here on any other status, such as that of a crash, because the expected ending below
    // is built from it.
    ASSERT_TRUE(r.status == 0 || r.status == 64) << r.status;
    bool failed_run = out.find("tessel_flagstack Error Message      ") != std::string::npos;
    // The report must appear exactly when the status is 64: a silent failure and a reported error
    // with status 0 are both refused.
    EXPECT_EQ(failed_run, r.status == 64);
    std::string end = "Time = <T> seconds\n";
    if (c.verbose)
        end += "tessel_flagstack_error_handler: Exception Handler finished.\n"
               "tessel_flagstack_exit: Memory Deallocated.\n";
    end += "exit code " + std::to_string(r.status) + "\n";
    // Without this guard the subtraction below would wrap around on short output and substr would
    // throw.
    ASSERT_GE(out.size(), end.size());
    EXPECT_EQ(out.substr(out.size() - end.size()), end);
    // A failed run contains the word in its own report, so it can be ruled out only for successful
    // runs.
    if (!failed_run) {
        EXPECT_EQ(out.find("Error"), std::string::npos);
    }
    if (!c.verbose) {
        EXPECT_EQ(out.find("tessel_flagstack_parse_args: I_Verbose"), std::string::npos);
    }
}

// Expected settings of a run configured by run.nml. An empty argument stands for a name that was
// not set, and the default prefix is the one the program starts with.
Settings named(std::string fif, std::string geom, std::string tbl, std::string img, std::string prefix = "flagstack")
{
    Settings s;
    s.namelist = "run.nml";
    s.fif = std::move(fif);
    s.geom = std::move(geom);
    s.tile_tbl = std::move(tbl);
    s.tile_img = std::move(img);
    s.prefix = std::move(prefix);
    return s;
}

// Printed by the namelist step when the group was read without a refusal and set verbose. In
// verbose_one_switched_off it therefore still appears, although -v later silences the settings.
const std::string NAMELIST_FILE_LINE = "tessel_flagstack_parse_namelist: Namelist File = \trun.nml\n";

// Each -v turns the value v into 1 - v, so 0 and 1 swap, but a namelist value of 2 becomes -1,
// which is still verbose.
Settings verbose_minus_one()
{
    Settings s;
    s.namelist = "run.nml";
    s.verbose = -1;
    return s;
}

// 65535.9 is cut to 65535, which is 0xFFFF, and all 16 bits set read as a signed number is -1.
Settings bit_pattern_all()
{
    Settings s;
    s.namelist = "run.nml";
    s.ubp = -1;
    return s;
}

// A namelist name alone makes the input complete, even if the group sets few or no table names.
// Just the first 14 characters of the marker, &TESSELFLAGSTA, are compared, so &TESSELFLAGSTAXXXX
// is accepted. Groups before and after the right one are skipped, and CR LF line ends do no harm.
// In options_override_namelist the first -v is the value of -o and becomes the prefix. The two
// that follow switch verbose from 1 to 0 and back to 1.
INSTANTIATE_TEST_SUITE_P(
    Configurations, CompleteRun,
    ::testing::Values(
        CompleteCase{"options_without_namelist",
                     "",
                     {"-f", "f.tbl", "-g", "g.tbl", "-to", "t.tbl", "-ti", "t.img"},
                     NO_NAMELIST,
                     false},
        CompleteCase{"last_item_before_end_marker",
                     "&TESSELFLAGSTACKIN\n verbose = 1,\n FIF_IN = 'f.tbl',\n GEOM_IN = 'g.tbl'\n&END\n",
                     {"-n", "run.nml"},
                     NAMELIST_FILE_LINE + verbose_lines(named("f.tbl", "g.tbl", "", "")),
                     true},
        CompleteCase{"names_straight_after_commas",
                     "&TESSELFLAGSTACKIN\n verbose=1,FIF_IN='f.tbl',TILE_TBL='t.tbl',TILE_IMG='t.img',\n&END\n",
                     {"-n", "run.nml"},
                     NAMELIST_FILE_LINE + verbose_lines(named("f.tbl", "", "t.tbl", "t.img")),
                     true},
        CompleteCase{"marker_compared_on_14_characters",
                     "&TESSELFLAGSTAXXXX\n verbose = 1,\n PREFIX = 'p',\n&END\n",
                     {"-n", "run.nml"},
                     NAMELIST_FILE_LINE + verbose_lines(named("", "", "", "", "p")),
                     true},
        CompleteCase{"group_after_another_group",
                     "&OTHERGROUP\n PREFIX = 'wrong',\n&END\n"
                     "&TESSELFLAGSTACKIN\r\n verbose = 1,\r\n PREFIX = 'right',\r\n&END\r\n"
                     "&THIRD\n FIF_IN = 'not.tbl',\n&END\n",
                     {"-n", "run.nml"},
                     NAMELIST_FILE_LINE + verbose_lines(named("", "", "", "", "right")),
                     true},
        CompleteCase{"options_override_namelist",
                     "&TESSELFLAGSTACKIN\n verbose = 1,\n FIF_IN = 'nml.tbl',\n GEOM_IN = 'g.tbl',\n&END\n",
                     {"-n", "run.nml", "-f", "cli.tbl", "-o", "-v", "-v", "-v"},
                     NAMELIST_FILE_LINE + verbose_lines(named("cli.tbl", "g.tbl", "", "", "-v")),
                     true},
        CompleteCase{"verbose_two_switched_to_minus_one",
                     "&TESSELFLAGSTACKIN\n verbose = 2,\n&END\n",
                     {"-n", "run.nml", "-v"},
                     NAMELIST_FILE_LINE + verbose_lines(verbose_minus_one()),
                     true},
        CompleteCase{"verbose_one_switched_off",
                     "&TESSELFLAGSTACKIN\n verbose = 1,\n&END\n",
                     {"-n", "run.nml", "-v"},
                     NAMELIST_FILE_LINE,
                     false},
        CompleteCase{"bit_pattern_from_real",
                     "&TESSELFLAGSTACKIN\n verbose = 1,\n USE_BIT_PATTERN = 65535.9,\n&END\n",
                     {"-n", "run.nml"},
                     NAMELIST_FILE_LINE + verbose_lines(bit_pattern_all()),
                     true}),
    [](const ::testing::TestParamInfo<CompleteCase> &info) { return std::string(info.param.name); });

}  // namespace
