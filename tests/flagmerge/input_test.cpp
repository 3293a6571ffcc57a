// The input steps of tessel_flagmerge on their records: FIF keywords, tile tables and
// image lists with their header checks, and the read step's pixel buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include <fitsio.h>

#include "merge_fixture.h"
#include "tessel_flagmerge.h"
#include "testsupport.h"
#include "wcs_vorn.h"

using namespace merge_test;
using tessel_test::int_card;
using tessel_test::ScratchDir;
using tessel_test::write_file;
using tessel_test::write_i16_image;

namespace {

// Each case reads a table made of the nine fif_table lines, less `drop` and plus `extra`. Without
// CTYPE lines the axis types are built from PROJTYPE, or from TAN when that is absent too; given
// CTYPE lines win over PROJTYPE. A good read must hand back a sky record, and a failed one must
// leave the pointer null.
TEST(MergeFif, DefaultsAndFailures)
{
    // The size must agree with the fif_table call in the loop, because NAXIS1 and NAXIS2 appear
    // both in the table and in the printed cards.
    const std::string cards = fif_cards(300, 200);
    // An empty `printed` is treated differently by status: on success the output is then not
    // compared at all, while for 0x040015 the output is searched for a fixed sentence and the
    // field is not used.
    struct Case {
        const char *name;
        std::string extra;    // keyword lines after the nine required ones
        std::string drop;     // a required keyword line left out
        int status;
        std::string printed;  // whole output
        std::string ctype1, ctype2;
    } cases[] = {
        // The printed cards hold the formed types RA--TAN and DEC-TAN; the record pads them.
        {"defaults", "", "", 0, cards, "RA---TAN", "DEC--TAN"},
        // The sky record pads the axis types to their standard form.
        {"projection", "\\PROJTYPE = SIN\n", "", 0, "", "RA---SIN", "DEC--SIN"},
        {"given axis types win", "\\PROJTYPE = SIN\n\\CTYPE1 = GLON-CAR\n\\CTYPE2 = GLAT-CAR\n", "", 0, "",
         "GLON-CAR", "GLAT-CAR"},
        {"axis type longer than its field", "\\CTYPE1 = RA---TAN-SIP-XXXX\n", "", 0x040016,
         " read_fif_input: value of keyword CTYPE1 is longer than 15 characters\n", "", ""},
        {"projection longer than its field", "\\PROJTYPE = ABCDEFGHIJKL\n", "", 0x040016,
         " read_fif_input: value of keyword PROJTYPE is longer than 11 characters\n", "", ""},
        {"two keywords missing", "", "\\CDELT2 = 0.001\n", 0x040006,
         "Missing Keyword CDELT2 in input FIF file\n", "", ""},
        {"no sky record", "\\CTYPE1 = XXXX-YYY\n\\CTYPE2 = XXXX-YYY\n\\int NAXIS1 = 0\n", "", 0x040015, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        std::string table = fif_table(300, 200);
        // `drop` must match a line of fif_table to the byte. If it is not found, find returns npos
        // and erase throws std::out_of_range, so a changed table line cannot silently turn the
        // case into a plain read.
        if (!c.drop.empty()) table.erase(table.find(c.drop), c.drop.size());
        write_file(dir.file("fif.tbl"), table + c.extra);
        // The records are zeroed for each case, so no status or file name is carried over from the
        // case before.
        QMV_Constants k{};
        QMV_Fnames f{};
        Status s{};
        WorldCoor *wcs = nullptr;
        ASSERT_TRUE(qmv_copy(f.CP_Fname_FIF_In, dir.file("fif.tbl").c_str()));
        std::string out = capture_stdout([&] { tessel_flagmerge_fif_read(&k, &f, &s, &wcs); });
        WcsOwner owner(wcs);
        EXPECT_EQ(s.I_status, c.status);
        if (c.status == 0) {
            // ASSERT leaves the test here on a null record, since the lines below dereference it.
            ASSERT_NE(wcs, nullptr);
            EXPECT_STREQ(wcs->ctype[0], c.ctype1.c_str());
            EXPECT_STREQ(wcs->ctype[1], c.ctype2.c_str());
            EXPECT_EQ(wcs->nxpix, 300.0);
            if (!c.printed.empty()) {
                EXPECT_EQ(out, c.printed);
            }
        } else {
            EXPECT_EQ(wcs, nullptr);
            // Only this status is checked by a search, which lets other text stand around the
            // sentence. The other failures must print exactly their message and nothing more.
            if (c.status == 0x040015) {
                EXPECT_NE(out.find(" read_fif_input: the FIF keywords give no valid sky coordinate system\n"),
                          std::string::npos)
                    << out;
            } else {
                EXPECT_EQ(out, c.printed);
            }
        }
    }
}

using GeomRun = modulefixture::GeomRun<QMV_Constants, QMV_Fnames, QMV_File_Lists, Status, tessel_flagmerge_read_geom>;

// Bars mark the column edges, and row() prints its values to fit between them. The filename column
// is 16 characters wide and row() starts the name at its second one, which leaves room for 15.
const std::string TILE_HEAD = "|Tile_id|ImageX|ImageY| OffsetX | OffsetY |   filename     |\n"
                              "| int   | int  |  int |   int   |    int  |   char         |\n";

// The same columns with room for long file names.
const std::string WIDE_HEAD = "|Tile_id|ImageX|ImageY| OffsetX | OffsetY |   filename" + std::string(40, ' ') + "|\n"
                              "| int   | int  |  int |   int   |    int  |   char    " + std::string(40, ' ') + "|\n";

// The widths follow TILE_HEAD: 8, 6, 6, 9 and 9 characters, with a blank under each bar between
// them. Changing a width here or in the heads moves values out of their columns.
std::string row(int id, int w, int h, int x, int y, const std::string &name)
{
    char buf[200];
    // The part before the name takes 44 characters, so a name of up to 154 fits with its line
    // feed; snprintf would cut a longer one and lose the line feed.
    std::snprintf(buf, sizeof buf, "%8d %6d %6d %9d %9d  %-s\n", id, w, h, x, y, name.c_str());
    return buf;
}

// The table mode joins OUTPUT_DIR and the file name as they stand, so the directory value has to
// end in a slash. Sizes and offsets are expected in the order width, height, x offset, y offset.
TEST(MergeGeom, TileTablePathsAndSizes)
{
    ScratchDir dir;
    // These images get no offset cards. The expected offsets can therefore come only from the
    // table rows, unlike in the list mode, where the headers must hold them.
    write_i16_image(dir.file("t1.fits"), 4, 3, std::vector<short>(12, 1));
    write_i16_image(dir.file("t2.fits"), 5, 2, std::vector<short>(10, 1));
    struct Case {
        const char *name;
        std::string head;  // keyword lines
        std::string columns;
        std::vector<std::string> paths;
        std::string printed;
    } cases[] = {
        {"directory in front", "\\char OUTPUT_DIR = " + dir.path() + "/\n\\int NumTiles = 2\n", TILE_HEAD,
         {dir.file("t1.fits"), dir.file("t2.fits")}, ""},
        {"keywords without a directory: one blank in front", "\\int NumTiles = 2\n", TILE_HEAD,
         {" t1.fits", " t2.fits"}, ""},
        {"no keywords: the file names alone", "", TILE_HEAD, {"t1.fits", "t2.fits"}, ""},
        {"columns in any order",
         "",
         "|filename|OffsetY|OffsetX|ImageY|ImageX|Tile_id|\n",
         {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string body;
        // The reordered head needs a row of its own. There 20 stands under OffsetY and 10 under
        // OffsetX, so a reader that went by position instead of by column name would give
        // something other than {5, 2, 10, 20}.
        if (c.columns == TILE_HEAD)
            body = row(1, 4, 3, 0, 0, "t1.fits") + row(3, 5, 2, 10, 20, "t2.fits");
        else
            body = " t2.fits      20       10      2      5       3\n";
        write_file(dir.file("tiles.tbl"), c.head + c.columns + body);
        GeomRun g;
        std::string cwd_table = dir.file("tiles.tbl");
        // The images of the last two cases are named relative to the scratch folder.
        char *old = getcwd(nullptr, 0);
        // The working directory belongs to the whole process, so it is changed just around the run
        // and put back before the checks. Without the change the bare file names would not be
        // found.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        g.run(cwd_table);
        ASSERT_EQ(chdir(old), 0);
        // getcwd with a null buffer allocates the string, so it is freed here, after the last use
        // by chdir.
        std::free(old);
        EXPECT_EQ(g.s.I_status, 0) << g.out;
        EXPECT_EQ(g.out, c.printed);
        if (c.columns == TILE_HEAD) {
            EXPECT_EQ(g.paths(), c.paths);
            EXPECT_EQ(g.boxes(), (std::vector<std::vector<int>>{{4, 3, 0, 0}, {5, 2, 10, 20}}));
        } else {
            EXPECT_EQ(g.paths(), std::vector<std::string>{"t2.fits"});
            EXPECT_EQ(g.boxes(), (std::vector<std::vector<int>>{{5, 2, 10, 20}}));
        }
        // The depth comes from the images, which are all written with 16-bit pixels; the table has
        // no column for it.
        EXPECT_EQ(g.c.Bit_Pix, 16);
    }
}

// Failures of both input modes, from the missing file to a bad image header. Where several columns
// are missing, each one has its own message, so the read must not stop at the first.
TEST(MergeGeom, Failures)
{
    ScratchDir dir;
    // Three images of the same size differ only in their offset cards: t1 has both, noy has only
    // OFFSET_X and nox has neither. When both are missing, just OFFSET_X is reported.
    write_i16_image(dir.file("t1.fits"), 4, 3, std::vector<short>(12, 1), offsets(0, 0));
    write_i16_image(dir.file("noy.fits"), 4, 3, std::vector<short>(12, 1), {int_card("OFFSET_X", 1)});
    write_i16_image(dir.file("nox.fits"), 4, 3, std::vector<short>(12, 1));
    const std::string d = "\\char OUTPUT_DIR = " + dir.path() + "/\n";
    // `images` shows how far the read came. Failures while the table or list is taken in leave 0,
    // while failures at an image header leave the full count: with OFFSET_Y missing in the second
    // of three images it is still 3. The image number in the open message counts from 0. The long
    // path case joins 230 + 1 + 20 + 7 = 258 characters, which is over the limit of 255, though
    // each part alone is below it.
    struct Case {
        const char *name;
        std::string file, text;
        int status;
        std::string printed;  // @ stands for the scratch folder
        int images;           // Num_Images afterwards
    } cases[] = {
        {"no file", "none.tbl", "", 0x050011, " read_geom_input table error: open ifile = @/none.tbl\n", 0},
        {"all columns missing", "t.tbl", d + "|a|b|\n", 0x050008,
         "Missing Column  'Tile_id' in  input GEOM file\nMissing Column 'ImageX' in input GEOM file\n"
         "Missing Column 'ImageY' in input GEOM file\nMissing Column 'OffsetX' in input GEOM file\n"
         "Missing Column 'OffsetY' in input GEOM file\nMissing Column 'filename' in input GEOM file\n",
         0},
        {"two columns missing", "t.tbl", d + "|ImageX|ImageY|OffsetX|OffsetY|\n", 0x050008,
         "Missing Column  'Tile_id' in  input GEOM file\nMissing Column 'filename' in input GEOM file\n", 0},
        {"seven columns", "t.tbl", d + "|Tile_id|ImageX|ImageY|OffsetX|OffsetY|filename|extra|\n", 0x050019,
         "read_geom: Error: the tile table has 7 columns, more than 6\n", 0},
        {"image size differs from its row", "t.tbl", d + TILE_HEAD + row(1, 4, 3, 0, 0, "t1.fits") +
                                                         row(2, 4, 4, 0, 0, "t1.fits"),
         0x05001C, "# 2 File image size does not match with the data in the input geom file\n", 2},
        {"path longer than its field", "t.tbl",
         "\\char OUTPUT_DIR = " + std::string(230, 'd') + "/\n" + WIDE_HEAD +
             row(1, 4, 3, 0, 0, std::string(20, 'n') + "t1.fits"),
         0x050019, "read_geom: Error: image path of row 1 is longer than 255 characters\n", 0},
        {"OUTPUT_DIR cut by the table reader", "t.tbl",
         "\\char OUTPUT_DIR = " + std::string(250, 'd') + "/\n" + TILE_HEAD + row(1, 4, 3, 0, 0, "t1.fits"), 0x050019,
         "read_geom: Error: OUTPUT_DIR of @/t.tbl is longer than the table reader holds\n", 0},
        {"image missing", "t.tbl", d + TILE_HEAD + row(1, 4, 3, 0, 0, "t1.fits") + row(2, 4, 3, 0, 0, "gone.fits"),
         0x050005, "Error in opening Fits file [@/gone.fits] for image 1\n", 2},
        {"list: OFFSET_Y missing", "list", "@/t1.fits\n@/noy.fits\n@/t1.fits\n", 0x050006,
         "Keyword OFFSET_Y not found in image header\n", 3},
        {"list: both offsets missing", "list", "@/nox.fits\n", 0x050006,
         "Keyword OFFSET_X not found in image header\n", 1},
        {"list: empty line", "list", "@/t1.fits\n\n", 0x050005, "Error in opening Fits file [] for image 1\n", 2},
        {"list: line longer than 254 characters", "list", "@/t1.fits\n" + std::string(255, 'x') + "\n", 0x050019,
         "read_geom: Error: line 2 of the image list is longer than 254 characters\n", 0},
        {"list: not a FITS file", "list", "@/list\n", 0x050005, "Error in opening Fits file [@/list] for image 0\n",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text, printed = c.printed;
        // Both texts are expanded in place, and each search starts again from the front. The
        // folder path must not contain an @ itself, or the loop would keep finding it and never
        // end.
        for (std::string *t : {&text, &printed})
            for (size_t at; (at = t->find('@')) != std::string::npos;) t->replace(at, 1, dir.path());
        // An empty text means that no file is written, which the case without a file relies on.
        // The other cases reuse the names t.tbl and list in the shared folder.
        if (!text.empty()) write_file(dir.file(c.file), text);
        GeomRun g;
        g.run(dir.file(c.file));
        EXPECT_EQ(g.s.I_status, c.status);
        EXPECT_EQ(g.out, printed);
        EXPECT_EQ(g.l.Num_Images, c.images);
    }
}

// The mode hangs on the end of the file name: only a lower-case .tbl selects the table. Thus
// l.tbl.txt and l.TBL are read as lists, with one image path per line.
TEST(MergeGeom, ListModeLinesAndModeChoice)
{
    ScratchDir dir;
    write_i16_image(dir.file("a.fits"), 4, 3, std::vector<short>(12, 1), offsets(7, 9));
    // Both images hold 12 pixels but differ in shape, 4 by 3 and 6 by 2, so swapped sizes would
    // show up in the boxes.
    write_i16_image(dir.file("b.fits"), 6, 2, std::vector<short>(12, 1), offsets(0, 30));
    const std::string a = dir.file("a.fits"), b = dir.file("b.fits");
    struct Case {
        const char *name;
        std::string file, text;
    } cases[] = {
        {"line feeds", "list.txt", a + "\n" + b + "\n"},
        {"carriage returns before the line feeds", "list", a + "\r\n" + b + "\r\n"},
        {"last line without line feed", "l.tbl.txt", a + "\n" + b},
        {"upper-case TBL is a list", "l.TBL", a + "\n" + b + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.file(c.file), c.text);
        GeomRun g;
        g.run(dir.file(c.file));
        EXPECT_EQ(g.s.I_status, 0) << g.out;
        EXPECT_EQ(g.out, "");
        // The paths must come back without line ends. A carriage return left on a path would fail
        // this comparison.
        EXPECT_EQ(g.paths(), (std::vector<std::string>{a, b}));
        EXPECT_EQ(g.boxes(), (std::vector<std::vector<int>>{{4, 3, 7, 9}, {6, 2, 0, 30}}));
    }
    // An empty list is no error: the status stays 0 with no images. The run is verbose, so the
    // single printed line also shows that no header was read.
    write_file(dir.file("empty"), "");
    GeomRun g;
    g.run(dir.file("empty"), 1);
    EXPECT_EQ(g.s.I_status, 0);
    EXPECT_EQ(g.l.Num_Images, 0);
    EXPECT_EQ(g.out, " read_geom_table: GEOM input filename = " + dir.file("empty") + "\n");
}

// The verbose output is compared as a whole in both modes, so the order of the lines counts as
// much as their words. Only the list mode prints the "im 0" line with the size and offsets.
TEST(MergeGeom, VerboseLines)
{
    ScratchDir dir;
    // The header offsets equal those of the table row, 2 and 5, because the same image is read
    // again through a list, where the header has to supply them.
    write_i16_image(dir.file("t1.fits"), 4, 3, std::vector<short>(12, 1), offsets(2, 5));
    write_file(dir.file("t.tbl"), "\\char OUTPUT_DIR = " + dir.path() + "/\n" + TILE_HEAD + row(3, 4, 3, 2, 5, "t1.fits"));
    GeomRun g;
    g.run(dir.file("t.tbl"), 1);
    EXPECT_EQ(g.s.I_status, 0);
    EXPECT_EQ(g.out, " read_geom_table: GEOM input filename = " + dir.file("t.tbl") +
                         "\n"
                         " Number of params in table file = 6\n"
                         " Number of keywords = 1\n"
                         "indx 1 dir [" + dir.path() + "/]\n"
                         "pind 0 name [Tile_id] type [int]\n"
                         "pind 1 name [ImageX] type [int]\n"
                         "pind 2 name [ImageY] type [int]\n"
                         "pind 3 name [OffsetX] type [int]\n"
                         "pind 4 name [OffsetY] type [int]\n"
                         "pind 5 name [filename] type [char]\n"
                         "       3      4      3         2         5  [t1.fits] \n"
                         "reading image header [" + dir.file("t1.fits") + "]\n");
    write_file(dir.file("l"), dir.file("t1.fits") + "\n");
    GeomRun h;
    h.run(dir.file("l"), 1);
    EXPECT_EQ(h.out, " read_geom_table: GEOM input filename = " + dir.file("l") + "\nreading image header [" +
                         dir.file("t1.fits") + "]\nim 0 size 4 3 off 2 5\n");
}

// The read step fills one of two buffers, chosen by the pixel depth of the file. On failure both
// pointers must stay null, and in no case may it print anything.
TEST(MergeRead, BuffersByBitpix)
{
    ScratchDir dir;
    std::vector<unsigned char> cube(4 * 3 * 5);
    // The 60 values run from 1 to 178, so they fit a byte without wrapping and are all different;
    // a plane or row out of order would be noticed.
    for (size_t k = 0; k < cube.size(); ++k) cube[k] = static_cast<unsigned char>(k * 3 + 1);
    write_u8_cube(dir.file("cube.fits"), 4, 3, 5, cube);
    // A depth of 0 writes an image with two axes, for which the read must report one plane.
    write_u8_cube(dir.file("flat8.fits"), 4, 3, 0, std::vector<unsigned char>(12, 255));
    // A 16-bit image of three planes: only the first plane is read.
    {
        // CFITSIO calls do nothing much once the status is set, so one check after the close
        // covers every step.
        int st = 0;
        fitsfile *f = nullptr;
        fits_create_file(&f, ("!" + dir.file("three.fits")).c_str(), &st);
        long naxes[3] = {2, 2, 3};
        fits_create_img(f, SHORT_IMG, 3, naxes, &st);
        // The later planes hold 9 and 8, not 0. The expected buffer has room for all 12 pixels but
        // zeros after the first four, which proves that those planes were left out and the rest
        // was cleared.
        short pix[12] = {-1, 2, -3, 4, 9, 9, 9, 9, 8, 8, 8, 8};
        fits_write_img(f, TSHORT, 1, 12, pix, &st);
        fits_close_file(f, &st);
        ASSERT_EQ(st, 0);
    }
    // 32-bit pixels fit neither buffer, and the read must refuse them with a status different from
    // that of an unreadable file.
    write_filled(dir.file("b32.fits"), LONG_IMG, 2, 2, 1.0);
    write_file(dir.file("text.fits"), "not a FITS file\n");

    // none.fits is never written, and it must give the same status as the text file. The zeros in
    // the failure rows are not compared.
    struct Case {
        const char *name;
        int status;
        int nx, ny, nz, bitpix;
        std::vector<int> pixels;  // what the set buffer holds
    } cases[] = {
        {"cube.fits", 0, 4, 3, 5, 8, {}},
        {"flat8.fits", 0, 4, 3, 1, 8, std::vector<int>(12, 255)},
        {"three.fits", 0, 2, 2, 3, 16, {-1, 2, -3, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"b32.fits", 0x14001B, 0, 0, 0, 0, {}},
        {"text.fits", 0x140016, 0, 0, 0, 0, {}},
        {"none.fits", 0x140016, 0, 0, 0, 0, {}},
    };
    // The case is taken by value because the cube's expected pixels are filled in below from the
    // data that was written.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "cube.fits") c.pixels.assign(cube.begin(), cube.end());
        QMV_Fits fits{};
        Status s{};
        ASSERT_TRUE(qmv_copy(fits.CP_Fname_FITS_In, dir.file(c.name).c_str()));
        unsigned char *b8 = nullptr;
        short *b16 = nullptr;
        std::string out = capture_stdout([&] { tessel_flagmerge_read_data(&b8, &b16, &fits, &s); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(s.I_status, c.status);
        if (c.status == 0) {
            EXPECT_EQ((std::vector<int>{fits.I_NX, fits.I_NY, fits.I_NZ, fits.I_Bitpix}),
                      (std::vector<int>{c.nx, c.ny, c.nz, c.bitpix}));
            // Together the two checks demand exactly one buffer: for a depth of 8 only b8 is set,
            // for 16 only b16.
            ASSERT_EQ(b8 == nullptr, c.bitpix == 16);
            ASSERT_EQ(b16 == nullptr, c.bitpix == 8);
            std::vector<int> got;
            // The expected length equals nx * ny * nz in each good case, for example 4 * 3 * 5 =
            // 60, so the loop covers the whole buffer.
            for (size_t k = 0; k < c.pixels.size(); ++k) got.push_back(b8 ? b8[k] : b16[k]);
            EXPECT_EQ(got, c.pixels);
        } else {
            EXPECT_EQ(b8, nullptr);
            EXPECT_EQ(b16, nullptr);
        }
        // The caller owns the buffers. One of the two pointers is null at least, and free accepts
        // that.
        std::free(b8);
        std::free(b16);
    }
}

}  // namespace
