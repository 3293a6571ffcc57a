/*
 * Runs tessel_flagstack_read_geom inside the test process and checks what it prints, the status it
 * leaves and the image records it fills. Tests make small FITS images in a scratch folder, write a
 * geometry table or an image list naming them, and pass it to GeomRun, which holds the step's
 * records and the captured output. A name ending in .tbl is read as a table, whose sizes must
 * agree with the images; the list tests use other names, and size and offsets then come from the
 * images. The status joins step and error number: 0x050020 is error 0x20 in step 5.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <fitsio.h>

#include "capture.h"
#include "fitsfixture.h"
#include "tessel_flagstack.h"
#include "testsupport.h"

using flagstack_test::capture_stdout;
using tessel_test::int_card;
using tessel_test::ScratchDir;
using tessel_test::write_file;
using tessel_test::write_i16_image;

namespace {

using GeomRun = modulefixture::GeomRun<QMV_Constants, QMV_Fnames, QMV_File_Lists, Status, tessel_flagstack_read_geom>;

// The pixels are all 1, as the tests look at sizes and keywords and not at values. Without cards
// the image has no offset keywords, which suits a table but not a list.
void image(const std::string &path, int nx, int ny, std::vector<tessel_test::Card> cards = {})
{
    write_i16_image(path, nx, ny, std::vector<short>(static_cast<size_t>(nx) * ny, 1), cards);
}

// An image with offsets for list mode.
void list_image(const std::string &path, int nx, int ny, int xoff, int yoff)
{
    image(path, nx, ny, {int_card("MINTOFFX", xoff), int_card("MINTOFFY", yoff)});
}

// A geometry table: keyword lines, then one row per image (id, width, height, x offset, y offset, file).
std::string geom_table(const std::string &keywords, const std::vector<std::string> &rows)
{
    // The keyword lines bring their own line feeds, and an empty string gives a table without
    // keywords. The column widths have to agree with the format in row().
    std::string t = keywords + "|image_id|ImageX|ImageY|OffsetX|OffsetY|filename                                   |\n"
                               "|int     |int   |int   |int    |int    |char                                       |\n";
    for (const auto &r : rows) t += r + "\n";
    return t;
}

std::string row(int id, int nx, int ny, int xoff, int yoff, const std::string &file)
{
    char buf[512];
    // A blank falls under each bar before a number, followed by 8 cells for image_id and then 6,
    // 6, 7 and 7. The file name begins one cell into its column of 43, so up to 42 characters fit.
    std::snprintf(buf, sizeof buf, " %8d %6d %6d %7d %7d  %-43s", id, nx, ny, xoff, yoff, file.c_str());
    return buf;
}

}  // namespace

// The rows repeat the sizes of the images, as the step demands, while the offsets come from the
// table alone and may be negative. In boxes() an image is given as width, height, x offset and y
// offset.
TEST(ReadGeom, TableWithOutputDir)
{
    ScratchDir dir;
    image(dir.file("m1.fits"), 30, 20);
    image(dir.file("m2.fits"), 10, 40);
    write_file(dir.file("geom.tbl"), geom_table("\\char OUTPUT_DIR = '" + dir.path() + "/'\n",
                                                {row(7, 30, 20, 0, 5, "m1.fits"), row(8, 10, 40, -3, 100, "m2.fits")}));
    GeomRun r;
    r.run(dir.file("geom.tbl"));
    EXPECT_EQ(r.out, " Number of params in table file = 6\n"
                     " Number of keywords = 1\n"
                     "indx 1 dir [" + dir.path() + "/]\n");
    EXPECT_EQ(r.s.I_status, 0);
    EXPECT_EQ(r.paths(), (std::vector<std::string>{dir.file("m1.fits"), dir.file("m2.fits")}));
    EXPECT_EQ(r.boxes(), (std::vector<std::vector<int>>{{30, 20, 0, 5}, {10, 40, -3, 100}}));
    // The ids 7 and 8 of the table rows do not reach Img_Id in this step.
    EXPECT_EQ(r.c.Img_Id[0], 0);
    EXPECT_EQ(r.c.Img_Id[1], 0);
}

// With the trace on, the counts and the folder line come out twice, since the trace adds its own
// copy to what a quiet run prints. The column list and the row come from the trace alone.
TEST(ReadGeom, TableVerboseTrace)
{
    ScratchDir dir;
    image(dir.file("m1.fits"), 30, 20);
    write_file(dir.file("geom.tbl"),
               geom_table("\\char OUTPUT_DIR = '" + dir.path() + "/'\n", {row(7, 30, 20, 0, 5, "m1.fits")}));
    GeomRun r;
    r.run(dir.file("geom.tbl"), 1);
    const std::string d = dir.path();
    EXPECT_EQ(r.out, " read_geom_table: GEOM input filename = " + d + "/geom.tbl\n"
                     " Number of params in table file = 6\n"
                     " Number of params in table file = 6\n"
                     " Number of keywords = 1\n"
                     " Number of keywords = 1\n"
                     "indx 1 dir [" + d + "/]\n"
                     "indx 1 dir [" + d + "/]\n"
                     "pind 0 name [image_id] type [int]\n"
                     "pind 1 name [ImageX] type [int]\n"
                     "pind 2 name [ImageY] type [int]\n"
                     "pind 3 name [OffsetX] type [int]\n"
                     "pind 4 name [OffsetY] type [int]\n"
                     "pind 5 name [filename] type [char]\n"
                     "       7     30     20         0         5  [m1.fits] \n");
    EXPECT_EQ(r.s.I_status, 0);
}

// The image path is OUTPUT_DIR directly followed by the file name, so a folder value ending in
// /masks and m1.fits give masksm1.fits. The indx number is the position of OUTPUT_DIR among the
// keywords, counted from 1: it is 2 behind one other keyword and -1 when the name is missing. A
// table without keywords prints no such line.
TEST(ReadGeom, TablePaths)
{
    ScratchDir dir;
    const std::string d = dir.path();
    image(d + "/masksm1.fits", 4, 4);
    image(d + "/m1.fits", 4, 4);
    struct Case {
        const char *name;
        std::string keywords, file, path, out;
    } cases[] = {
        {"no separator is added", "\\OUTPUT_DIR = " + d + "/masks\n", "m1.fits", d + "/masksm1.fits",
         "indx 1 dir [" + d + "/masks]\n"},
        {"no keywords: the file name alone", "", d + "/m1.fits", d + "/m1.fits", ""},
        {"keywords without OUTPUT_DIR: a blank in front", "\\TELESCOP = x\n", d + "/m1.fits", " " + d + "/m1.fits",
         "indx -1 dir [ ]\n"},
        {"OUTPUT_DIR found among others", "\\A = 1\n\\OUTPUT_DIR = " + d + "/\n", "m1.fits", d + "/m1.fits",
         "indx 2 dir [" + d + "/]\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        write_file(dir.file("geom.tbl"), geom_table(k.keywords, {row(1, 4, 4, 0, 0, k.file)}));
        GeomRun r;
        r.run(dir.file("geom.tbl"));
        const int nkeys = k.keywords.empty() ? 0 : static_cast<int>(std::count(k.keywords.begin(), k.keywords.end(), '\n'));
        EXPECT_EQ(r.out, " Number of params in table file = 6\n Number of keywords = " + std::to_string(nkeys) + "\n" + k.out);
        EXPECT_EQ(r.s.I_status, 0);
        EXPECT_EQ(r.paths(), std::vector<std::string>{k.path});
    }
}

// Columns are found by name: the extra note column is skipped, and OffsetY 9 standing before
// OffsetX -1 still gives the box 5, 6, -1, 9. The header has no line of types, so that line may be
// left out.
TEST(ReadGeom, ColumnsInAnyOrderAndExtraColumns)
{
    ScratchDir dir;
    image(dir.file("a.fits"), 5, 6);
    // The path is padded to the 38 cells of its column. A longer scratch path would make the
    // unsigned difference wrap and the string constructor throw.
    write_file(dir.file("geom.tbl"), "|filename                              |note|OffsetY|OffsetX|ImageY|ImageX|image_id|\n"
                                     " " + dir.file("a.fits") + std::string(38 - dir.file("a.fits").size(), ' ') +
                                         " abc       9      -1      6      5        3 \n");
    GeomRun r;
    r.run(dir.file("geom.tbl"));
    EXPECT_EQ(r.out, " Number of params in table file = 7\n Number of keywords = 0\n");
    EXPECT_EQ(r.s.I_status, 0);
    EXPECT_EQ(r.boxes(), (std::vector<std::vector<int>>{{5, 6, -1, 9}}));
}

// A table with headings but no rows and a file of zero bytes are both valid input, so code after
// this step has to cope with zero images.
TEST(ReadGeom, EmptyInputsGiveNoImages)
{
    ScratchDir dir;
    write_file(dir.file("geom.tbl"), geom_table("", {}));
    write_file(dir.file("empty.lst"), "");
    for (const std::string name : {"geom.tbl", "empty.lst"}) {
        SCOPED_TRACE(name);
        GeomRun r;
        r.run(dir.file(name));
        EXPECT_EQ(r.s.I_status, 0);
        EXPECT_EQ(r.l.Num_Images, 0);
    }
}

// None of these names ends in lower-case .tbl, so they are all read as lists. The line ends differ
// between cases but the paths must not: a carriage return is dropped, and a last line without line
// feed must not lose a character, which would turn b.fits into b.fit.
TEST(ReadGeom, ImageList)
{
    ScratchDir dir;
    const std::string a = dir.file("a.fits"), b = dir.file("b.fits");
    list_image(a, 12, 8, 100, 200);
    list_image(b, 4, 3, -2, 0);
    struct Case {
        const char *name, *file;
        std::string text;
    } cases[] = {
        {"line feeds", "frame.lst", a + "\n" + b + "\n"},
        {"last line without line feed keeps its last character", "frame", a + "\n" + b},
        {"carriage returns before line feeds", "frame.tbl.txt", a + "\r\n" + b + "\r\n"},
        {"upper-case TBL is a list", "frame.TBL", a + "\n" + b},
        {"tbl.gz is a list", "frame.tbl.gz", a + "\n" + b + "\n"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        write_file(dir.file(k.file), k.text);
        GeomRun r;
        r.run(dir.file(k.file), 1);
        EXPECT_EQ(r.out, " read_geom_table: GEOM input filename = " + dir.file(k.file) +
                             "\n"
                             "im 0 size 12 8 off 100 200\n"
                             "im 1 size 4 3 off -2 0\n");
        EXPECT_EQ(r.s.I_status, 0);
        EXPECT_EQ(r.paths(), (std::vector<std::string>{a, b}));
        EXPECT_EQ(r.boxes(), (std::vector<std::vector<int>>{{12, 8, 100, 200}, {4, 3, -2, 0}}));
    }
}

TEST(ReadGeom, OffsetsAfterTheFirstTwoHeaderRecords)
{
    // A header read from its first records must not hide keywords that lie past them.
    ScratchDir dir;
    std::vector<tessel_test::Card> cards;
    // A FITS header record holds 2880 / 80 = 36 cards, so two records end at card 72. Behind 90
    // fillers the offset keywords come after card 90, past both. The longest name, FILL89, stays
    // within the 8 characters of a FITS keyword.
    for (int k = 0; k < 90; ++k) cards.push_back(tessel_test::text_card("FILL" + std::to_string(k), "x"));
    cards.push_back(int_card("MINTOFFX", 7));
    cards.push_back(int_card("MINTOFFY", -3));
    const std::string a = dir.file("long.fits");
    image(a, 5, 4, cards);
    write_file(dir.file("frame.lst"), a + "\n");
    GeomRun r;
    r.run(dir.file("frame.lst"), 0);
    EXPECT_EQ(r.s.I_status, 0);
    EXPECT_EQ(r.boxes(), (std::vector<std::vector<int>>{{5, 4, 7, -3}}));
}

// The cases share one folder and its images, while g.tbl and g.lst are written anew. The step ends
// at the first bad image: in the table of three rows the second size is wrong, so the missing
// third file is not reported.
TEST(ReadGeom, Failures)
{
    ScratchDir dir;
    const std::string d = dir.path();
    image(d + "/ok.fits", 10, 20);
    image(d + "/nooffy.fits", 10, 20, {int_card("MINTOFFX", 1)});
    list_image(d + "/listed.fits", 10, 20, 0, 0);
    write_file(d + "/text.fits", "this is not a FITS file\n");
    {
        // Header cut in its first block.
        std::string full = tessel_test::read_file(d + "/ok.fits");
        // A FITS header block has 2880 bytes, so 1000 bytes leave the first one incomplete.
        write_file(d + "/cut.fits", full.substr(0, 1000));
    }
    {
        // CFITSIO carries the status from call to call, so the one check at the end covers the
        // whole chain. The ! before a name lets it replace an existing file.
        int st = 0;
        fitsfile *f = nullptr;
        long one[1] = {10};
        fits_create_file(&f, ("!" + d + "/oned.fits").c_str(), &st);
        fits_create_img(f, SHORT_IMG, 1, one, &st);
        fits_close_file(f, &st);
        fits_create_file(&f, ("!" + d + "/noaxes.fits").c_str(), &st);
        fits_create_img(f, SHORT_IMG, 0, nullptr, &st);
        fits_close_file(f, &st);
        ASSERT_EQ(st, 0);
    }
    const std::string header = " Number of params in table file = 6\n Number of keywords = 0\n";
    const std::string long_name(260, 'x');
    // In the non-numeric case "ten" is put over cells 10 to 15 of the row, the ImageX column, and
    // reads as 0, which differs from 10. The long table path has 232 characters for the folder and
    // 40 for the name, 272 against a limit of 255. The long list line has 261, against 254.
    struct Case {
        const char *name;
        std::string file, text;  // empty file name: the step gets the folder itself
        std::string out;
        int status;
        // The rows are counted before the images are examined, so the table of three leaves 3
        // although its second image fails. A path that is too long leaves 0.
        int images;  // Num_Images left in the records
    } cases[] = {
        {"no such file", "missing.tbl", "", " read_geom_input table error: open ifile = @missing.tbl\n", 0x050011, 0},
        {"a folder", "", "", " read_geom_input table error: open ifile = @\n", 0x050011, 0},
        {"columns missing, in their order", "g.tbl",
         "|ImageY|filename|OffsetX|\n| 5 | x | 1 |\n",
         " Number of params in table file = 3\n Number of keywords = 0\n"
         "Missing Column  'image_id' in  input GEOM file\n"
         "Missing Column 'ImageX' in input GEOM file\n"
         "Missing Column 'OffsetY' in input GEOM file\n",
         0x050008, 0},
        {"a table without columns", "g.tbl", "\\OUTPUT_DIR = /x\n",
         " Number of params in table file = 0\n Number of keywords = 1\nindx 1 dir [/x]\n"
         "Missing Column  'image_id' in  input GEOM file\n"
         "Missing Column 'ImageX' in input GEOM file\n"
         "Missing Column 'ImageY' in input GEOM file\n"
         "Missing Column 'OffsetX' in input GEOM file\n"
         "Missing Column 'OffsetY' in input GEOM file\n"
         "Missing Column 'filename' in input GEOM file\n",
         0x050008, 0},
        {"size differs in y, later images not looked at", "g.tbl",
         geom_table("", {row(1, 10, 20, 0, 0, d + "/ok.fits"), row(2, 10, 21, 0, 0, d + "/ok.fits"),
                         row(3, 10, 20, 0, 0, d + "/missing.fits")}),
         header + "# 2 File image size does not match with the data in the input geom file\n", 0x05001C, 3},
        {"size differs in x", "g.tbl", geom_table("", {row(1, 11, 20, 0, 0, d + "/ok.fits")}),
         header + "# 1 File image size does not match with the data in the input geom file\n", 0x05001C, 1},
        {"a non-numeric size reads as 0", "g.tbl", geom_table("", {row(1, 10, 20, 0, 0, d + "/ok.fits")}).replace(
                                                       geom_table("", {}).size() + 10, 6, "   ten"),
         header + "# 1 File image size does not match with the data in the input geom file\n", 0x05001C, 1},
        {"an image that is missing", "g.tbl",
         geom_table("", {row(1, 10, 20, 0, 0, d + "/ok.fits"), row(2, 10, 20, 0, 0, d + "/missing.fits")}),
         header + "Error in opening Fits file [" + d + "/missing.fits] for image 1\n", 0x050020, 2},
        {"an image that is not FITS", "g.tbl", geom_table("", {row(1, 10, 20, 0, 0, d + "/text.fits")}),
         header + "Error in opening Fits file [" + d + "/text.fits] for image 0\n", 0x050020, 1},
        {"an image with a truncated header", "g.tbl", geom_table("", {row(1, 10, 20, 0, 0, d + "/cut.fits")}),
         header + "Error in opening Fits file [" + d + "/cut.fits] for image 0\n", 0x050020, 1},
        {"a one-axis image", "g.tbl", geom_table("", {row(1, 10, 1, 0, 0, d + "/oned.fits")}), header, 0x050016, 1},
        {"an image without axes", "g.tbl", geom_table("", {row(1, 0, 0, 0, 0, d + "/noaxes.fits")}), header,
         0x050016, 1},
        {"list: offset keyword missing", "g.lst", d + "/listed.fits\n" + d + "/nooffy.fits\n", "", 0x050006, 2},
        {"list: image without offsets", "g.lst", d + "/ok.fits\n", "", 0x050006, 1},
        {"list: a blank line is an empty path", "g.lst", d + "/listed.fits\n\n", "Error in opening Fits file [] for image 1\n",
         0x050020, 2},
        {"list: a path longer than a line may be", "g.lst", d + "/listed.fits\n/" + long_name + "\n",
         "read_geom: Error: line 2 of the image list is longer than 254 characters\n", 0x050019, 0},
        {"table: a path longer than its field", "g.tbl",
         geom_table("\\OUTPUT_DIR = /" + std::string(230, 'd') + "/\n", {row(1, 10, 20, 0, 0, std::string(40, 'f'))}),
         " Number of params in table file = 6\n Number of keywords = 1\nindx 1 dir [/" + std::string(230, 'd') +
             "/]\nread_geom: Error: image path of row 1 is longer than 255 characters\n",
         0x050019, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        std::string name = k.file.empty() ? d : d + "/" + k.file;
        if (!k.file.empty() && k.file != "missing.tbl") write_file(name, k.text);
        GeomRun r;
        r.run(name);
        std::string expected = k.out;
        size_t at = expected.find('@');
        if (at != std::string::npos) expected.replace(at, 1, d + "/");
        // The folder itself is passed without the slash that the @ replacement adds, so its
        // expected text is built separately.
        if (k.file.empty()) expected = " read_geom_input table error: open ifile = " + d + "\n";
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.s.I_status, k.status);
        EXPECT_EQ(r.l.Num_Images, k.images);
    }
}

TEST(ReadGeom, DoesNothingAfterAnEarlierFailure)
{
    GeomRun r;
    // An earlier failure: step 4, error 6. The step has to return at once. The table does not
    // exist and the trace is on, so an attempt to go on would show in the output, and the earlier
    // status must stay as the cause of the failure.
    r.s.I_status = 0x040006;
    r.run("/nonexistent.tbl", 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.s.I_status, 0x040006);
    EXPECT_EQ(r.l.Images, nullptr);
}

// A list without line feeds that never ends is refused at its first overlong line.
TEST(ReadGeom, EndlessListIsRefused)
{
    if (access("/dev/zero", R_OK) != 0) GTEST_SKIP() << "no /dev/zero";
    GeomRun r;
    // The device gives zero bytes without end and no line feed. The limit therefore has to count
    // the bytes read; measuring the text up to its first zero byte would find an empty line and
    // not stop.
    r.run("/dev/zero");
    EXPECT_EQ(r.out, "read_geom: Error: line 1 of the image list is longer than 254 characters\n");
    EXPECT_EQ(r.s.I_status, 0x050019);
    EXPECT_EQ(r.l.Num_Images, 0);
}

// Offsets that put an image's last column or row past the int range are refused, in
// both modes, before any later step computes with them.
TEST(ReadGeom, OffsetsPastThePixelRange)
{
    ScratchDir dir;
    const std::string d = dir.path();
    image(d + "/ok.fits", 10, 20);
    // The offset itself is the largest int, so the second of the 20 rows is already past the
    // range.
    list_image(d + "/far.fits", 10, 20, 0, 2147483647);
    list_image(d + "/near.fits", 10, 20, 2147483638, -2147483647);  // last column exactly INT_MAX
    // Each value right-aligned under its column, the offsets too wide for the usual layout.
    auto table = [](const std::string &xoff, const std::string &yoff) {
        // The blanks behind the offset names widen those columns to 11 cells, enough for
        // -2147483648.
        const std::vector<std::string> names = {"image_id", "ImageX", "ImageY", "OffsetX    ", "OffsetY    ",
                                                "filename"};
        const std::vector<std::string> values = {"1", "10", "20", xoff, yoff, "ok.fits"};
        std::string head, line;
        for (size_t i = 0; i < names.size(); ++i) {
            head += "|" + names[i];
            // Bar and name take as many characters as the padded value, so both end in the same
            // cell: 10 under ImageX gets 7 - 2 = 5 blanks. A value may be at most one character
            // longer than its name, or the unsigned difference wraps.
            line += std::string(names[i].size() + 1 - values[i].size(), ' ') + values[i];
        }
        return head + "|\n" + line + " \n";
    };
    const std::string table_head = " Number of params in table file = 6\n Number of keywords = 1\nindx 1 dir [" + d + "/]\n";
    // An x offset of 2147483640 with a width of 10 puts the last column at 2147483649 and is
    // refused. The y offset -2147483648 is the smallest int, and adding the height moves away from
    // that end, so it is valid.
    struct Case {
        const char *name, *file;
        std::string text, out;
        int status;
    } cases[] = {
        {"table: x offset", "g.tbl", "\\OUTPUT_DIR = " + d + "/\n" + table("2147483640", "0"),
         table_head + "read_geom: Error: image 0 [" + d + "/ok.fits] lies past the range of pixel positions\n",
         0x050019},
        {"table: negative y offset", "g.tbl", "\\OUTPUT_DIR = " + d + "/\n" + table("0", "-2147483648"),
         table_head, 0},
        {"list: y offset", "g.lst", d + "/far.fits\n",
         "read_geom: Error: image 0 [" + d + "/far.fits] lies past the range of pixel positions\n", 0x050019},
        {"list: last column at the end of the range", "g.lst", d + "/near.fits\n", "", 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        write_file(d + "/" + k.file, k.text);
        GeomRun r;
        r.run(d + "/" + k.file);
        EXPECT_EQ(r.out, k.out);
        EXPECT_EQ(r.s.I_status, k.status);
        // The image is counted even when its position is refused.
        EXPECT_EQ(r.l.Num_Images, 1);
    }
}
