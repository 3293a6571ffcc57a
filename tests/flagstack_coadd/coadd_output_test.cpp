// Tile images' headers, the text outputs and the failures of the co-addition step.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include <sys/resource.h>

#include "coadd_fixture.h"
#include "fitsfixture.h"
#include "modulefixture.h"
#include "tbl.h"
#include "testsupport.h"

using coadd_test::Box;
using coadd_test::StepRun;
using tessel_test::Card;
using tessel_test::FitsImage;
using tessel_test::ScratchDir;

namespace {

const std::string kLongComment =
    "\\ a comment line that is rather longer than seventy-eight characters, so it must be copied whole";
// Three lines begin with a backslash and three belong to the column table, so a run's tile table
// must start with exactly the first three. The tests that count lines of the tile table rely on
// that number.
const std::string kFif = "\\char title = test frame\n\\int NAXIS1 = 40\n" + kLongComment +
                         "\n|  x  |\n| int |\n   1\n";

// The bars stand at columns 0, 8, 15, 22, 32, 42 and 115, which leaves 72 characters for the file
// name. The tests for long names insert padding at index 115, just before the last bar, so a
// change to the width here must be carried over there.
const char kNameLine[] =
    "|Tile_id|ImageX|ImageY| OffsetX | OffsetY |                              filename                                  |\n";
const char kTypeLine[] =
    "| int   | int  |  int |   int   |    int  |                                char                                    |\n";

// Writes the standard FIF and points the run's text outputs into `dir`, while `prefix` is taken as
// given, folder included. The step appends "_Tile_001_Image.fits" or "_Tiles_List" to it. The
// single-plane prefix is not touched here, so a test that switches on SP sets it itself.
void outputs_in(StepRun &r, const ScratchDir &dir, const std::string &prefix)
{
    tessel_test::write_file(dir.file("fif.tbl"), kFif);
    std::snprintf(r.fnames.CP_Fname_FIF_In, QMV_TEXT, "%s", dir.file("fif.tbl").c_str());
    std::snprintf(r.fnames.CP_Fname_Tile_Tbl, QMV_TEXT, "%s", dir.file("tiles.tbl").c_str());
    std::snprintf(r.fnames.CP_Fname_Tile_Img, QMV_TEXT, "%s", dir.file("assoc.txt").c_str());
    std::snprintf(r.c.Prefix, QMV_TEXT, "%s", prefix.c_str());
}

// Splits at line feeds. A final line feed adds no empty element, so "a\n\nb\n" gives "a", "" and
// "b", and an empty text gives an empty vector.
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(pos, e - pos));
        pos = e + 1;
    }
    return out;
}

// Returns the matching cards in header order. The key is compared as a bare prefix, so "CD1_1"
// would also pick up a card named CD1_10; `index_of` is the one that matches whole keywords.
std::vector<std::string> cards_from(const FitsImage &img, const std::string &key)
{
    std::vector<std::string> out;
    for (const auto &c : img.cards)
        if (c.compare(0, key.size(), key) == 0) out.push_back(c);
    return out;
}

// Position of the first card whose keyword is exactly `key`: the character behind it has to be a
// blank, an equals sign or the end of the card. Returns -1 if there is none.
int index_of(const FitsImage &img, const std::string &key)
{
    for (size_t i = 0; i < img.cards.size(); ++i)
        if (img.cards[i].compare(0, key.size(), key) == 0 &&
            (img.cards[i].size() == key.size() || img.cards[i][key.size()] == ' ' ||
             img.cards[i][key.size()] == '='))
            return static_cast<int>(i);
    return -1;
}

// A 2 x 2 grid of 10 x 8 tiles over a 20 x 16 FIF; images cover tiles 1, 3 and 4, tile 2 stays empty.
struct GridRun {
    // Declared before `r` so that the folder is there when the constructor builds the paths and is
    // destroyed only after the run's records.
    ScratchDir dir;
    std::unique_ptr<StepRun> r;
    // `template_cards` go into the first image only, since the step takes the keywords it copies
    // from the first image of its list. An empty `prefix_name` leaves the bare name "flagstack",
    // meant for a test that sets its own prefix before running.
    GridRun(const std::string &prefix_name, const std::vector<Card> &template_cards, bool sp)
    {
        // Tile 1 spans columns 0-9 and rows 0-7, and holds the first box. The second covers
        // columns 2-15 and rows 9-15, so it lies in tiles 3 and 4. The third lies in tile 3 alone.
        // That gives image counts of 1, 0, 2 and 1, which the association file must show.
        std::vector<Box> images = {Box{0, 0, 6, 6}, Box{2, 9, 14, 7}, Box{0, 8, 3, 3}};
        std::vector<std::string> paths;
        for (size_t k = 0; k < images.size(); ++k) {
            paths.push_back(dir.file("mask" + std::to_string(k) + ".fits"));
            // Image k is filled with the constant k + 1, so the three masks hold 1, 2 and 3.
            std::vector<short> v(static_cast<size_t>(images[k].xsize) * images[k].ysize,
                                 static_cast<short>(k + 1));
            tessel_test::write_i16_image(paths.back(), images[k].xsize, images[k].ysize, v,
                                         k == 0 ? template_cards : std::vector<Card>{});
        }
        r = std::make_unique<StepRun>(20, 16, 1024.5, 7.25, coadd_test::grid(20, 16, 2, 2), images, paths);
        outputs_in(*r, dir, prefix_name.empty() ? "flagstack" : dir.file(prefix_name));
        // 5 is binary 101: bits 0 and 2 are chosen, so multi-plane images have two planes.
        r->c.UBP = 5;
        r->c.MP = 1;
        if (sp) {
            r->c.SP = 1;
            std::snprintf(r->c.SP_Prefix, QMV_TEXT, "%s", dir.file("single").c_str());
        }
    }
};

TEST(TileImages, MultiPlaneHeader)
{
    // The cards cover a string, an integer, a real with a comment and a date. Tile 3 is the one
    // examined because its vertical offset is not zero and two images meet in it.
    GridRun g("out", {tessel_test::text_card("TELESCOP", "TESSEL", "telescope"), tessel_test::int_card("CHNLNUM", 2),
                      tessel_test::real_card("GAIN1", 3.5, "gain"), tessel_test::text_card("DATE_OBS", "2026-01-02")},
              true);
    g.r->run();
    ASSERT_EQ(g.r->status.I_status, 0) << g.r->out;
    FitsImage mp = tessel_test::read_image(g.dir.file("out_Tile_003_Image.fits"));
    EXPECT_EQ(mp.bitpix, 8);
    EXPECT_EQ(mp.naxes, (std::vector<long>{10, 8, 2}));
    // Axis cards first, in order, NAXIS3 right behind NAXIS2.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(mp.cards[i].substr(0, 8), std::string(std::vector<const char *>{
                                                "SIMPLE  ", "BITPIX  ", "NAXIS   ", "NAXIS1  ", "NAXIS2  ",
                                                "NAXIS3  "}[i]));
    EXPECT_EQ(mp.value("TELESCOP"), "TESSEL");
    EXPECT_EQ(mp.value("CHNLNUM"), "2");
    EXPECT_EQ(mp.value("DATE_OBS"), "2026-01-02");
    // A keyword that the first image lacks is left out of the tile header; no card with a filler
    // value takes its place.
    EXPECT_FALSE(mp.has("PROGID"));
    EXPECT_FALSE(mp.has("GAIN3"));
    EXPECT_EQ(mp.value("OFFSET_X"), "0");
    EXPECT_EQ(mp.value("OFFSET_Y"), "8");
    EXPECT_DOUBLE_EQ(std::stod(mp.value("CRPIX1")), 1024.5);
    // The reference pixel moves with the tile's origin. Tile 3 starts at column 0 and row 8, so
    // CRPIX1 keeps the frame's 1024.5 and CRPIX2 becomes 7.25 - 8 = -0.75.
    EXPECT_DOUBLE_EQ(std::stod(mp.value("CRPIX2")), 7.25 - 8);
    EXPECT_DOUBLE_EQ(std::stod(mp.value("PXSCAL1")), -0.6);
    EXPECT_EQ(mp.value("USEBIT"), "5");
    // Planes follow the chosen bits in ascending order: the first plane belongs to bit 0 and the
    // second to bit 2.
    EXPECT_EQ(mp.value("PLN1BIT"), "0");
    EXPECT_EQ(mp.value("PLN2BIT"), "2");
    EXPECT_EQ(mp.value("CTYPE1"), "RA---TAN");
    EXPECT_EQ(mp.value("CTYPE2"), "DEC--TAN");
    // The template has no CD keyword: the FIF's stand in.
    ASSERT_TRUE(mp.has("CD1_1"));
    // The card's comment tells where the matrix came from: this wording appears when the FIF's
    // values are used, and `TemplateCdKept` checks that it is missing when the image brings its
    // own.
    EXPECT_NE(cards_from(mp, "CD2_2")[0].find("CD matrix element with Pointing Recon"), std::string::npos);
    EXPECT_NEAR(std::stod(mp.value("CD1_1")), g.r->c.CD11, 1e-15);
    // Template COMMENT cards come after the copied keywords and before the tile's own.
    std::vector<std::string> comments = cards_from(mp, "COMMENT");
    ASSERT_GE(comments.size(), 6u);
    int first_own = -1;
    for (size_t i = 0; i < comments.size(); ++i)
        if (comments[i].find("TESSEL_FLAGSTACK Module Version 2.6 image created") != std::string::npos)
            first_own = static_cast<int>(i);
    // Index 0 is not allowed because the FITS standard comments at the head of the template must
    // come first. The checks below address the tile's own comments relative to this index, so
    // their order is fixed as well.
    ASSERT_GT(first_own, 0);
    EXPECT_NE(comments[0].find("FITS (Flexible Image Transport System)"), std::string::npos);
    // Only the length is checked here: eight columns of keyword and at least 24 characters of text
    // behind it.
    EXPECT_EQ(comments[first_own + 1].size() >= 8 + 24, true);
    // This is the same scale as PXSCAL1 above in other units: -0.6 / 3600 = -0.000167 to six
    // decimals.
    EXPECT_NE(comments[first_own + 2].find("CDELT1 = -0.000167 /[deg/pix] Scale for axis 1"), std::string::npos);
    EXPECT_NE(comments[first_own + 4].find("CROTA2 = 0.000000 /[deg] Orientation of axis 2 (W of N, +=CW)"),
              std::string::npos);
    // Together the two comparisons fix the order of the header: copied keywords, then comments,
    // then the cards that describe the tile.
    EXPECT_LT(index_of(mp, "GAIN1"), index_of(mp, "COMMENT"));
    EXPECT_LT(index_of(mp, "COMMENT"), index_of(mp, "OFFSET_X"));
    auto v = tessel_test::fitsverify(g.dir.file("out_Tile_003_Image.fits"));
    EXPECT_TRUE(v.first) << v.second;

    FitsImage sp = tessel_test::read_image(g.dir.file("single_Tile_003_Image.fits"));
    // The single-plane image stores the bits themselves in one 16-bit plane, so it has neither a
    // third axis nor cards that map planes to bits. USEBIT is still written.
    EXPECT_EQ(sp.bitpix, 16);
    EXPECT_EQ(sp.naxes, (std::vector<long>{10, 8}));
    EXPECT_FALSE(sp.has("NAXIS3"));
    EXPECT_FALSE(sp.has("PLN1BIT"));
    EXPECT_EQ(sp.value("OFFSET_Y"), "8");
    EXPECT_EQ(sp.value("USEBIT"), "5");
    v = tessel_test::fitsverify(g.dir.file("single_Tile_003_Image.fits"));
    EXPECT_TRUE(v.first) << v.second;
}

TEST(TileImages, TemplateCdKept)
{
    // Four different values that the frame's own matrix would not give, so a copied card can be
    // told from a computed one.
    GridRun g("out", {tessel_test::real_card("CD1_1", 1.5), tessel_test::real_card("CD1_2", 2.5),
                      tessel_test::real_card("CD2_1", 3.5), tessel_test::real_card("CD2_2", 4.5)},
              false);
    g.r->run();
    ASSERT_EQ(g.r->status.I_status, 0) << g.r->out;
    FitsImage mp = tessel_test::read_image(g.dir.file("out_Tile_001_Image.fits"));
    EXPECT_EQ(mp.value("CD1_1"), "1.5");
    EXPECT_EQ(mp.value("CD2_2"), "4.5");
    EXPECT_EQ(cards_from(mp, "CD1_1")[0].find("Pointing Recon"), std::string::npos);
}

TEST(TextOutputs, WholeFiles)
{
    // The prefix has a folder part to show how it is split: the folder goes into OUTPUT_DIR and
    // the rest into the names in the table's rows.
    GridRun g("run7/m", {}, true);
    // The folder has to exist before the run, as the step does not create it; the
    // `list_not_created` case shows the failure that follows otherwise.
    ASSERT_EQ(std::system(("mkdir -p " + g.dir.file("run7")).c_str()), 0);
    g.r->run();
    ASSERT_EQ(g.r->status.I_status, 0) << g.r->out;
    EXPECT_EQ(g.r->out, "min 1 frac 0.000000\n");
    const std::string dir = g.dir.file("run7/");
    // NumTiles gives the tiles of the grid, including tile 2, which has no image and therefore no
    // row. The rows keep the original tile numbers 1, 3 and 4 and are not renumbered.
    EXPECT_EQ(tessel_test::read_file(g.dir.file("tiles.tbl")),
              "\\char title = test frame\n\\int NAXIS1 = 40\n" + kLongComment + "\n" + "\\char OUTPUT_DIR = " + dir +
                  "\n\\int NumTiles = 4\n" + kNameLine + kTypeLine +
                  "       1     10      8         0         0  m_Tile_001_Image.fits\n"
                  "       3     10      8         0         8  m_Tile_003_Image.fits\n"
                  "       4     10      8        10         8  m_Tile_004_Image.fits\n");
    std::vector<std::string> assoc = lines(tessel_test::read_file(g.dir.file("assoc.txt")));
    ASSERT_EQ(assoc.size(), 7u);
    EXPECT_EQ(assoc[0], "Tessel-flagstacker Version 2.6");
    EXPECT_EQ(assoc[1].substr(0, 19), "CreationDateTime = ");
    // The label takes 19 characters and the date 24. The date changes from run to run, so only its
    // length can be compared.
    EXPECT_EQ(assoc[1].size(), 19u + 24u);
    EXPECT_EQ(assoc[2], "FIF_file = " + g.dir.file("fif.tbl"));
    EXPECT_EQ(assoc[3], "Tile#,#Images,Image_indices");
    EXPECT_EQ(assoc[4], "1,1");
    EXPECT_EQ(assoc[5], "3,2");
    EXPECT_EQ(assoc[6], "4,1");
    // The list files give names with their folder, unlike the rows of the tile table, which rely
    // on OUTPUT_DIR.
    EXPECT_EQ(tessel_test::read_file(g.dir.file("run7/m_Tiles_List")),
              dir + "m_Tile_001_Image.fits\n" + dir + "m_Tile_003_Image.fits\n" + dir + "m_Tile_004_Image.fits\n");
    EXPECT_EQ(tessel_test::read_file(g.dir.file("single_Tiles_List")),
              g.dir.file("single_Tile_001_Image.fits\n") + g.dir.file("single_Tile_003_Image.fits\n") +
                  g.dir.file("single_Tile_004_Image.fits\n"));
    EXPECT_FALSE(tessel_test::file_exists(g.dir.file("run7/m_Tile_002_Image.fits")));
}

// Without multi-plane images the tile table names the single-plane ones, the only images written,
// and the multi-plane list stays empty.
TEST(TextOutputs, SinglePlaneOnly)
{
    GridRun g("m", {}, true);
    // The constructor switched multi-plane output on, so it is cleared here before the run.
    g.r->c.MP = 0;
    g.r->run();
    ASSERT_EQ(g.r->status.I_status, 0) << g.r->out;
    std::vector<std::string> tbl = lines(tessel_test::read_file(g.dir.file("tiles.tbl")));
    // Three copied FIF lines, OUTPUT_DIR, NumTiles, two bar lines and three rows make ten, so the
    // first row is at index 7.
    ASSERT_EQ(tbl.size(), 10u);
    EXPECT_EQ(tbl[3], "\\char OUTPUT_DIR = " + g.dir.path() + "/");
    EXPECT_EQ(tbl[7], "       1     10      8         0         0  single_Tile_001_Image.fits");
    EXPECT_EQ(tessel_test::read_file(g.dir.file("m_Tiles_List")), "");
    EXPECT_FALSE(tessel_test::file_exists(g.dir.file("m_Tile_001_Image.fits")));
    EXPECT_TRUE(tessel_test::file_exists(g.dir.file("single_Tile_004_Image.fits")));
}

TEST(TextOutputs, LongNamesMoveTheLastBar)
{
    // 81 characters of prefix base make a 101-character name: the last bar moves to 43 + 101.
    const std::string base(81, 'p');
    GridRun g(base, {}, false);
    g.r->run();
    ASSERT_EQ(g.r->status.I_status, 0) << g.r->out;
    std::vector<std::string> tbl = lines(tessel_test::read_file(g.dir.file("tiles.tbl")));
    const std::string name = base + "_Tile_004_Image.fits";
    ASSERT_EQ(name.size(), 101u);
    // The standard column holds 72 characters, so a name of 101 pushes the last bar 29 columns to
    // the right, from 115 to 144.
    const std::string pad(101 - 72, ' ');
    std::string name_line = kNameLine, type_line = kTypeLine;
    name_line.insert(115, pad);
    type_line.insert(115, pad);
    ASSERT_GE(tbl.size(), 9u);
    EXPECT_EQ(tbl[5] + "\n", name_line);
    EXPECT_EQ(tbl[6] + "\n", type_line);
    EXPECT_EQ(tbl[6].rfind('|'), 144u);
    // The five numbers fill 42 columns and two blanks follow, so the name starts at index 44. Tile
    // 4 is the third row written, which puts it at index 9.
    EXPECT_EQ(tbl[9].substr(44), name);
    // The name covers columns 44 to 144, so its last character stands right under the moved bar.
    EXPECT_EQ(tbl[9].size() - 1, 144u);
}

// A name that ends under the last bar still reads whole as the last column: the bar lines stay
// exact up to 72 characters and move from 73 on.
TEST(TextOutputs, LastBarMovesOnlyPastTheColumn)
{
    struct Case {
        size_t base_len;  // the name is base + "_Tile_004_Image.fits"
        size_t last_bar;
    };
    // The two sides of the boundary: 52 + 20 = 72 characters leave the bar at 115, and 53 + 20 =
    // 73 move it to 43 + 73 = 116.
    for (const Case &cs : {Case{52, 115}, Case{53, 116}}) {
        GridRun g(std::string(cs.base_len, 'p'), {}, false);
        g.r->run();
        ASSERT_EQ(g.r->status.I_status, 0) << g.r->out;
        std::vector<std::string> tbl = lines(tessel_test::read_file(g.dir.file("tiles.tbl")));
        ASSERT_GE(tbl.size(), 10u);
        std::string name_line = kNameLine, type_line = kTypeLine;
        name_line.insert(115, cs.last_bar - 115, ' ');
        type_line.insert(115, cs.last_bar - 115, ' ');
        EXPECT_EQ(tbl[5] + "\n", name_line) << cs.base_len;
        EXPECT_EQ(tbl[6] + "\n", type_line) << cs.base_len;
        EXPECT_EQ(tbl[9].substr(44), std::string(cs.base_len, 'p') + "_Tile_004_Image.fits");
        EXPECT_EQ(tbl[9].size() - 1, cs.last_bar) << cs.base_len;
    }
}

// Only lines that begin with a backslash reach the tile table, each whole and ending in a line feed.
TEST(TextOutputs, FifKeywordLinesCopied)
{
    struct Case {
        const char *name, *fif, *copied;
    };
    const Case cases[] = {
        {"last_line_without_line_feed", "\\int A = 1\n\\char B = x", "\\int A = 1\n\\char B = x\n"},
        {"backslash_not_first", " \\int A = 1\nx\\y\n\\int C = 3\n", "\\int C = 3\n"},
        {"carriage_return_kept", "\\int A = 1\r\n|a|\n 1\n", "\\int A = 1\r\n"},
        {"empty_fif", "", ""},
        {"no_keyword_lines", "|a|\n|int|\n 1\n", ""},
    };
    // Lines longer than the table reader holds are copied as it holds them: cut at the limit.
    const std::string held(TBL_LINE_MAX - 2, 'c');
    // With its backslash and blank, `held` makes a line of exactly TBL_LINE_MAX characters. What
    // lies beyond is dropped up to the next line feed and must not start a line of its own,
    // neither after a comment nor after the overlong data row. In the last line the carriage
    // return is the first character past the limit, so it goes too, while the short line in
    // `carriage_return_kept` retains its own.
    const std::string long_fif = "\\ " + held + std::string(2 * TBL_LINE_MAX, 'c') + "\n\\int A = 1\n|a|\n " +
                                 std::string(3 * TBL_LINE_MAX, 'x') + "\n\\int B = 2\n\\ " + held + "\r\n";
    const std::string long_copied = "\\ " + held + "\n\\int A = 1\n\\int B = 2\n\\ " + held + "\n";
    // The input ends inside the overlong line, and the copied line must still be closed with a
    // line feed.
    const std::string long_last = "\\int A = 1\n\\ " + held + "dropped";
    const std::string long_last_copied = "\\int A = 1\n\\ " + held + "\n";
    const Case long_cases[] = {
        {"lines_past_the_limit_cut", long_fif.c_str(), long_copied.c_str()},
        {"last_line_past_the_limit_without_line_feed", long_last.c_str(), long_last_copied.c_str()},
    };
    // The copied cases hold plain pointers into the strings built above, so those strings have to
    // live until the loop is done.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(long_cases), std::end(long_cases));
    for (const Case &cs : all) {
        GridRun g("m", {}, false);
        // Replaces the FIF that the constructor wrote; it must happen before the run.
        tessel_test::write_file(g.dir.file("fif.tbl"), cs.fif);
        g.r->run();
        ASSERT_EQ(g.r->status.I_status, 0) << cs.name << ": " << g.r->out;
        const std::string expected = std::string(cs.copied) + "\\char OUTPUT_DIR = " + g.dir.path() +
                                     "/\n\\int NumTiles = 4\n" + kNameLine + kTypeLine;
        // Only the front of the table is compared, up to the type line. The image rows behind it
        // do not depend on the FIF's text.
        EXPECT_EQ(tessel_test::read_file(g.dir.file("tiles.tbl")).substr(0, expected.size()), expected) << cs.name;
    }
}

// A FIF line that never ends stops the copy (the table reader would refuse such a FIF): the
// message and 0x110012, and no tile image.
TEST(TextOutputs, FifLineWithoutEndStopsTheCopy)
{
    GridRun g("m", {}, false);
    // A folder apart from the run's own, where a regular fif.tbl already exists. It is declared
    // before the pipe and so is destroyed after it.
    tessel_test::ScratchDir aside;
    modulefixture::EndlessPipe fif(aside.file("fif.tbl"), "\\int A = 1\n|a|\n 1\n");
    std::snprintf(g.r->fnames.CP_Fname_FIF_In, QMV_TEXT, "%s", fif.path().c_str());
    g.r->run();
    EXPECT_EQ(g.r->status.I_status, 0x110012);
    EXPECT_NE(g.r->out.find("Error in reading FIF Input Table File " + fif.path() +
                            ": a line runs on past 2147483647 bytes without a line feed\n"),
              std::string::npos)
        << g.r->out;
    // The keyword line copied before the endless one stays in the table, but nothing that would
    // follow the copy, such as OUTPUT_DIR, is written.
    EXPECT_EQ(tessel_test::read_file(g.dir.file("tiles.tbl")), "\\int A = 1\n");
    EXPECT_FALSE(tessel_test::file_exists(g.dir.file("m_Tile_001_Image.fits")));
}

// Pixels that cannot reach the disk (here a file-size limit fails the flush) are a failure of the
// tile: its status and message, no line for it anywhere.
TEST(TileImages, FlushFailureReported)
{
    GridRun g("m", {}, false);
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with an error instead, and that is what the step has to
    // report.
    void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = 4000;  // the text outputs fit, a tile image (three 2880-byte blocks) does not
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    g.r->run();
    // The limit holds for the whole process, so it is put back right after the run, before
    // anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(g.r->status.I_status, 0x1F001E);
    // Searching backwards from position 0 tests that the output starts with this text. The status
    // code behind it is left open.
    EXPECT_EQ(g.r->out.rfind("min 1 frac 0.000000\nError in writing out the output data: Fits status code = ", 0), 0u)
        << g.r->out;
    std::vector<std::string> tbl = lines(tessel_test::read_file(g.dir.file("tiles.tbl")));
    // The table ends with its type line, so no row was added for the tile that failed.
    EXPECT_EQ(tbl.back() + "\n", kTypeLine);
    EXPECT_EQ(tessel_test::read_file(g.dir.file("m_Tiles_List")), "");
    EXPECT_EQ(tessel_test::read_file(g.dir.file("assoc.txt")).find("\n1,"), std::string::npos);
}

TEST(TextOutputs, NamesThatDoNotFitFail)
{
    // "!" + prefix + "_Tile_001_Image.fits" must stay within 255 characters.
    ScratchDir d;
    // The fill brings the whole prefix to 240 characters whatever the length of the folder's path.
    // With "!" and the 20 characters of "_Tile_001_Image.fits" that makes 261, over the limit of
    // 255. The folder's path itself has to be shorter than 240.
    std::string prefix = d.file(std::string(240 - d.file("").size(), 'q'));
    GridRun g("", {}, false);
    std::snprintf(g.r->c.Prefix, QMV_TEXT, "%s", prefix.c_str());
    g.r->run();
    EXPECT_EQ(g.r->status.I_status, 0x110019);
    EXPECT_EQ(g.r->out, "Error: output file names built from prefix " + prefix + " exceed 255 characters\n");
    // The lengths are checked before any output is opened, so a refused prefix leaves neither
    // table nor association file behind.
    EXPECT_FALSE(tessel_test::file_exists(g.dir.file("tiles.tbl")));
    EXPECT_FALSE(tessel_test::file_exists(g.dir.file("assoc.txt")));
}

// One way to make the step fail. `setup` is a plain function pointer, so the lambdas capture
// nothing and work only on the GridRun they receive. `message` is the complete console output, and
// the names in `present` and `absent` are relative to the scratch folder.
struct FailureCase {
    const char *name;
    void (*setup)(GridRun &);
    int status;
    const char *message;  // %s: the scratch folder
    std::vector<const char *> present, absent;
};

// Puts the folder in place of each "%s". The search starts from the front again after a
// replacement, so `dir` must not contain "%s" itself or the loop would not end.
std::string expand(const char *fmt, const std::string &dir)
{
    std::string s = fmt;
    for (size_t p; (p = s.find("%s")) != std::string::npos;) s.replace(p, 2, dir);
    return s;
}

// The file lists also pin the order in which outputs are opened: tile table, then association
// file, then the list of tiles. A failure leaves the earlier ones on disk and the later ones
// uncreated. The cases with bad images show that tiles are written in turn, so tile 1 is complete
// when tile 3 fails.
const FailureCase kFailures[] = {
    {"tile_table_not_created",
     [](GridRun &g) { std::snprintf(g.r->fnames.CP_Fname_Tile_Tbl, QMV_TEXT, "%s", g.dir.file("no/t.tbl").c_str()); },
     0x110011, "Error in opening Output Tile Table File %s/no/t.tbl\n", {}, {"assoc.txt", "m_Tiles_List"}},
    {"fif_not_readable",
     [](GridRun &g) { std::snprintf(g.r->fnames.CP_Fname_FIF_In, QMV_TEXT, "%s", g.dir.file("none.tbl").c_str()); },
     0x110011, "Error in opening FIF Input Table File %s/none.tbl\nmin 1 frac 0.000000\n",
     {"assoc.txt", "m_Tiles_List", "tiles.tbl"}, {"m_Tile_001_Image.fits"}},
    {"association_not_created",
     [](GridRun &g) { std::snprintf(g.r->fnames.CP_Fname_Tile_Img, QMV_TEXT, "%s", g.dir.file("no/a").c_str()); },
     0x110011, "Error in opening Output Tile-Image Association  File %s/no/a\n", {"tiles.tbl"}, {"m_Tiles_List"}},
    {"list_not_created",
     [](GridRun &g) { std::snprintf(g.r->c.Prefix, QMV_TEXT, "%s", g.dir.file("no/m").c_str()); }, 0x110011,
     "Error in opening Output Tiles list File %s/no/m_Tiles_List\n", {"tiles.tbl", "assoc.txt"}, {}},
    {"association_on_a_full_disk",
     [](GridRun &g) { std::snprintf(g.r->fnames.CP_Fname_Tile_Img, QMV_TEXT, "%s", "/dev/full"); }, 0x11001E,
     "min 1 frac 0.000000\nError in writing Output File /dev/full\n", {"tiles.tbl", "m_Tile_004_Image.fits"}, {}},
    {"truncated_image_in_tile_3",
     [](GridRun &g) {
         std::string p = g.dir.file("mask1.fits");
         std::string data = tessel_test::read_file(p);
         // Keeps the 2880-byte header block and 100 of the 196 data bytes that 14 x 7 two-byte
         // pixels need. The image lies in tiles 3 and 4, so tile 1 is not affected.
         tessel_test::write_file(p, data.substr(0, 2880 + 100));
     },
     0x140012, "min 1 frac 0.000000\n", {"m_Tile_001_Image.fits"}, {"m_Tile_003_Image.fits", "m_Tile_004_Image.fits"}},
    {"not_fits",
     [](GridRun &g) { tessel_test::write_file(g.dir.file("mask2.fits"), "SIMPLE = nothing of the sort\n"); },
     0x140012, "min 1 frac 0.000000\n", {"m_Tile_001_Image.fits"}, {"m_Tile_003_Image.fits"}},
    {"template_gone",
     [](GridRun &g) {
         // The template is the first image of the list even where it does not overlap.
         std::rename(g.dir.file("mask0.fits").c_str(), g.dir.file("gone.fits").c_str());
         // Moves the image beyond the 20-column frame so that no tile needs its pixels. The
         // missing file then matters only as the source of the keywords, and the status differs
         // from that of an unreadable mask.
         g.r->c.Img_Xoff[0] = 100;
     },
     0x1F0011, "min 1 frac 0.000000\n", {"tiles.tbl"}, {"m_Tile_003_Image.fits"}},
};

// GoogleTest finds this through the parameter's type and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class Failures : public testing::TestWithParam<FailureCase> {};

TEST_P(Failures, ReportAndStop)
{
    const FailureCase &fc = GetParam();
    GridRun g("m", {}, false);
    // Comes after the constructor, which writes the files and fills the names that the setup
    // changes, and before the run that has to meet them.
    fc.setup(g);
    g.r->run();
    EXPECT_EQ(g.r->status.I_status, fc.status);
    // The whole output is compared, so an additional message fails the case just as a missing one
    // does.
    EXPECT_EQ(g.r->out, expand(fc.message, g.dir.path()));
    for (const char *f : fc.present) EXPECT_TRUE(tessel_test::file_exists(g.dir.file(f))) << f;
    for (const char *f : fc.absent) EXPECT_FALSE(tessel_test::file_exists(g.dir.file(f))) << f;
    // Rows only for the tiles written before the failure.
    if (tessel_test::file_exists(g.dir.file("m_Tile_001_Image.fits")) &&
        !tessel_test::file_exists(g.dir.file("m_Tile_003_Image.fits"))) {
        // Reached by the cases in which tile 1 was written and tile 3 was not, namely the
        // truncated image and the file that is not FITS.
        std::string tbl = tessel_test::read_file(g.dir.file("tiles.tbl"));
        EXPECT_NE(tbl.find("m_Tile_001_Image.fits"), std::string::npos);
        EXPECT_EQ(tbl.find("m_Tile_003_Image.fits"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(CoAdd, Failures, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// An image over several tiles is read again for each of them, with its values in every tile.
TEST(Windows, ImageOverManyTiles)
{
    ScratchDir dir;
    std::vector<short> v(20 * 16);
    // The values run from 0 to 6 and so need three bits. A period of 7 fits neither the tile width
    // of 10 nor the image width of 20, so a window read from the wrong offset shows a different
    // pattern.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<short>(i % 7);
    tessel_test::write_i16_image(dir.file("all.fits"), 20, 16, v);
    StepRun r(20, 16, 1, 1, coadd_test::grid(20, 16, 2, 2), {Box{0, 0, 20, 16}}, {dir.file("all.fits")});
    std::snprintf(r.fnames.CP_Fname_FIF_In, QMV_TEXT, "%s", dir.file("none").c_str());
    // An empty FIF is enough, but the file has to exist: one that cannot be opened makes the step
    // fail.
    tessel_test::write_file(dir.file("none"), "");
    std::snprintf(r.fnames.CP_Fname_Tile_Tbl, QMV_TEXT, "%s", dir.file("t.tbl").c_str());
    std::snprintf(r.fnames.CP_Fname_Tile_Img, QMV_TEXT, "%s", dir.file("a.txt").c_str());
    std::snprintf(r.c.Prefix, QMV_TEXT, "%s", dir.file("m").c_str());
    r.c.UBP = 7;
    r.run();
    ASSERT_EQ(r.status.I_status, 0) << r.out;
    // Neither MP nor SP is set in this run, so the step warns and falls back to multi-plane
    // output.
    EXPECT_EQ(r.out, "Warnng: No output type was specified. Setting to multi plane output image\nmin 1 frac 0.000000\n");
    for (int t = 0; t < 4; ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "m_Tile_%03d_Image.fits", t + 1);
        FitsImage mp = tessel_test::read_image(dir.file(name));
        // Tiles are numbered row by row, so t = 3 starts at column 10 and row 8. Its pixel (1, 0)
        // is element 8 * 20 + 11 = 171 of the image, with value 171 % 7 = 3, and planes 0 to 2
        // must hold 1, 1 and 0 there.
        const int x0 = (t % 2) * 10, y0 = (t / 2) * 8;
        // With a single image a plane's count is 0 or 1, the bit itself. A plane takes 80
        // elements.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x)
                    ASSERT_EQ(mp.pixels[static_cast<size_t>(p * 80 + y * 10 + x)],
                              (v[static_cast<size_t>((y0 + y) * 20 + x0 + x)] >> p) & 1)
                        << name << " " << p << " " << x << " " << y;
    }
}

}  // namespace

namespace {

// The per-pixel rules follow each tile's own image count: a tile of two images, then one of 300.
TEST(Windows, RulesFollowEachTile)
{
    ScratchDir dir;
    std::vector<Box> images;
    std::vector<std::string> paths;
    for (int k = 0; k < 302; ++k) {
        paths.push_back(dir.file("im" + std::to_string(k) + ".fits"));
        // The first two images hold 1 and 0. The other 300 alternate between 1 and 2, so bit 0 is
        // set in 150 of them.
        const short v = k < 2 ? static_cast<short>(1 - k) : static_cast<short>(1 + k % 2);
        tessel_test::write_i16_image(paths.back(), 1, 1, {v});
        images.push_back(Box{k < 2 ? 0 : 1, 0, 1, 1});
    }
    StepRun r(2, 1, 1, 1, {Box{0, 0, 1, 1}, Box{1, 0, 1, 1}}, images, paths);
    outputs_in(r, dir, dir.file("m"));
    r.c.UBP = 1;
    r.c.MP = 1;
    r.c.SP = 1;
    // Planes hold percentages of the positive values: 1 of 1 in the first tile gives 100, stored
    // as 101, and 150 of 300 in the second gives 50, stored as 51. A tile of 300 after one of two
    // shows that nothing sized or computed for the first tile is carried over.
    r.c.Frac = 1;
    r.c.Min_Frac = 0.5f;
    std::snprintf(r.c.SP_Prefix, QMV_TEXT, "%s", dir.file("s").c_str());
    r.run();
    ASSERT_EQ(r.status.I_status, 0) << r.out;
    // Tile 1: one positive value of two, with the bit: 101. Tile 2: 150 of 300: 51, and the
    // single-plane bit at exactly half in both.
    EXPECT_EQ(tessel_test::read_image(dir.file("m_Tile_001_Image.fits")).pixels, (std::vector<double>{101}));
    EXPECT_EQ(tessel_test::read_image(dir.file("m_Tile_002_Image.fits")).pixels, (std::vector<double>{51}));
    EXPECT_EQ(tessel_test::read_image(dir.file("s_Tile_001_Image.fits")).pixels, (std::vector<double>{1}));
    EXPECT_EQ(tessel_test::read_image(dir.file("s_Tile_002_Image.fits")).pixels, (std::vector<double>{1}));
}

// Only the window's rows are read, yet an image cut short fails as a whole: tile 1 needs rows 0 to 31
// of a 100 x 64 image whose file keeps its first three whole data records (rows 0 to 43).
TEST(Windows, CutImageFailsEvenWhereTheWindowIsWhole)
{
    ScratchDir dir;
    std::vector<short> v(100 * 64, 1);
    tessel_test::write_i16_image(dir.file("all.fits"), 100, 64, v);
    std::string data = tessel_test::read_file(dir.file("all.fits"));
    // Leaves the header record and 8640 data bytes out of the image's 12800. Tile 1 needs 32 rows
    // of 200 bytes, which is 6400, so all its pixels are still in the file.
    tessel_test::write_file(dir.file("all.fits"), data.substr(0, 4 * 2880));
    StepRun r(100, 64, 1, 1, coadd_test::grid(100, 64, 2, 2), {Box{0, 0, 100, 64}}, {dir.file("all.fits")});
    tessel_test::write_file(dir.file("fif.tbl"), "");
    std::snprintf(r.fnames.CP_Fname_FIF_In, QMV_TEXT, "%s", dir.file("fif.tbl").c_str());
    std::snprintf(r.fnames.CP_Fname_Tile_Tbl, QMV_TEXT, "%s", dir.file("t.tbl").c_str());
    std::snprintf(r.fnames.CP_Fname_Tile_Img, QMV_TEXT, "%s", dir.file("a.txt").c_str());
    std::snprintf(r.c.Prefix, QMV_TEXT, "%s", dir.file("m").c_str());
    r.c.MP = 1;
    r.c.UBP = 1;
    r.run();
    // The same status as for a mask cut short within the window, and no image is written for tile
    // 1 although its own pixels could be read.
    EXPECT_EQ(r.status.I_status, 0x140012);
    EXPECT_FALSE(tessel_test::file_exists(dir.file("m_Tile_001_Image.fits")));
}

}  // namespace
