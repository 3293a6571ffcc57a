// The run frame of tessel_flagmerge: namelist and command-line steps on their records,
// the decode tables, the error report and exit step, and whole runs of the program
// that end in the frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "merge_fixture.h"
#include "tessel_flagmerge.h"
#include "testsupport.h"

using namespace merge_test;
using tessel_test::ScratchDir;
using tessel_test::write_file;

namespace {

using Records = modulefixture::Records<QMV_Fnames, QMV_File_Lists, QMV_Fits, QMV_Constants, Status,
                                       tessel_flagmerge_init_const>;

// Puts the program's name in front as argv[0], so cases list just the arguments a user would type.
struct Argv : modulefixture::Argv {
    explicit Argv(std::vector<std::string> args) : modulefixture::Argv("tessel_flagmerge", std::move(args)) {}
};

// Runs both configuration steps in the program's order; returns what they printed.
std::string configure(Records &rec, std::vector<std::string> args)
{
    // Built outside the captured block, so the argument strings stay alive through both steps.
    Argv a(std::move(args));
    return capture_stdout([&] {
        // The namelist step goes first, so the command line can override what it stored. Neither
        // call depends on the other's success: a namelist failure stays in the status when the
        // second step finds nothing wrong, and is replaced when it does.
        tessel_flagmerge_parse_namelist(a.argc(), a.argv(), &rec.constants, &rec.fnames, &rec.status);
        tessel_flagmerge_parse_args(a.argc(), a.argv(), &rec.constants, &rec.fnames, &rec.status);
    });
}

// The longest value accepted for an input name.
const std::string L255(255, 'a');
const std::string L256(256, 'a');
// The longest value accepted for the output name. The program puts "!" before that name when
// creating the file, and 254 + 1 is 255 again. A different letter keeps it apart from the other
// two.
const std::string L254(254, 'b');

struct NamelistCase {
    const char *name;
    std::string text;
    // Options placed behind the namelist name, to test how the command line acts on values the
    // namelist has set.
    std::vector<std::string> more_args;  // after -n <file>
    // Two codes in one number: the function in the upper 16 bits and the message in the lower.
    // 0x1C0012 is function 0x1C, NAMELIST, with message 0x12, COULDNOTREAD; 0 is success.
    int status;
    std::string fif, geom, out;
    // Can be 0, 1 or -1 in these cases, and the settings are printed for both non-zero values.
    int verbose;
    std::string printed;  // @ stands for the namelist path
};

// GoogleTest finds this by argument-dependent lookup, so it must stand in the same namespace as
// the struct. It makes a failing case show its name and not a dump of its bytes.
void PrintTo(const NamelistCase &c, std::ostream *os) { *os << c.name; }

class MergeNamelist : public ::testing::TestWithParam<NamelistCase> {};

TEST_P(MergeNamelist, FillsFieldsAndStatus)
{
    const NamelistCase &c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("run.nml");
    write_file(path, c.text);
    // New records for each case, so an expected empty field means that the steps left it empty.
    Records rec;
    std::vector<std::string> args = {"-n", path};
    args.insert(args.end(), c.more_args.begin(), c.more_args.end());
    std::string out = configure(rec, args);
    std::string expected = c.printed;
    // The path differs from run to run and is filled in here. The search starts over each time, so
    // the path must contain no @.
    for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, path);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(rec.status.I_status, c.status);
    // Fields are compared as whole text up to their terminating null, so a stray blank, quote or
    // line break left by the parser would fail the case.
    EXPECT_EQ(rec.fnames.CP_Fname_FIF_In, c.fif);
    EXPECT_EQ(rec.fnames.CP_Fname_Geom_In, c.geom);
    EXPECT_EQ(rec.fnames.CP_Fnames_Out, c.out);
    EXPECT_EQ(rec.status.I_Verbose, c.verbose);
}

// Kept apart from the helper's other lines because the number is appended after it.
const std::string VERBOSE_TAIL = "tessel_flagmerge_parse_args: I_Verbose = \t\t\t";

std::string verbose_lines(const std::string &fif, const std::string &geom, const std::string &out, int verbose)
{
    std::string t = "tessel_flagmerge_parse_args: Input Namelist File = \t@\n"
        "tessel_flagmerge_parse_args: FIF Input Table File = \t" + fif + "\n" +
        "tessel_flagmerge_parse_args: Image Geom Input Table File = \t" + geom + "\n";
    // The program leaves this line out when it has no output name, while the FIF and geometry
    // lines are printed even when empty.
    if (!out.empty()) t += "tessel_flagmerge_parse_args: Output Image File = \t" + out + "\n";
    return t + VERBOSE_TAIL + std::to_string(verbose) + "\n";
}

// One -v turns the level v into 1 - v: 1 becomes 0, 2 becomes -1, and without a namelist value 0
// becomes 1. Keys are matched by case, so "fif_in" and "Verbose" change nothing. An unquoted value
// keeps its line break, as in "o.fits\n". A value that is too long ends the parsing, so the FIF_IN
// after it stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeNamelist,
    ::testing::Values(
        NamelistCase{"all_keys",
                     "&TESSELFLAGMERGEIN\n Comment = 'combined masks',\n FIF_IN = 'fif.tbl',\n"
                     " GEOM_IN = 'tiles.tbl',\n IMAGE_OUT_FITS = 'full.fits',\n&END\n",
                     {}, 0, "fif.tbl", "tiles.tbl", "full.fits", 0, ""},
        NamelistCase{"closing_marker_piece_is_an_item",
                     "&TESSELFLAGMERGEIN\n FIF_IN = 'fif.tbl',\n GEOM_IN = 'tiles.tbl' &END\n",
                     {}, 0, "fif.tbl", "tiles.tbl", "", 0, ""},
        NamelistCase{"name_directly_after_the_comma",
                     "&TESSELFLAGMERGEIN FIF_IN='f',GEOM_IN='g',IMAGE_OUT_FITS=o.fits\n&END\n",
                     {}, 0, "f", "g", "o.fits\n", 0, ""},
        NamelistCase{"items_after_the_closing_marker_ignored",
                     "&TESSELFLAGMERGEIN\n FIF_IN = 'a',\n&END\n GEOM_IN = 'b',\n",
                     {}, 0, "a", "", "", 0, ""},
        NamelistCase{"another_group_first",
                     "&TESSELFLAGSTACKIN\n FIF_IN = 'stack.tbl',\n&END\n"
                     "&TESSELFLAGMERGEIN\n GEOM_IN = 'g.tbl',\n FIF_IN = 'merge.tbl'\n&END\n",
                     {}, 0, "merge.tbl", "g.tbl", "", 0, ""},
        NamelistCase{"whole_marker_compared", "&TESSELFLAGMERGEXX\n FIF_IN = 'a',\n&END\n", {}, 0x1C0012, "", "",
                     "", 0, ""},
        NamelistCase{"marker_at_the_end", " FIF_IN = 'a',\n&TESSELFLAGMERGEIN", {}, 0x1C0012, "", "", "", 0, ""},
        NamelistCase{"no_ampersand", " FIF_IN = 'a',\n", {}, 0x1C0012, "", "", "", 0, ""},
        NamelistCase{"last_key_wins_and_case_counts",
                     "&TESSELFLAGMERGEIN\n FIF_IN = 'a',\n fif_in = 'b',\n Verbose = 1,\n FIF_IN = 'c',\n&END\n",
                     {}, 0, "c", "", "", 0, ""},
        NamelistCase{"verbose_key_and_its_lines",
                     "&TESSELFLAGMERGEIN\n verbose = 1,\n FIF_IN = 'f',\n&END\n",
                     {}, 0, "f", "", "", 1,
                     "tessel_flagmerge_parse_namelist: Namelist File = \t@\n" + verbose_lines("f", "", "", 1)},
        NamelistCase{"one_switch_turns_verbose_1_off", "&TESSELFLAGMERGEIN\n verbose = 1,\n&END\n", {"-v"}, 0, "",
                     "", "", 0, "tessel_flagmerge_parse_namelist: Namelist File = \t@\n"},
        NamelistCase{"one_switch_makes_verbose_2_minus_1", "&TESSELFLAGMERGEIN\n verbose = 2,\n&END\n", {"-v"}, 0,
                     "", "", "", -1,
                     "tessel_flagmerge_parse_namelist: Namelist File = \t@\n" + verbose_lines("", "", "", -1)},
        NamelistCase{"command_line_overrides", "&TESSELFLAGMERGEIN\n FIF_IN = 'a',\n IMAGE_OUT_FITS = 'x'\n&END\n",
                     {"-fif", "cli.tbl", "-o", "cli.fits"}, 0, "cli.tbl", "", "cli.fits", 0, ""},
        NamelistCase{"value_of_255_characters_fits", "&TESSELFLAGMERGEIN\n GEOM_IN = '" + L255 + "',\n&END\n", {}, 0,
                     "", L255, "", 0, ""},
        NamelistCase{"value_of_256_characters_refused",
                     "&TESSELFLAGMERGEIN\n GEOM_IN = '" + L256 + "',\n FIF_IN = 'f',\n&END\n", {}, 0x1C0012, "", "",
                     "", 0, "tessel_flagmerge_parse_namelist: value of GEOM_IN longer than 255 characters\n"},
        NamelistCase{"output_name_of_254_characters_fits",
                     "&TESSELFLAGMERGEIN\n IMAGE_OUT_FITS = '" + L254 + "',\n&END\n", {}, 0, "", "", L254, 0, ""},
        NamelistCase{"output_name_of_255_characters_refused",
                     "&TESSELFLAGMERGEIN\n IMAGE_OUT_FITS = '" + L255 + "',\n&END\n", {}, 0x1C0012, "", "", "", 0,
                     "tessel_flagmerge_parse_namelist: value of IMAGE_OUT_FITS longer than 254 characters\n"}));

struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    // Packed as in the namelist cases: 0x200014 is function 0x20, PARSE_ARGS, with message 0x14
    // for missing names, and 0x200018 has message 0x18 for wrong syntax.
    int status;
    // Checked after failures too, since a name read before or after the faulty argument is still
    // stored.
    std::string fif, geom, out;
    std::string printed;
};

void PrintTo(const ArgsCase &c, std::ostream *os) { *os << c.name; }

class MergeArgs : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(MergeArgs, FillsFieldsAndStatus)
{
    const ArgsCase &c = GetParam();
    Records rec;
    // Both steps run here as well, so the expected text includes what the namelist step prints
    // when it finds no -n.
    EXPECT_EQ(configure(rec, c.args), c.printed);
    EXPECT_EQ(rec.status.I_status, c.status);
    EXPECT_EQ(rec.fnames.CP_Fname_FIF_In, c.fif);
    EXPECT_EQ(rec.fnames.CP_Fname_Geom_In, c.geom);
    EXPECT_EQ(rec.fnames.CP_Fnames_Out, c.out);
}

// Printed when there are arguments but no -n among them. A run without arguments prints the
// INCOMPLETE text alone.
const std::string NOTE = "tessel_flagmerge_parse_namelist: Information only: Namelist not specified.\n";

// An unknown option is reported and skipped, but a bare word behind it, such as "y" after "-x", is
// a syntax error. The word after a known option is its value even when it starts with a minus. A
// namelist name that is too long is reported by both steps, as each reads -n for itself, and the
// status is that of the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeArgs,
    ::testing::Values(
        ArgsCase{"no_arguments", {}, 0x200014, "", "", "", INCOMPLETE},
        ArgsCase{"three_names_complete", {"-f", "a", "-g", "b", "-o", "c"}, 0, "a", "b", "c", NOTE},
        ArgsCase{"only_the_second_character_counts",
                 {"-fif", "a", "-geom", "b", "-out", "c"}, 0, "a", "b", "c", NOTE},
        ArgsCase{"value_may_begin_with_minus", {"-f", "-a", "-g", "-b", "-o", "-c"}, 0, "-a", "-b", "-c", NOTE},
        ArgsCase{"unknown_option_alone_is_reported_and_passed",
                 {"-x", "-f", "a", "-g", "b", "-o", "c", "-"}, 0, "a", "b", "c",
                 NOTE + "tessel_flagmerge_parse_args: unknown argument\n"
                        "tessel_flagmerge_parse_args: unknown argument\n"},
        ArgsCase{"value_behind_unknown_option_is_stray",
                 {"-x", "y", "-f", "a", "-g", "b", "-o", "c"}, 0x200018, "a", "b", "c",
                 NOTE + "tessel_flagmerge_parse_args: unknown argument\n" + SYNTAX},
        ArgsCase{"output_missing_at_the_end", {"-f", "a", "-g", "b", "-o"}, 0x200018, "a", "b", "", NOTE + SYNTAX},
        ArgsCase{"output_not_given", {"-f", "a", "-g", "b"}, 0x200014, "a", "b", "", NOTE + INCOMPLETE},
        ArgsCase{"two_switches_leave_verbose_off", {"-v", "-f", "a", "-g", "b", "-o", "c", "-v"}, 0, "a", "b", "c",
                 NOTE},
        ArgsCase{"one_switch_prints_the_settings", {"-f", "a", "-g", "b", "-o", "c", "-v"}, 0, "a", "b", "c",
                 NOTE + "tessel_flagmerge_parse_args: Input Namelist File = \t\n"
                        "tessel_flagmerge_parse_args: FIF Input Table File = \ta\n"
                        "tessel_flagmerge_parse_args: Image Geom Input Table File = \tb\n"
                        "tessel_flagmerge_parse_args: Output Image File = \tc\n"
                        "tessel_flagmerge_parse_args: I_Verbose = \t\t\t1\n"},
        ArgsCase{"name_of_255_characters_fits", {"-f", L255, "-g", "b", "-o", "c"}, 0, L255, "b", "c", NOTE},
        ArgsCase{"name_of_256_characters_refused", {"-f", L256, "-g", "b", "-o", "c"}, 0x200018, "", "b", "c",
                 NOTE + "tessel_flagmerge_parse_args: value of -f longer than 255 characters\n" + SYNTAX},
        ArgsCase{"output_of_254_characters_fits", {"-f", "a", "-g", "b", "-o", L254}, 0, "a", "b", L254, NOTE},
        ArgsCase{"output_of_255_characters_refused", {"-f", "a", "-g", "b", "-o", L255}, 0x200018, "a", "b", "",
                 NOTE + "tessel_flagmerge_parse_args: value of -o longer than 254 characters\n" + SYNTAX},
        ArgsCase{"namelist_name_too_long", {"-n", L256}, 0x200018, "", "", "",
                 "tessel_flagmerge_parse_namelist: value of -n longer than 255 characters\n"
                 "tessel_flagmerge_parse_args: value of -n longer than 255 characters\n" +
                     SYNTAX}));

TEST(MergeFrame, DecodeTablesHaveTheModulesOwnEntries)
{
    // One number is looked up in both tables, which have different gaps: 7 has a message but no
    // function, 8 a function but no message, 33 neither. 32 is known as a function and unknown as
    // a message, so the tables also end at different codes. 113 is 0x71.
    struct Case {
        int code;
        const char *function;
        const char *message;
    } cases[] = {
        {0, "No function", "No Exceptions"},   {4, "FIF_READ", "UNMATCHED NUMBER OF FILES"},
        {5, "READ_GEOM", "FITSOPEN_FAILED"},   {7, "Unknown function.", "BAD_KEYWORD_WRITE"},
        {8, "VEC_MULT", "Unknown error"},      {17, "COMPUTE_RESULTS", "FOPEN_FAILED"},
        {20, "READ_DATA", "REQ_ARGS_INCOMP"},  {26, "Unknown function.", "TABLE_READ"},
        {31, "OUTPUT", "IMAGE_OUT_OF_FIF"},    {32, "PARSE_ARGS", "Unknown error"},
        {33, "Unknown function.", "Unknown error"}, {113, "Unknown function.", "MALLOC_FAILED"},
    };
    for (const Case &c : cases) {
        // The decoders receive no length, so the buffers must have the full QMV_TEXT size.
        char function[QMV_TEXT], message[QMV_TEXT];
        tessel_flagmerge_decode_fcnname(c.code, function);
        tessel_flagmerge_decode_message(c.code, message);
        EXPECT_STREQ(function, c.function) << c.code;
        EXPECT_STREQ(message, c.message) << c.code;
    }
}

TEST(MergeFrame, ReportDropsBit0x1000AndExitFreesEverything)
{
    Records rec;
    // Function 0x1F and lower half 0x1007. Without the bit 0x1000 the message code is 0x0007,
    // which is what the report must print.
    rec.status.I_status = 0x1F1007;
    // Turns on the two closing lines, one from the error handler and one from the exit step.
    rec.status.I_Verbose = 1;
    rec.lists.Num_Images = 2;
    // Zeroed memory leaves the first entry null while the second gets a buffer below, so the exit
    // step meets both kinds. The C allocator is used because the module, not the test, releases
    // this memory.
    rec.lists.Images = static_cast<char **>(std::calloc(2, sizeof(char *)));
    rec.lists.Images[1] = static_cast<char *>(std::calloc(QMV_TEXT, 1));
    // The exit step frees these arrays as well, so they are real allocations and not addresses of
    // local variables.
    for (int **a : {&rec.constants.Img_Id, &rec.constants.Img_Xsize, &rec.constants.Img_Ysize,
                    &rec.constants.Img_Xoff, &rec.constants.Img_Yoff})
        *a = static_cast<int *>(std::calloc(2, sizeof(int)));
    WorldCoor *wcs = nullptr;
    std::string out = capture_stdout([&] {
        // The report comes first because it reads the packed status, which is 64 once both calls
        // are done.
        tessel_flagmerge_error_handler(&rec.status, &rec.fnames);
        tessel_flagmerge_exit(&rec.lists, &rec.constants, &rec.status, &wcs);
    });
    // Masking replaces the elapsed seconds by <T>, the one part of this text that varies between
    // runs.
    EXPECT_EQ(mask(out), "tessel_flagmerge Error Message      0x0007: BAD_KEYWORD_WRITE.\n"
                         "tessel_flagmerge Error in Function  0x001f: OUTPUT.\n"
                         "Time = <T> seconds\n"
                         "tessel_flagmerge_error_handler: Exception Handler finished.\n"
                         "tessel_flagmerge_exit: Memory Deallocated.\n");
    EXPECT_EQ(rec.status.I_status, 64);
    // Freed pointers are set to null, so they cannot be used or freed a second time by mistake.
    EXPECT_EQ(rec.lists.Images, nullptr);
    EXPECT_EQ(rec.constants.Img_Xoff, nullptr);
    EXPECT_EQ(rec.constants.Img_Id, nullptr);
}

// Whole runs of the real program that end in the frame's own steps.
struct RunCase {
    const char *name;
    // File name to content. The names are relative to the scratch folder, and an empty map gives a
    // run without input files.
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    // Compared from the banner to the last line, so an extra or missing message fails the case.
    std::string expected;  // whole masked output
};

void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

class MergeRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(MergeRun, PrintsWholeOutputAndExitStatus)
{
    const RunCase &c = GetParam();
    ScratchDir dir;
    for (const auto &f : c.files) write_file(dir.file(f.first), f.second);
    // Started inside the scratch folder, so the bare names in the arguments and in the messages
    // need no replacement.
    auto r = tessel_test::run(tessel_test::program("tessel_flagmerge"), c.args, dir.path());
    EXPECT_EQ(mask(r.out), c.expected);
    // The status is fixed because this suite holds failing runs only; a case that succeeds would
    // need another test.
    EXPECT_EQ(r.status, 64);
}

// With "stray" after a missing namelist both messages are printed, but the final report names
// PARSE_ARGS, as the later failure overwrites the status. A namelist without names passes both
// configuration steps, since the check for missing names does not apply when -n is given, and the
// run stops on opening the empty FIF name.
INSTANTIATE_TEST_SUITE_P(
    Failures, MergeRun,
    ::testing::Values(
        RunCase{"no_arguments", {}, {}, banner(false) + INCOMPLETE + failed(0x14, "REQ_ARGS_INCOMP", 0x20, "PARSE_ARGS")},
        RunCase{"missing_namelist", {}, {"-n", "missing.nml"},
                banner(false) + "tessel_flagmerge_parse_namelist: Error opening file missing.nml\n" +
                    failed(0x11, "FOPEN_FAILED", 0x1c, "NAMELIST")},
        RunCase{"empty_namelist", {{"e.nml", ""}}, {"-n", "e.nml"},
                banner(false) + "tessel_flagmerge_parse_namelist: Could not read from file e.nml\n" +
                    failed(0x12, "COULDNOTREAD", 0x1c, "NAMELIST")},
        RunCase{"namelist_of_the_other_module", {{"s.nml", "&TESSELFLAGSTACKIN\n FIF_IN = 'f',\n&END\n"}},
                {"-n", "s.nml"}, banner(false) + failed(0x12, "COULDNOTREAD", 0x1c, "NAMELIST")},
        RunCase{"command_line_failure_replaces_namelist_failure", {}, {"-n", "missing.nml", "stray"},
                banner(false) + "tessel_flagmerge_parse_namelist: Error opening file missing.nml\n" + SYNTAX +
                    failed(0x18, "CL_ARGS_INCRT", 0x20, "PARSE_ARGS")},
        RunCase{"namelist_without_names_fails_on_the_empty_fif",
                {{"v.nml", "&TESSELFLAGMERGEIN\n verbose = 1\n&END\n"}},
                {"-n", "v.nml"},
                banner(false) + "tessel_flagmerge_parse_namelist: Namelist File = \tv.nml\n" +
                    "tessel_flagmerge_parse_args: Input Namelist File = \tv.nml\n"
                    "tessel_flagmerge_parse_args: FIF Input Table File = \t\n"
                    "tessel_flagmerge_parse_args: Image Geom Input Table File = \t\n"
                    "tessel_flagmerge_parse_args: I_Verbose = \t\t\t1\n"
                    " fif_updat_table: FIF input filename = \n"
                    " read_fif_input table error: open ifile = \n" +
                    failed(0x11, "FOPEN_FAILED", 0x04, "FIF_READ", true)}));

}  // namespace
