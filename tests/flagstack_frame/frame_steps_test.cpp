// Calls the frame's steps on their run records: the fields each option and key fills,
// the status words, the error report's decoding and the exit step's release of memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>
#include <unistd.h>

#include "frame_texts.h"
#include "modulefixture.h"
#include "tessel_flagstack.h"
#include "testsupport.h"

using namespace frame_test;

namespace {

using modulefixture::StdoutCapture;

using Records = modulefixture::Records<QMV_Fnames, QMV_File_Lists, QMV_Fits, QMV_Constants, Status,
                                       tessel_flagstack_init_const>;

// Supplies the program name to the base, so tests list only the arguments that follow it.
struct Argv : modulefixture::Argv {
    explicit Argv(std::vector<std::string> args) : modulefixture::Argv("tessel_flagstack", std::move(args)) {}
};

// Runs the namelist step alone on the given text, by way of a real file, and returns what it
// printed. The results are left in rec.
std::string run_namelist(Records &rec, const std::string &text)
{
    tessel_test::ScratchDir dir;
    std::string path = dir.file("run.nml");
    tessel_test::write_file(path, text);
    // The step is called inside this process, without the run folder that whole program runs are
    // given, so -n carries the path from dir.file.
    Argv a({"-n", path});
    // Capturing starts after the file and arguments are ready, so the returned text holds the
    // output of the step and nothing else.
    StdoutCapture cap;
    tessel_flagstack_parse_namelist(a.argc(), a.argv(), &rec.constants, &rec.fnames, &rec.status);
    return cap.finish();
}

// Runs the argument step alone. For this step -n is just a name to record: tests pass run.nml or
// a.nml without creating such a file, and the step still succeeds.
std::string run_args(Records &rec, std::vector<std::string> args)
{
    Argv a(std::move(args));
    StdoutCapture cap;
    tessel_flagstack_parse_args(a.argc(), a.argv(), &rec.constants, &rec.fnames, &rec.status);
    return cap.finish();
}

// Starts from records full of leftovers, so a field that the step forgets to set shows up as a
// wrong value.
TEST(Defaults, SetEveryStartValue)
{
    Records rec;
    // A non-zero fill is needed here: with zeroed memory, most checks below would pass even if the
    // step did nothing.
    std::memset(&rec.constants, 0x5a, sizeof rec.constants);
    std::memset(&rec.fnames, 0x5a, sizeof rec.fnames);
    std::memset(&rec.fits, 0x5a, sizeof rec.fits);
    std::memset(&rec.lists, 0x5a, sizeof rec.lists);
    // The step must also clear an earlier failure and the verbose setting, so both start non-zero.
    rec.status = {0x200018, 3};
    tessel_flagstack_init_const(&rec.fnames, &rec.lists, &rec.fits, &rec.constants, &rec.status);
    const QMV_Constants &c = rec.constants;
    EXPECT_EQ(rec.status.I_status, 0);
    EXPECT_EQ(rec.status.I_Verbose, 0);
    EXPECT_STREQ(c.Prefix, "flagstack");
    EXPECT_EQ(c.UBP, 0);
    EXPECT_EQ(c.n_planes, 0);
    for (int p : c.planes) EXPECT_EQ(p, 0);
    EXPECT_EQ(c.SP + c.MP + c.Frac, 0);
    // The one number whose start value is not 0. The namelist key MIN_NUMBER without digits can
    // still set it to 0.
    EXPECT_EQ(c.Min_Num, 1);
    EXPECT_EQ(c.Min_Frac, 0.0f);
    EXPECT_EQ(c.TileMax_X, 0.0f);
    EXPECT_EQ(c.TileMax_Y, 0.0f);
    EXPECT_EQ(c.Num_Tiles + c.Num_Xtiles + c.Num_Ytiles + c.Img_Num, 0);
    // The exit step releases these arrays, so they must start as null. A leftover 0x5a pattern
    // would be taken for allocated memory.
    for (int *p : {c.Tile_Xsize, c.Tile_Ysize, c.Tile_Xoff, c.Tile_Yoff, c.Img_Id, c.Img_Xsize, c.Img_Ysize,
                   c.Img_Xoff, c.Img_Yoff})
        EXPECT_EQ(p, nullptr);
    EXPECT_EQ(c.Img_Tiles, nullptr);
    EXPECT_EQ(c.Img_Open, nullptr);
    EXPECT_EQ(rec.lists.Num_Images, 0);
    EXPECT_EQ(rec.lists.Images, nullptr);
    // Each name must be ended at its first character, because the 0x5a fill would otherwise read
    // as text.
    for (const char *name : {rec.fnames.CP_Fname_Namelist, rec.fnames.CP_Fname_FIF_In, rec.fnames.CP_Fname_Geom_In,
                             rec.fnames.CP_Fname_Tile_Tbl, rec.fnames.CP_Fname_Tile_Img, rec.fnames.CP_Fnames_In,
                             rec.fnames.CP_Fnames_Out, rec.fits.CP_Fname_FITS_In, rec.fits.CP_Fname_FITS_Out,
                             rec.fits.CP_Fname_SP_FITS_Out})
        EXPECT_STREQ(name, "");
    EXPECT_EQ(rec.fits.I_NX + rec.fits.I_NY + rec.fits.I_NZ, 0);
}

// One group text and the fields it must fill. The check runs after the step, and its expectations
// do not stop the test, so several wrong fields are reported together.
struct KeyCase {
    const char *name;
    std::string items;  // between the group marker and the closing marker
    std::function<void(const Records &)> check;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class NamelistKeys : public ::testing::TestWithParam<KeyCase> {};

// Every case here must be accepted with status 0. Refused values are tested separately in the
// NamelistGroup tests.
TEST_P(NamelistKeys, FillTheirFields)
{
    const KeyCase &c = GetParam();
    Records rec;
    // The items follow the marker directly, so they must begin with a line end: the marker needs a
    // character after it.
    std::string out = run_namelist(rec, "&TESSELFLAGSTACKIN" + c.items + "&END\n");
    EXPECT_EQ(rec.status.I_status, 0);
    // Reading a valid group is silent unless the group itself switches verbose on.
    if (!rec.status.I_Verbose) {
        EXPECT_EQ(out, "");
    }
    c.check(rec);
}

// USE_BIT_PATTERN is read as a real, cut toward zero and reduced to its low 16 bits, taken as
// signed: 65541 is 65536 + 5 and gives 5, -1.9 gives -1, and 1e30 and text give 0. In quoted text
// a doubled quote stands for one quote. Unquoted text runs up to the comma and keeps the line end
// before it. A repeated key overwrites the earlier value.
INSTANTIATE_TEST_SUITE_P(
    Keys, NamelistKeys,
    ::testing::Values(
        KeyCase{"text_keys",
                "\n PREFIX = 'out/p x',\n FIF_IN = 'f.tbl',\n GEOM_IN = 'g.tbl',\n TILE_TBL = 't.tbl',\n"
                " TILE_IMG = 'ti.txt',\n",
                [](const Records &r) {
                    // Slashes and blanks inside the quotes belong to the value.
                    EXPECT_STREQ(r.constants.Prefix, "out/p x");
                    EXPECT_STREQ(r.fnames.CP_Fname_FIF_In, "f.tbl");
                    EXPECT_STREQ(r.fnames.CP_Fname_Geom_In, "g.tbl");
                    EXPECT_STREQ(r.fnames.CP_Fname_Tile_Tbl, "t.tbl");
                    EXPECT_STREQ(r.fnames.CP_Fname_Tile_Img, "ti.txt");
                    // Setting the general prefix must not switch on single plane output. That is
                    // tied to SINGLE_PLANE_PREFIX.
                    EXPECT_EQ(r.constants.SP, 0);
                }},
        KeyCase{"single_plane_prefix_sets_SP", "\n SINGLE_PLANE_PREFIX = 'sp',\n",
                [](const Records &r) {
                    EXPECT_STREQ(r.constants.SP_Prefix, "sp");
                    // The key both stores the text and switches SP on, so the group needs no
                    // separate switch for it.
                    EXPECT_EQ(r.constants.SP, 1);
                }},
        KeyCase{"integers", "\n MULTI_PLANE = 2,\n MIN_NUMBER = 4\n,\n verbose = 3,\n",
                [](const Records &r) {
                    EXPECT_EQ(r.constants.MP, 2);
                    // The line end between 4 and its comma does not disturb a number, unlike
                    // unquoted text, which would keep it.
                    EXPECT_EQ(r.constants.Min_Num, 4);
                    // The number is stored as given, not reduced to 0 or 1, which matters for how
                    // -v changes it later.
                    EXPECT_EQ(r.status.I_Verbose, 3);
                }},
        KeyCase{"integer_without_digits_is_zero", "\n MULTI_PLANE = 'yes',\n MIN_NUMBER = x,\n",
                [](const Records &r) {
                    EXPECT_EQ(r.constants.MP, 0);
                    // The start value 1 is overwritten with 0. The command line behaves
                    // differently: there, a word that is no number leaves the field alone.
                    EXPECT_EQ(r.constants.Min_Num, 0);
                }},
        KeyCase{"reals", "\n TILEMAX_X = 512.5,\n TILEMAX_Y = 1e3\n,\n MIN_FRACTION = 0.25,\n",
                [](const Records &r) {
                    // The three values can be held exactly in binary, so comparing floats for
                    // equality is reliable here.
                    EXPECT_EQ(r.constants.TileMax_X, 512.5f);
                    EXPECT_EQ(r.constants.TileMax_Y, 1000.0f);
                    EXPECT_EQ(r.constants.Min_Frac, 0.25f);
                }},
        KeyCase{"bit_pattern_truncated_to_low_16_bits", "\n USE_BIT_PATTERN = 65535.9,\n",
                [](const Records &r) { EXPECT_EQ(r.constants.UBP, -1); }},
        KeyCase{"bit_pattern_above_16_bits", "\n USE_BIT_PATTERN = 65541,\n",
                [](const Records &r) { EXPECT_EQ(r.constants.UBP, 5); }},
        KeyCase{"bit_pattern_truncated_toward_zero", "\n USE_BIT_PATTERN = -1.9,\n",
                [](const Records &r) { EXPECT_EQ(r.constants.UBP, -1); }},
        KeyCase{"bit_pattern_huge", "\n USE_BIT_PATTERN = 1e30,\n",
                [](const Records &r) { EXPECT_EQ(r.constants.UBP, 0); }},
        KeyCase{"bit_pattern_not_a_number", "\n USE_BIT_PATTERN = 'x',\n",
                [](const Records &r) { EXPECT_EQ(r.constants.UBP, 0); }},
        KeyCase{"keys_case_sensitive", "\n Verbose = 1,\n prefix = 'low',\n",
                [](const Records &r) {
                    // Verbose and prefix count as unknown keys and are skipped without a message,
                    // so the start values remain.
                    EXPECT_EQ(r.status.I_Verbose, 0);
                    EXPECT_STREQ(r.constants.Prefix, "flagstack");
                }},
        KeyCase{"last_one_wins", "\n PREFIX = 'a',\n PREFIX = 'b',\n",
                [](const Records &r) { EXPECT_STREQ(r.constants.Prefix, "b"); }},
        KeyCase{"comments_and_unknown_keys_ignored",
                "\n Comment = 'PREFIX = x',\n# PREFIX = 'y'\n,\n UNKNOWN = 1,\n FIF_IN = 'f.tbl',\n",
                [](const Records &r) {
                    // Text that looks like a key inside a quoted value is not taken as one. A line
                    // starting with # is an item like any other and ends at the next comma, which
                    // is why the text has a comma on its own line.
                    EXPECT_STREQ(r.constants.Prefix, "flagstack");
                    EXPECT_STREQ(r.fnames.CP_Fname_FIF_In, "f.tbl");
                }},
        KeyCase{"quotes_inside_values", "\n PREFIX = 'it''s',\n",
                [](const Records &r) { EXPECT_STREQ(r.constants.Prefix, "it's"); }},
        KeyCase{"unquoted_text_keeps_its_line_end", "\n PREFIX = plain\n,\n",
                [](const Records &r) { EXPECT_STREQ(r.constants.Prefix, "plain\n"); }},
        KeyCase{"names_straight_after_commas", "\n MIN_NUMBER=2,MULTI_PLANE=1,TILEMAX_X=64\n",
                [](const Records &r) {
                    // Commas alone separate items. Neither blanks nor line ends are needed, and
                    // the last item ends at the closing marker.
                    EXPECT_EQ(r.constants.Min_Num, 2);
                    EXPECT_EQ(r.constants.MP, 1);
                    EXPECT_EQ(r.constants.TileMax_X, 64.0f);
                }},
        KeyCase{"last_item_without_comma", "\n FIF_IN = 'f.tbl',\n GEOM_IN = 'g.tbl'\n",
                [](const Records &r) { EXPECT_STREQ(r.fnames.CP_Fname_Geom_In, "g.tbl"); }},
        KeyCase{"value_of_255_characters_fits", "\n PREFIX = '" + std::string(255, 'p') + "',\n",
                [](const Records &r) { EXPECT_EQ(std::string(r.constants.Prefix), std::string(255, 'p')); }}),
    [](const ::testing::TestParamInfo<KeyCase> &info) { return std::string(info.param.name); });

// The ampersand of &END ends the group even in the middle of a line, so 5 is still read but
// nothing after it is.
TEST(NamelistGroup, ItemsEndAtTheFirstAmpersand)
{
    Records rec;
    std::string out = run_namelist(rec, "&TESSELFLAGSTACKIN\n PREFIX = 'a',\n MIN_NUMBER = 5 &END\n"
                                        " PREFIX = 'after',\n MULTI_PLANE = 1,\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(rec.status.I_status, 0);
    EXPECT_STREQ(rec.constants.Prefix, "a");
    EXPECT_EQ(rec.constants.Min_Num, 5);
    // The key behind &END is well formed, so 0 here shows that reading stopped.
    EXPECT_EQ(rec.constants.MP, 0);
}

// The end of the text closes both the last item and the group, so a file without &END and without
// a final comma is still accepted in full.
TEST(NamelistGroup, TextEndsTheItemsWithoutClosingMarker)
{
    Records rec;
    run_namelist(rec, "&TESSELFLAGSTACKIN\n PREFIX = 'a',\n MULTI_PLANE = 1");
    EXPECT_EQ(rec.status.I_status, 0);
    EXPECT_STREQ(rec.constants.Prefix, "a");
    EXPECT_EQ(rec.constants.MP, 1);
}

// The first text ends right at the marker and is refused. With a single line end more, the group
// counts as found and, though empty, succeeds.
TEST(NamelistGroup, MarkerNeedsOneCharacterAfterIt)
{
    Records ends;
    run_namelist(ends, "&TESSELFLAGSTACKIN");
    // 0x1C is the namelist function and 0x12 is COULDNOTREAD, the same status as for a file that
    // could not be read.
    EXPECT_EQ(ends.status.I_status, 0x1C0012);
    Records one_more;
    run_namelist(one_more, "&TESSELFLAGSTACKIN\n");
    EXPECT_EQ(one_more.status.I_status, 0);
}

// 256 characters is one more than fits. The refusal stops the reading: the earlier g.tbl stays,
// and PREFIX, which comes later, is not read.
TEST(NamelistGroup, RefusedValueLeavesFieldAndFailsStep)
{
    Records rec;
    std::string out = run_namelist(rec, "&TESSELFLAGSTACKIN\n verbose = 1,\n GEOM_IN = 'g.tbl',\n GEOM_IN = '" +
                                            std::string(256, 'g') + "',\n PREFIX = 'later',\n&END\n");
    // Although verbose = 1 was already read, the line with the namelist's file name does not
    // appear, because the step fails before it.
    EXPECT_EQ(out, "tessel_flagstack_parse_namelist: value of GEOM_IN longer than 255 characters\n");
    EXPECT_EQ(rec.status.I_status, 0x1C0012);
    EXPECT_STREQ(rec.fnames.CP_Fname_Geom_In, "g.tbl");
    EXPECT_STREQ(rec.constants.Prefix, "flagstack");
}

// The limit of 255 characters applies to values that are stored. Text that is skipped may be
// longer and does not fail the step.
TEST(NamelistGroup, LongCommentsAndUnknownValuesPass)
{
    Records rec;
    std::string long_text(400, 'c');
    run_namelist(rec, "&TESSELFLAGSTACKIN\n# " + long_text + "\n,\n Comment = '" + long_text + "',\n OTHER = '" +
                          long_text + "',\n PREFIX = 'p',\n&END\n");
    EXPECT_EQ(rec.status.I_status, 0);
    EXPECT_STREQ(rec.constants.Prefix, "p");
}

// The namelist step leaves the message to the argument step, which finds the input incomplete and
// replaces this status with 0x200014. A whole run without arguments therefore does not show
// NO_ARGS.
TEST(NamelistStep, NoArgumentsSetsItsStatusSilently)
{
    Records rec;
    Argv a({});
    StdoutCapture cap;
    tessel_flagstack_parse_namelist(a.argc(), a.argv(), &rec.constants, &rec.fnames, &rec.status);
    EXPECT_EQ(cap.finish(), "");
    EXPECT_EQ(rec.status.I_status, 0x1C0013);
}

// All arguments are searched before a file is opened, so the first name, whose file does not
// exist, causes no error.
TEST(NamelistStep, LaterNamelistOptionWins)
{
    tessel_test::ScratchDir dir;
    tessel_test::write_file(dir.file("b.nml"), "&TESSELFLAGSTACKIN\n PREFIX = 'from_b',\n&END\n");
    Records rec;
    // Also shows that -name counts as -n and that -o with its value is passed over by this step.
    Argv a({"-n", dir.file("missing.nml"), "-o", "x", "-name", dir.file("b.nml")});
    StdoutCapture cap;
    tessel_flagstack_parse_namelist(a.argc(), a.argv(), &rec.constants, &rec.fnames, &rec.status);
    EXPECT_EQ(cap.finish(), "");
    EXPECT_EQ(rec.status.I_status, 0);
    EXPECT_STREQ(rec.constants.Prefix, "from_b");
    EXPECT_EQ(std::string(rec.fnames.CP_Fname_Namelist), dir.file("b.nml"));
}

// One set of options for the argument step and the fields it must fill, optionally with values put
// into the records first.
struct OptionCase {
    const char *name;
    std::vector<std::string> args;  // "-n run.nml" is added, so the input is complete
    // May be null when the case needs no earlier values.
    std::function<void(Records &)> before;
    std::function<void(const Records &)> check;
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }

class Options : public ::testing::TestWithParam<OptionCase> {};

// Runs the argument step alone, so every value seen comes from the options, from before or from
// the start values, not from a namelist.
TEST_P(Options, FillTheirFields)
{
    const OptionCase &c = GetParam();
    Records rec;
    // An empty std::function throws when called, so it is tested first.
    if (c.before) c.before(rec);
    std::vector<std::string> args = c.args;
    // Added last, so a case whose own last option lacks its value would take -n as that value and
    // leave run.nml stray.
    args.push_back("-n");
    args.push_back("run.nml");
    std::string out = run_args(rec, args);
    EXPECT_EQ(rec.status.I_status, 0);
    if (!rec.status.I_Verbose) {
        EXPECT_EQ(out, "");
    }
    EXPECT_STREQ(rec.fnames.CP_Fname_Namelist, "run.nml");
    c.check(rec);
}

// The bit pattern keeps its low 16 bits as a signed number: 32768 becomes -32768, and 65537, which
// is 65536 + 1, becomes 1. Each -v replaces the verbose value v with 1 - v: two of them lead from
// 0 over 1 back to 0, one leads from 1 to 0, and one leads from 2 to -1.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        OptionCase{"names", {"-f", "f.tbl", "-g", "g.tbl", "-to", "t.tbl", "-ti", "ti.txt", "-o", "pre"}, nullptr,
                   [](const Records &r) {
                       EXPECT_STREQ(r.fnames.CP_Fname_FIF_In, "f.tbl");
                       EXPECT_STREQ(r.fnames.CP_Fname_Geom_In, "g.tbl");
                       EXPECT_STREQ(r.fnames.CP_Fname_Tile_Tbl, "t.tbl");
                       EXPECT_STREQ(r.fnames.CP_Fname_Tile_Img, "ti.txt");
                       EXPECT_STREQ(r.constants.Prefix, "pre");
                   }},
        OptionCase{"values_taken_whole", {"-o", "-v", "-g", "with blank"}, nullptr,
                   [](const Records &r) {
                       // An option that needs a value takes the next argument whatever it looks
                       // like, so -v is a prefix here and verbose stays 0.
                       EXPECT_STREQ(r.constants.Prefix, "-v");
                       EXPECT_STREQ(r.fnames.CP_Fname_Geom_In, "with blank");
                       EXPECT_EQ(r.status.I_Verbose, 0);
                   }},
        OptionCase{"continuations_ignored", {"-geometry", "g.tbl", "-tox", "t.tbl", "-output", "p", "-bits", "3"},
                   nullptr,
                   [](const Records &r) {
                       // Letters after a recognised option are ignored: -geometry acts as -g, -tox
                       // as -to and -bits as -b.
                       EXPECT_STREQ(r.fnames.CP_Fname_Geom_In, "g.tbl");
                       EXPECT_STREQ(r.fnames.CP_Fname_Tile_Tbl, "t.tbl");
                       EXPECT_STREQ(r.constants.Prefix, "p");
                       EXPECT_EQ(r.constants.UBP, 3);
                   }},
        OptionCase{"single_plane", {"-s", "sp1", "-sp", "sp2"}, nullptr,
                   [](const Records &r) {
                       // The forms -s and -sp are the same option. The second one replaces the
                       // first prefix, and SP stays 1 instead of counting up.
                       EXPECT_EQ(r.constants.SP, 1);
                       EXPECT_STREQ(r.constants.SP_Prefix, "sp2");
                   }},
        OptionCase{"switches", {"-fr", "-mp"}, nullptr,
                   [](const Records &r) {
                       // Both are switches and take no value, so the next argument is read as an
                       // option again.
                       EXPECT_EQ(r.constants.Frac, 1);
                       EXPECT_EQ(r.constants.MP, 1);
                   }},
        OptionCase{"switch_continuations", {"-frac", "-mpx"}, nullptr,
                   [](const Records &r) {
                       EXPECT_EQ(r.constants.Frac, 1);
                       EXPECT_EQ(r.constants.MP, 1);
                   }},
        OptionCase{"ignored_third_characters", {"-fx", "-t", "-tq", "-m", "-mz"}, nullptr,
                   [](const Records &r) {
                       // A wrong letter after f, t or m makes the option ignored without a message
                       // and without taking a value. An argument meant as its value would be left
                       // stray, so this case gives none.
                       EXPECT_STREQ(r.fnames.CP_Fname_FIF_In, "");
                       EXPECT_EQ(r.constants.Frac + r.constants.MP, 0);
                   }},
        OptionCase{"numbers", {"-tx", "100.5", "-ty", "2e2", "-mn", "7", "-mf", "0.75", "-b", "5"}, nullptr,
                   [](const Records &r) {
                       EXPECT_EQ(r.constants.TileMax_X, 100.5f);
                       // Exponents are accepted, so 2e2 is 200.
                       EXPECT_EQ(r.constants.TileMax_Y, 200.0f);
                       EXPECT_EQ(r.constants.Min_Num, 7);
                       EXPECT_EQ(r.constants.Min_Frac, 0.75f);
                       EXPECT_EQ(r.constants.UBP, 5);
                   }},
        OptionCase{"leading_number_rule", {"-tx", "64px", "-mn", "3rd", "-b", "12abc"}, nullptr,
                   [](const Records &r) {
                       // A number at the start of the word is enough and the rest is dropped: 64px
                       // gives 64, 3rd gives 3 and 12abc gives 12.
                       EXPECT_EQ(r.constants.TileMax_X, 64.0f);
                       EXPECT_EQ(r.constants.Min_Num, 3);
                       EXPECT_EQ(r.constants.UBP, 12);
                   }},
        OptionCase{"not_numbers_keep_previous_values", {"-tx", "wide", "-ty", "", "-mn", "many", "-mf", "x", "-b", "all"},
                   [](Records &r) {
                       // None of these equals its start value, so a field reset to its default
                       // would be noticed as well as one set to 0.
                       r.constants.TileMax_X = 10;
                       r.constants.TileMax_Y = 20;
                       r.constants.Min_Num = 2;
                       r.constants.Min_Frac = 0.5f;
                       r.constants.UBP = 9;
                   },
                   [](const Records &r) {
                       // A value without a leading number is used up but changes nothing and is no
                       // error, while the same text in a namelist would set the field to 0.
                       EXPECT_EQ(r.constants.TileMax_X, 10.0f);
                       EXPECT_EQ(r.constants.TileMax_Y, 20.0f);
                       EXPECT_EQ(r.constants.Min_Num, 2);
                       EXPECT_EQ(r.constants.Min_Frac, 0.5f);
                       EXPECT_EQ(r.constants.UBP, 9);
                   }},
        OptionCase{"bit_15_alone", {"-b", "32768"}, nullptr,
                   [](const Records &r) { EXPECT_EQ(r.constants.UBP, -32768); }},
        OptionCase{"bit_pattern_low_16_bits", {"-b", "65537"}, nullptr,
                   [](const Records &r) { EXPECT_EQ(r.constants.UBP, 1); }},
        OptionCase{"verbose_switched_on_and_off", {"-v", "-v"}, nullptr,
                   [](const Records &r) { EXPECT_EQ(r.status.I_Verbose, 0); }},
        OptionCase{"verbose_one_switched_off", {"-v"}, [](Records &r) { r.status.I_Verbose = 1; },
                   [](const Records &r) { EXPECT_EQ(r.status.I_Verbose, 0); }},
        OptionCase{"verbose_two_becomes_minus_one", {"-v"}, [](Records &r) { r.status.I_Verbose = 2; },
                   [](const Records &r) { EXPECT_EQ(r.status.I_Verbose, -1); }},
        OptionCase{"value_of_255_characters", {"-ti", std::string(255, 'i')}, nullptr,
                   [](const Records &r) {
                       // The longest value that is accepted. One character more is refused, as the
                       // ArgFailures cases show.
                       EXPECT_EQ(std::string(r.fnames.CP_Fname_Tile_Img), std::string(255, 'i'));
                   }}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

// Arguments that the step must refuse, with the exact text it prints and the status it stores.
struct ArgFailureCase {
    const char *name;
    std::vector<std::string> args;
    std::string expected_out;
    // The function is in the upper half and the message in the lower: 0x200014 is function 0x20,
    // PARSE_ARGS, with message 0x14, REQ_ARGS_INCOMP.
    int expected_status;
};

void PrintTo(const ArgFailureCase &c, std::ostream *os) { *os << c.name; }

class ArgFailures : public ::testing::TestWithParam<ArgFailureCase> {};

// Starts from a namelist failure and known names: the command-line failure replaces the
// status, and names of refused or missing values stay as they were.
TEST_P(ArgFailures, StoreTheirStatusAndKeepFields)
{
    const ArgFailureCase &c = GetParam();
    Records rec;
    // A namelist failure that is already stored, to show that the command-line failure takes its
    // place.
    rec.status.I_status = 0x1C0011;
    std::strcpy(rec.fnames.CP_Fname_Tile_Tbl, "old.tbl");
    std::strcpy(rec.constants.Prefix, "old");
    std::string out = run_args(rec, c.args);
    EXPECT_EQ(out, c.expected_out);
    EXPECT_EQ(rec.status.I_status, c.expected_status);
    // This must hold for every case, so a case that passes a valid -to has to give old.tbl again.
    EXPECT_STREQ(rec.fnames.CP_Fname_Tile_Tbl, "old.tbl");
    EXPECT_STREQ(rec.constants.Prefix, "old");
}

// Without -n, all four names must be given as options. In three_of_four_names the record already
// holds a tile table name, yet the input is incomplete, so names set earlier do not count. The
// switch -fr begins like -f but does not supply the FIF name. Several stray words still print the
// syntax text once.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgFailures,
    ::testing::Values(
        ArgFailureCase{"no_arguments", {}, INCOMPLETE, 0x200014},
        ArgFailureCase{"tile_table_value_missing", {"-n", "a.nml", "-to"}, SYNTAX, 0x200018},
        ArgFailureCase{"prefix_too_long",
                       {"-n", "a.nml", "-o", std::string(256, 'o')},
                       "tessel_flagstack_parse_args: value of -o longer than 255 characters\n" + SYNTAX,
                       0x200018},
        ArgFailureCase{"tile_table_too_long",
                       {"-n", "a.nml", "-to", std::string(1000, 't')},
                       "tessel_flagstack_parse_args: value of -to longer than 255 characters\n" + SYNTAX,
                       0x200018},
        ArgFailureCase{"stray_words", {"stray", "-n", "a.nml", "more"}, SYNTAX, 0x200018},
        ArgFailureCase{"three_of_four_names", {"-f", "f", "-g", "g", "-ti", "i"}, INCOMPLETE, 0x200014},
        ArgFailureCase{"fraction_switch_is_not_fif", {"-fr", "-g", "g", "-ti", "i", "-to", "old.tbl"}, INCOMPLETE,
                       0x200014}),
    [](const ::testing::TestParamInfo<ArgFailureCase> &info) { return std::string(info.param.name); });

// The step stores a status when it fails and leaves it alone when it succeeds. Clearing it would
// hide the namelist failure, and the run would go on as if the namelist had been read.
TEST(ArgsStep, CompleteInputKeepsEarlierStatus)
{
    Records rec;
    rec.status.I_status = 0x1C0011;
    EXPECT_EQ(run_args(rec, {"-f", "f", "-g", "g", "-to", "t", "-ti", "i"}), "");
    EXPECT_EQ(rec.status.I_status, 0x1C0011);
}

// Values given after -v are shown too, so the lines are printed after the last argument has been
// handled.
TEST(ArgsStep, VerboseLinesShowEveryField)
{
    Records rec;
    std::string out = run_args(rec, {"-n", "a.nml", "-v", "-sp", "sp", "-mn", "2", "-mf", "0.5", "-b", "-3"});
    // Only fields that the options change are set. The others keep the defaults of Settings and
    // are compared as well.
    Settings s;
    s.namelist = "a.nml";
    s.ubp = -3;
    s.sp = true;
    s.sp_prefix = "sp";
    s.min_num = 2;
    s.min_frac = "0.500000";
    EXPECT_EQ(out, verbose_lines(s));
}

TEST(Usage, PrintsTheWholeText)
{
    StdoutCapture cap;
    tessel_flagstack_usage();
    EXPECT_EQ(cap.finish(), USAGE);
}

// A status word and the two report lines it must produce.
struct ReportCase {
    int status;
    std::string lines;  // before the time line
};

// Shown in hexadecimal, so that the function and message halves can be read directly from a
// failing case.
void PrintTo(const ReportCase &c, std::ostream *os) { *os << std::hex << c.status; }

class ErrorReport : public ::testing::TestWithParam<ReportCase> {};

// Calls the handler without verbose, so the time line must be the last one. The time is not masked
// here, so just its form is checked.
TEST_P(ErrorReport, DecodesBothHalves)
{
    Status st{GetParam().status, 0};
    QMV_Fnames fnames{};
    StdoutCapture cap;
    tessel_flagstack_error_handler(&st, &fnames);
    std::string out = cap.finish();
    std::string time_line = "Time = ";
    // Stops before the substr below, which would throw if the output were shorter than the
    // expected lines.
    ASSERT_GE(out.size(), GetParam().lines.size());
    EXPECT_EQ(out.substr(0, GetParam().lines.size()), GetParam().lines);
    std::string rest = out.substr(GetParam().lines.size());
    // The fixed parts take 7 and 9 characters, so a length of at least 20 leaves four or more for
    // the time itself. The length is tested before the last 9 characters are taken, because substr
    // would throw on a shorter line. The last condition requires the first line end to be the
    // final character, which rules out further lines.
    EXPECT_TRUE(rest.rfind("Time = ", 0) == 0 && rest.size() >= 20 && rest.substr(rest.size() - 9) == " seconds\n" &&
                rest.find('\n') == rest.size() - 1)
        << rest;
    // The handler only reports. Turning the status into 64 is left to the exit step, so the order
    // of the two matters: the report needs the full word.
    EXPECT_EQ(st.I_status, GetParam().status);
}

// Builds the two lines from text that already holds the code, so the cases spell out the
// hexadecimal digits themselves.
std::string report(const char *message, const char *function)
{
    return std::string("tessel_flagstack Error Message      ") + message + ".\n" +
           "tessel_flagstack Error in Function  " + function + ".\n";
}

// Status 0 prints no report lines. The bit 0x1000 of the lower half is dropped before decoding:
// 0x051011 gives message 0x0011, and 0x1000 alone is still reported, but as 0x0000, No Exceptions.
// The bit 0x2000 is kept, so 0x212000 gives the unknown message 0x2000. Unknown codes get a
// general text beside their number.
INSTANTIATE_TEST_SUITE_P(
    Words, ErrorReport,
    ::testing::Values(ReportCase{0, ""},
                      ReportCase{0x040006, report("0x0006: MISSING_KEYWORD", "0x0004: FIF_READ")},
                      ReportCase{0x050008, report("0x0008: Unknown error", "0x0005: READ_GEOM")},
                      ReportCase{0x051011, report("0x0011: FOPEN_FAILED", "0x0005: READ_GEOM")},
                      ReportCase{0x1000, report("0x0000: No Exceptions", "0x0000: No function")},
                      ReportCase{0x1F0071, report("0x0071: MALLOC_FAILED", "0x001f: OUTPUT")},
                      ReportCase{0x07001E, report("0x001e: WRITE_DATA", "0x0007: Unknown function.")},
                      ReportCase{0x212000, report("0x2000: Unknown error", "0x0021: Unknown function.")}));

TEST(ErrorReport, VerboseAddsClosingLine)
{
    Status st{0x200014, 1};
    QMV_Fnames fnames{};
    StdoutCapture cap;
    tessel_flagstack_error_handler(&st, &fnames);
    std::string out = cap.finish();
    // Begins with the end of the time line, so the test also fails if anything is printed between
    // the two lines.
    const std::string last = "seconds\ntessel_flagstack_error_handler: Exception Handler finished.\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

// Checks the known codes and the gaps between them, so a code added to the decoder must be added
// to these tables too.
TEST(DecodeTables, EveryCode)
{
    // The codes are decimal here, while the report shows hexadecimal: 28 is 0x001c and 32 is
    // 0x0020. The same number means different things in the two tables: 17 is COMPUTE_RESULTS as a
    // function but FOPEN_FAILED as a message.
    const std::vector<std::pair<int, const char *>> functions = {
        {0, "No function"}, {1, "EXEC"}, {2, "INIT_CONSTANTS"}, {3, "INIT"}, {4, "FIF_READ"}, {5, "READ_GEOM"},
        {6, "GET_FLIST"}, {10, "INNER_PROD"}, {11, "SSORTP"}, {17, "COMPUTE_RESULTS"}, {20, "READ_DATA"},
        {22, "INIT_ALLOCATE"}, {23, "TILE_GEOM"}, {24, "KEYWORDS"}, {27, "FILEN_KEYWORDS"}, {28, "NAMELIST"},
        {29, "OUTPUT_FLUXES"}, {30, "OUTPUT_MAGS"}, {31, "OUTPUT"}, {32, "PARSE_ARGS"}};
    const std::vector<std::pair<int, const char *>> messages = {
        {0, "No Exceptions"}, {3, "NOT_A_NUMBER"}, {6, "MISSING_KEYWORD"}, {7, "BAD_KEYWORD_WRITE"},
        {9, "UNMATCHED NUMBER OF FILES"}, {17, "FOPEN_FAILED"}, {18, "COULDNOTREAD"}, {19, "NO_ARGS"},
        {20, "REQ_ARGS_INCOMP"}, {21, "BAD_FITS_HDR"}, {22, "BAD_KEYWORD_READ"}, {23, "INCRT_ARRAY"},
        {24, "CL_ARGS_INCRT"}, {25, "INCRT_PARAMS"}, {26, "BAD_HDR_READ"}, {27, "BIT_ERROR"},
        {28, "UNMATCHED DIMS IN INPUT FITS FILES"}, {30, "WRITE_DATA"}, {32, "FITSOPEN_FAILED"},
        {113, "MALLOC_FAILED"}};
    char text[QMV_TEXT];
    // Runs past 113, the highest code in either table, so values beyond the end are covered as
    // well.
    for (int code = 0; code <= 120; ++code) {
        // The unknown function text has its own full stop and the unknown message text has none.
        // As the report adds one, an unknown function is printed with two.
        std::string fn = "Unknown function.", msg = "Unknown error";
        for (auto &f : functions)
            if (f.first == code) fn = f.second;
        for (auto &m : messages)
            if (m.first == code) msg = m.second;
        // The same buffer serves both calls, so each text is compared before the next call
        // overwrites it.
        tessel_flagstack_decode_fcnname(code, text);
        EXPECT_EQ(std::string(text), fn) << code;
        tessel_flagstack_decode_message(code, text);
        EXPECT_EQ(std::string(text), msg) << code;
    }
}

// Uses calloc, not new, because the exit step is C-style code that must be able to release the
// memory with free.
int *zeroed_ints(int n) { return static_cast<int *>(std::calloc(static_cast<size_t>(n), sizeof(int))); }

// Fills every array the later steps may leave behind, some paths and rows already freed.
void allocate_all(Records &rec, WorldCoor **wcs)
{
    QMV_Constants &c = rec.constants;
    // The counts must match the arrays: 3 tiles and 2 images, with Img_Tiles holding one row of 2
    // bytes for each tile.
    c.Num_Tiles = 3;
    for (int **p : {&c.Tile_Xsize, &c.Tile_Ysize, &c.Tile_Xoff, &c.Tile_Yoff}) *p = zeroed_ints(c.Num_Tiles);
    rec.lists.Num_Images = 2;
    for (int **p : {&c.Img_Id, &c.Img_Xsize, &c.Img_Ysize, &c.Img_Xoff, &c.Img_Yoff}) *p = zeroed_ints(2);
    c.Img_Open = static_cast<unsigned char *>(std::calloc(2, 1));
    // Row 1 stays null, as does the first image path below, so the exit step has to cope with gaps
    // inside the tables.
    c.Img_Tiles = static_cast<unsigned char **>(std::calloc(3, sizeof(unsigned char *)));
    c.Img_Tiles[0] = static_cast<unsigned char *>(std::calloc(2, 1));
    c.Img_Tiles[2] = static_cast<unsigned char *>(std::calloc(2, 1));
    rec.lists.Images = static_cast<char **>(std::calloc(2, sizeof(char *)));
    rec.lists.Images[1] = static_cast<char *>(std::calloc(QMV_TEXT, 1));
    // A writable array, because wcsxinit takes the projection name as a plain char pointer, which
    // a string literal cannot be passed to in C++.
    char proj[] = "TAN";
    *wcs = wcsxinit(150.0, 2.0, 1.0, 50.0, 50.0, 100, 100, 0.0, 2000, 0.0, proj);
}

// Tries success and failure, each silent and verbose. Memory must be released in all four, so
// neither the status nor the verbose setting may skip it.
TEST(ExitStep, ReleasesEverythingAndTurnsFailureInto64)
{
    for (int start : {0, 0x040006}) {
        for (int verbose : {0, 1}) {
            // Fresh records for each pass, since the step before has released the arrays and
            // changed the status.
            Records rec;
            WorldCoor *wcs = nullptr;
            allocate_all(rec, &wcs);
            ASSERT_NE(wcs, nullptr);
            rec.status = {start, verbose};
            StdoutCapture cap;
            // The address of the pointer is passed so that the step can set the caller's pointer
            // to null after releasing the structure.
            tessel_flagstack_exit(&rec.lists, &rec.constants, &rec.status, &wcs);
            EXPECT_EQ(cap.finish(), verbose ? "tessel_flagstack_exit: Memory Deallocated.\n" : "");
            // The original word would not survive as an exit status, which keeps 8 bits: 0x040006
            // would arrive as 6. Success stays 0.
            EXPECT_EQ(rec.status.I_status, start ? 64 : 0);
            const QMV_Constants &c = rec.constants;
            // Released pointers must be null again, so that nothing can use or release them a
            // second time.
            EXPECT_EQ(wcs, nullptr);
            EXPECT_EQ(rec.lists.Images, nullptr);
            for (int *p : {c.Tile_Xsize, c.Tile_Ysize, c.Tile_Xoff, c.Tile_Yoff, c.Img_Id, c.Img_Xsize, c.Img_Ysize,
                           c.Img_Xoff, c.Img_Yoff})
                EXPECT_EQ(p, nullptr);
            EXPECT_EQ(c.Img_Open, nullptr);
            EXPECT_EQ(c.Img_Tiles, nullptr);
        }
    }
}

// A run that fails while reading its configuration reaches the exit step before any array exists,
// so null pointers and zero counts must be accepted.
TEST(ExitStep, NothingAllocatedIsFine)
{
    Records rec;
    WorldCoor *wcs = nullptr;
    tessel_flagstack_exit(&rec.lists, &rec.constants, &rec.status, &wcs);
    EXPECT_EQ(rec.status.I_status, 0);
}

}  // namespace
