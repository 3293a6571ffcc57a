// End-to-end runs of holeflux on small images and merged-source files: whole
// console output (date masked), exit status and every output file.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <cmath>
#include <functional>
#include <regex>

#include "fixture.h"
#include "mergedfixture.h"
#include "testsupport.h"

using tessel_test::read_file;
using tessel_test::write_file;

namespace {

// Each text that carries a run date passes through here before comparison: Job::run does it for
// the console output, while output files are masked by the test that reads them.
std::string mask(const std::string &s)
{
    // The day of the month may be padded with a blank, hence the class that takes a space or a
    // digit. The regex is static so that it is compiled once and not on each call.
    static const std::regex date("[A-Z][a-z][a-z] [A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] [0-9]{4}");
    return std::regex_replace(s, date, "DATE");
}

// The layout of a merged-source file: IDNum, X (8-17), Xerr, Y (29-38), then
// srcid, flux and deltflux of each band, 8, 13 and 10 wide with their bars.
struct Row {
    int id;
    // Pixel coordinates counted from 1, on the same scale as the star centres in Job: source 1 at
    // (10, 12) sits on the star placed at (10, 12).
    double x, y;
    // One entry per band, in the order of the band list given to merged(). A srcid of 0 with kFill
    // in both other places marks an empty band; a srcid other than 0, even a negative one, marks a
    // detection whose values must come through the run unchanged.
    std::vector<std::tuple<int, double, double>> bands;  // srcid, flux, deltflux
};

// Builds the text of a merged-source file. NBands comes from the size of the band list and
// Total_Merged_Number from count alone, so a test can make either disagree with the rows. Nothing
// here checks that a row has as many band entries as the header has bands; callers that add a band
// must extend the rows too.
std::string merged(const std::vector<int> &bands, const std::vector<Row> &rows, int count)
{
    // The longest piece formatted at once is the 39 characters of IDNum to Y; the line itself
    // grows in a std::string, so the number of bands is not bound by this buffer.
    char buf[256];
    std::string head = "|";
    std::snprintf(buf, sizeof buf, "%6s|%9s|%10s|%9s|", "IDNum", "X", "Xerr", "Y");
    head += buf;
    std::string types = "|";
    std::snprintf(buf, sizeof buf, "%6s|%9s|%10s|%9s|", "int", "real", "real", "real");
    types += buf;
    for (int b : bands) {
        // Each band adds 8 + 13 + 10 = 31 characters here, in the type line and in each data line.
        // The three formats must change together, since the columns are located by the bars of the
        // header line.
        std::snprintf(buf, sizeof buf, "%7s|%12s|%9s|", ("srcid" + std::to_string(b)).c_str(),
                      ("flux" + std::to_string(b)).c_str(), ("deltflux" + std::to_string(b)).c_str());
        head += buf;
        types += "    int|        real|     real|";
    }
    std::string t = "\\ merged by skyweave\n\\ NBands = " + std::to_string(bands.size()) +
                    "\n\\ Total_Merged_Number = " + std::to_string(count) + "\n" + head + "\n" + types + "\n";
    for (const Row &r : rows) {
        // The blank before each number stands under a bar of the header, so a data line has the
        // same length as the header less its closing bar.
        std::snprintf(buf, sizeof buf, " %6d %9.3f %10.3f %9.3f", r.id, r.x, 0.1, r.y);
        std::string line = buf;
        for (const auto &[id, f, d] : r.bands) {
            std::snprintf(buf, sizeof buf, " %7d %12.5E %9.2E", id, f, d);
            line += buf;
        }
        t += line + "\n";
    }
    return t;
}

// The value of flux and deltflux in an empty band. It prints as -9.90000E+09 in 12 characters and
// -9.90E+09 in 9, which fills both columns exactly. A band with srcid 0 and another value, such as
// -9.8e9, is refused.
constexpr double kFill = -9.9e9;

// A star of 50 on a background: pixels within d2 <= 2 of the centre.
double star(int x, int y, int cx, int cy, double peak)
{
    // With whole-number offsets, d2 <= 2 admits the centre (0), its four side neighbours (1) and
    // its four diagonal ones (2): a flat block of 3 by 3 pixels at the peak value.
    int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    return d2 <= 2 ? peak : 0.0;
}

// Two bands given in the order QUIL channel 2 (band 6), ZORB channel 1 (band 1):
// the columns are found by the band number of each header.
struct Job {
    // Every Job has a scratch folder of its own, so two jobs in one test can use the same file
    // names without meeting.
    tessel_test::ScratchDir dir;
    hftest::Image quil, zorb;
    // The order of the columns in the merged file. The command line gives the images as band 6
    // then band 1, and the radii and summary lines follow that order, while the tables keep this
    // one.
    std::vector<int> bands{1, 6};
    std::vector<Row> rows;
    // One less than the number of rows set in the constructor, so that an ordinary run also shows
    // that the data line after the count is left out.
    int count = 4;
    // Only band 6 gets radii here; band 1 runs on the program's defaults, which kRadii shows as
    // 4.28, 4.28 and 8.00 arcsec. The byteswap flag goes with images stored in FITS byte order, so
    // a job that sets native on its images must drop it.
    std::string nml = "&hfin byteswap = T, calibr8 = T, calfnam = 'cal.tbl',\n"
                      "  aprad(6) = 3.0, annbuff(6) = 1.0, annwidth(6) = 5.0 /\n";
    std::string mergtext;  // set: written instead of the rows
    // Can be replaced before run(), which is how the batch test runs another build on the same
    // inputs.
    std::string exe = tessel_test::program("holeflux");

    // Sets up the inputs in memory only. Tests change the fields afterwards and then call write(),
    // so every refusal starts from a set that is known to run through.
    Job()
    {
        // The backgrounds vary in small steps along x here and along y in the other image, so the
        // annulus pixels are not all equal. Both images hold both stars, with different peaks, so
        // a band that is empty for a source still has flux to measure there.
        quil = hftest::makeimage(40, 40, "QUIL", 2, [](int x, int y) {
            return 3.0 + (x % 3) + star(x, y, 30, 25, 40.0) + star(x, y, 10, 12, 20.0);
        });
        zorb = hftest::makeimage(40, 40, "ZORB", 1, [](int x, int y) {
            return 2.0 + (y % 2) + star(x, y, 10, 12, 50.0) + star(x, y, 30, 25, 30.0);
        });
        // Zero-based row 13 and column 11 give (12, 14), which is 2 pixels from source 1 in x and
        // in y, a distance of 2.83. That is within the band 1 aperture of 3.57 pixels, and the one
        // lost pixel shows as srcid1 = -1 in kFilled.
        zorb.pixels[static_cast<std::size_t>(13 * 40 + 11)] = std::nanf("");  // (12, 14): an annulus pixel
        // Source 1 lacks band 1, source 2 lacks band 6 and source 3 lacks both. Source 4 lacks
        // band 1 and has a band 6 detection with a deltflux of 0, which leaves no noise ratio to
        // form.
        rows = {
            {1, 10.0, 12.0, {{0, kFill, kFill}, {17, 1.5e3, 20.0}}},
            {2, 30.2, 24.8, {{5, 1.2e3, 3.0}, {0, kFill, kFill}}},
            {3, 39.0, 2.0, {{0, kFill, kFill}, {0, kFill, kFill}}},
            {4, 100.0, 100.0, {{0, kFill, kFill}, {-3, 2.0e2, 0.0}}},
            {5, 20.0, 20.0, {{0, kFill, kFill}, {0, kFill, kFill}}},  // beyond the count
        };
    }
    std::string file(const std::string &n) const { return dir.file(n); }
    // Puts the fields as they stand now on disk, so it has to come after the last change to them
    // and before run(). The names must match those in the plain argument lists and in the expected
    // tables.
    void write()
    {
        hftest::writeimage(file("quil2.fits"), quil);
        hftest::writeimage(file("zorb1.fits"), zorb);
        // An empty mergtext means that the rows are used, so an empty merged file cannot be asked
        // for through this field.
        write_file(file("merged.tbl"), mergtext.empty() ? merged(bands, rows, count) : mergtext);
        write_file(file("hf.nml"), nml);
    }
    // Runs in the scratch folder, so the relative names in the arguments and in the namelist are
    // found there and the messages hold no folder name that changes from run to run.
    tessel_test::RunResult run(const std::vector<std::string> &args)
    {
        tessel_test::RunResult r = tessel_test::run(exe, args, dir.path());
        r.out = mask(r.out);
        return r;
    }
    // One image is named without .fits and one with it, so the ordinary run covers both ways of
    // naming. The suffix is added where it is absent: kFilled lists quil2.fits.
    tessel_test::RunResult run() { return run({"merged.tbl", "filled.tbl", "quil2", "zorb1.fits", "-n", "hf.nml"}); }
};

// Refused runs print this line and then the error, without the closing line; the tests of refusals
// therefore expect kBegun plus the message and nothing more.
const char *const kBegun = " holeflux vsn 1.5  A60816 execution begun DATE\n";
const char *const kEnded = " holeflux vsn 1.5  A60816 execution ended DATE\n";
const char *const kRadiiTitle =
    " Aperture & Annulus Radii:\n"
    " Band Aper.(arcsec) Buffer(arcsec) Ann.(arcsec) Aper.(pix) Buffer(pix) Ann.(pix)\n";
const char *const kRadii = "   6        3.00         4.00         9.00         2.50       3.34       7.51\n"
                           "   1        4.28         4.28         8.00         3.57       3.57       6.67\n";

const char *const kSummary =
    " No. of holefluxs in each band:  2 3\n"
    " No. of pixels in each band's aperture:  21 45\n"
    " No. of pixels in each band's annulus:   140 100\n"
    " No. of pixels in each band's buffer:    16 0\n"
    " Aperture/Detected flux ratios:   -4997.9233 6.924638\n"
    " Corresponding sigmas:            5001.977 0.\n"
    " Aperture/Detected noise ratios:  3.20088 36.38377\n"
    " Corresponding sigmas:            3.20088 0.\n";

// In a filled band srcid is minus the number of aperture pixels that were lost: 0 for source 2 in
// band 6, -21 and -6 for source 3 near the corner, and -45 for source 4, which is the whole band 1
// aperture. That last one gets the marker values -9.99990E+09 and -9.99E+01. The detection with
// srcid -3 is copied as it was read.
const char *const kFilled =
    "\\ holeflux vsn 1.5  A60816 run on DATE \n"
    "\\\\ input merged-source file: merged.tbl\n"
    "\\\\ input tessel files:\n"
    "\\\\ quil2.fits\n"
    "\\\\ zorb1.fits\n"
    "\\ merged by skyweave\n"
    "\\ NBands = 2\n"
    "\\ Total_Merged_Number = 4\n"
    "| IDNum|        X|      Xerr|        Y| srcid1|       flux1|deltflux1| srcid6|       flux6|deltflux6|\n"
    "|   int|     real|      real|     real|    int|        real|     real|    int|        real|     real|\n"
    "      1    10.000      0.100    12.000      -1  1.60111E+04  1.09E+02      17  1.50000E+03  2.00E+01\n"
    "      2    30.200      0.100    24.800       5  1.20000E+03  3.00E+00       0  1.22617E+04  1.27E+02\n"
    "      3    39.000      0.100     2.000     -21  4.72902E+02  1.10E+02      -6  0.00000E+00  1.28E+02\n"
    "      4   100.000      0.100   100.000     -45 -9.99990E+09 -9.99E+01      -3  2.00000E+02  0.00E+00\n";

// Detected bands get a row and empty ones do not, so source 3 is absent. The ratios are aperture
// over detected: 6080.17 / 1500 = 4.05 and 128 / 20 = 6.40 for source 1. Source 4 has no aperture
// flux and a deltflux of 0, so it shows -9999.90 and 0.00 instead of quotients.
const char *const kCalTable =
    "\\ holeflux vsn 1.5  A60816 run on DATE \n"
    "| IDNum|Band| srcid |    flux    | deltflux|   apflux   | annoise | flxrat | sigrat |\n"
    "|  int | int|  int  |    real    |   real  |    real    |   real  |  real  |  real  |\n"
    "      1    6      17  1.50000E+03  2.00E+01  6.08017E+03  1.28E+02     4.05     6.40\n"
    "      2    1       5  1.20000E+03  3.00E+00  8.30957E+03  1.09E+02     6.92    36.38\n"
    "      4    6      -3  2.00000E+02  0.00E+00 -9.99990E+09 -9.99E+01 -9999.90     0.00\n";

// The first three lines of kCalTable: what the table holds when a run stops before any data row.
const char *const kCalHead =
    "\\ holeflux vsn 1.5  A60816 run on DATE \n"
    "| IDNum|Band| srcid |    flux    | deltflux|   apflux   | annoise | flxrat | sigrat |\n"
    "|  int | int|  int  |    real    |   real  |    real    |   real  |  real  |  real  |\n";

}  // namespace

// Band 1 of source 1 loses one aperture pixel (a NaN), source 3 lies partly and
// source 4 wholly off the images; source 5 is beyond Total_Merged_Number.
TEST(HolefluxRun, FillsEmptyBandsAndCalibrates)
{
    Job job;
    job.write();
    tessel_test::RunResult r = job.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kBegun) + kRadiiTitle + kRadii + kSummary + kEnded);
    EXPECT_EQ(mask(read_file(job.file("filled.tbl"))), kFilled);
    EXPECT_EQ(mask(read_file(job.file("cal.tbl"))), kCalTable);
}

TEST(HolefluxRun, ByteOrderAndWriterDoNotMatter)
{
    // Images in machine order read without byteswap, and images written by CFITSIO,
    // give the same band-filled file as the hand-made FITS-order images.
    Job native;
    // Both images change together with the namelist below, which leaves byteswap out; one flag
    // serves all images of a run.
    native.quil.native = native.zorb.native = true;
    native.nml = "&hfin calibr8 = T, aprad(6) = 3.0, annbuff(6) = 1.0, annwidth(6) = 5.0 /\n";
    native.write();
    tessel_test::RunResult r = native.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask(read_file(native.file("filled.tbl"))), kFilled);
    // Calibration without a table name: the ratios are printed, no table is written.
    EXPECT_EQ(r.out, std::string(kBegun) + kRadiiTitle + kRadii + kSummary + kEnded);
    EXPECT_FALSE(tessel_test::file_exists(native.file("cal.tbl")));
    // Without calfnam no table may appear, neither under the name used by the other tests nor as a
    // file literally called by this placeholder.
    EXPECT_FALSE(tessel_test::file_exists(native.file("<none>")));

    Job cf;
    // Lays down the merged file and the namelist as well as the images; the loop then replaces
    // only the two images.
    cf.write();
    for (auto [name, im, instr, ch] : {std::make_tuple("quil2.fits", &cf.quil, "QUIL", 2),
                                       std::make_tuple("zorb1.fits", &cf.zorb, "ZORB", 1)}) {
        fitsfile *f = nullptr;
        // CFITSIO calls do nothing once the status is above 0, so the first failure is carried to
        // the single check at the end of the loop body.
        int st = 0;
        long naxes[2] = {40, 40};
        // The leading exclamation mark tells CFITSIO to overwrite. Without it the create call
        // would fail, since cf.write() has already made a file of this name.
        std::string path = "!" + cf.file(name);
        fits_create_file(&f, path.c_str(), &st);
        fits_create_img(f, FLOAT_IMG, 2, naxes, &st);
        double c1 = -0.000333, c2 = 0.000333;
        int chan = ch;
        fits_write_key(f, TDOUBLE, "CDELT1", &c1, nullptr, &st);
        fits_write_key(f, TDOUBLE, "CDELT2", &c2, nullptr, &st);
        // CFITSIO takes the value as a pointer to non-const data even for writing, hence the cast
        // here and the copy of the pixels below.
        fits_write_key(f, TSTRING, "INSTRUME", const_cast<char *>(instr), "instrument", &st);
        fits_write_key(f, TINT, "CHNLNUM", &chan, nullptr, &st);
        std::vector<float> px = im->pixels;
        // Pixels are counted from 1 in CFITSIO. They are stored in FITS byte order, which is why
        // this job keeps the default namelist with byteswap = T.
        fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(px.size()), px.data(), &st);
        fits_close_file(f, &st);
        ASSERT_EQ(st, 0);
    }
    r = cf.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask(read_file(cf.file("filled.tbl"))), kFilled);
}

TEST(HolefluxRun, UsageText)
{
    Job job;
    job.write();
    // Two table names and a single image bring up the usage text. It takes the place of the start
    // line, and the status is 32 where a refused input gives 64.
    tessel_test::RunResult r = job.run({"merged.tbl", "filled.tbl", "zorb1"});
    EXPECT_EQ(r.status, 32);
    EXPECT_EQ(r.out, " HoleFlux: Fill Empty Bands  -  vsn 1.5  A60816\n"
                     "\n"
                     " usage:  holeflux MergNam FillNam ImgNam1 ... ImgNamN <-n NLNam>\n"
                     "\n"
                     " where MergNam is the name of the input merged-source file,\n"
                     "       FillNam is the name of the output band-filled file,\n"
                     "       ImgNam1 through ImgNamN are the tessel images from\n"
                     "       which the point sources were extracted, listed in\n"
                     "       increasing band order.\n"
                     "       The flag \"-n\" may optionally be used to specify a\n"
                     "       NameList input file; if used, it must be the last\n"
                     "       specification on the command line.\n");
    EXPECT_FALSE(tessel_test::file_exists(job.file("filled.tbl")));
}

namespace {

// Puts card `c` in place of every card of `key` in an image's header.
void setcard(hftest::Image &im, const std::string &key, const std::string &c)
{
    // Only the beginning of the card is compared, so a key that starts another one would hit both:
    // NAXIS would also replace NAXIS1 and NAXIS2. If no card matches, the header stays as it was
    // without notice.
    for (std::string &k : im.cards)
        if (k.compare(0, key.size(), key) == 0) k = c;
}

}  // namespace

TEST(HolefluxRun, Refusals)
{
    // One character over the limit of 150. The image case uses substr(5), 146 characters, which is
    // within the limit until .fits makes it 151.
    const std::string longname(151, 'n');
    // The first row of kRadii is 78 characters long with its line end, so this is the output of a
    // run that prints band 6 and then stops at band 1.
    const std::string radiione = std::string(kRadiiTitle) + std::string(kRadii).substr(0, 78);
    const std::string radii = std::string(kRadiiTitle) + kRadii;
    const std::vector<std::string> plain = {"merged.tbl", "filled.tbl", "quil2", "zorb1.fits", "-n", "hf.nml"};
    struct Case {
        const char *what;
        // May be empty, in which case the default job is used and the arguments alone cause the
        // refusal.
        std::function<void(Job &)> change;
        std::vector<std::string> args;  // empty: the plain arguments
        std::string out;                 // after the start line
        // 64 for arguments and inputs that are refused, 2 for the column that cannot be rewritten
        // and the image that ends too early.
        int status;
    };
    // A message that follows the radii lines comes from a check made after all image headers were
    // accepted; one without them comes earlier. In the truncated image, 2880 header bytes are 720
    // records of four bytes and five rows of 40 pixels bring it to 920. Record 927 is pixel 207,
    // column 7 of row 6, the first one asked for that is not there.
    const Case cases[] = {
        {"merged file missing", nullptr, {"nosuch.tbl", "filled.tbl", "quil2", "zorb1"},
         " ERROR: File not found: nosuch.tbl\n", 64},
        {"output name longer than 150", nullptr, {"merged.tbl", longname, "quil2", "zorb1"},
         " ERROR: file name longer than 150 characters: " + longname + "\n", 64},
        {"image name longer than 150 with .fits", nullptr, {"merged.tbl", "filled.tbl", "quil2", longname.substr(5)},
         " ERROR: file name longer than 150 characters: " + longname.substr(5) + ".fits\n", 64},
        {"band-filled file is the merged file", nullptr, {"merged.tbl", "./merged.tbl", "quil2", "zorb1"},
         " ERROR: output file is also an input file: ./merged.tbl\n", 64},
        {"band-filled file is an image", nullptr, {"merged.tbl", "zorb1.fits", "quil2", "zorb1"},
         " ERROR: output file is also an input file: zorb1.fits\n", 64},
        {"calibration table is an image", [](Job &j) { j.nml = "&hfin calibr8 = T calfnam = './quil2.fits' /"; },
         {}, " ERROR: output file is also an input file: ./quil2.fits\n", 64},
        {"calibration table is the band-filled file",
         [](Job &j) { j.nml = "&hfin calibr8 = T calfnam = 'filled.tbl' /"; }, {},
         " ERROR: calibration table and band-filled file are the same file: filled.tbl\n", 64},
        {"calibration table name longer than 150",
         [&](Job &j) { j.nml = "&hfin calibr8 = T calfnam = '" + longname + "' /"; }, {},
         " ERROR: file name longer than 150 characters: " + longname + "\n", 64},
        {"eight images", nullptr,
         {"merged.tbl", "filled.tbl", "a", "b", "c", "d", "e", "f", "g", "h", "-n", "hf.nml"},
         " ERROR: too many image files specified;\n        the maximum is  7\n", 64},
        {"-n not next-to-last is an image", nullptr, {"merged.tbl", "filled.tbl", "-n", "hf.nml", "zorb1"},
         " ERROR: File not found: -n.fits\n", 64},
        {"namelist missing", nullptr, {"merged.tbl", "filled.tbl", "quil2", "zorb1", "-n", "none.nml"},
         " ERROR: File not found: none.nml\n", 64},
        {"namelist key unknown", [](Job &j) { j.nml = "&hfin apertur = 3 /\n"; }, {},
         " Error reading NameList file hf.nml\n", 64},
        {"namelist without the group", [](Job &j) { j.nml = "&other aprad = 3 /\n"; }, {},
         " EoF reading NameList file hf.nml\n", 64},
        {"image missing", nullptr, {"merged.tbl", "filled.tbl", "quil2", "zorbx"},
         " ERROR: File not found: zorbx.fits\n", 64},
        {"BITPIX 16", [&](Job &j) { setcard(j.zorb, "BITPIX", hftest::card("BITPIX", "16")); }, {},
         " ERROR: wrong BITPIX in image file no. 2\n        need -32; got  16\n", 64},
        {"NAXIS1 unreadable", [&](Job &j) { setcard(j.zorb, "NAXIS1", hftest::card("NAXIS1", "'abc'")); }, {},
         " ERROR reading NAXIS1 in image file no. 2\n       The header line is:\n " +
             hftest::card("NAXIS1", "'abc'") + "\n",
         64},
        {"INSTRUME of neither kind", [&](Job &j) { setcard(j.quil, "INSTRUME", hftest::card("INSTRUME", "'WISE'")); },
         {}, " ERROR: wrong INSTRUME in image file no. 1\n        need ZORB or QUIL; got:\n INSTRUME=               'WISE'\n",
         64},
        {"QUIL channel 4", [&](Job &j) { setcard(j.quil, "CHNLNUM", hftest::card("CHNLNUM", "4")); }, {},
         " ERROR: wrong CHNLNUM for INSTRUME in image file no. 1\n        need 1-3; got: 4\n", 64},
        {"header without END and CHNLNUM",
         [&](Job &j) {
             // Drops the last card, which is END. With CHNLNUM overwritten as well, the expected
             // text shows that both lacks are reported in one message.
             j.zorb.cards.pop_back();
             setcard(j.zorb, "CHNLNUM", hftest::card("COMMENT", "1"));
         },
         {}, " ERROR reading header of image file no. 2\n       Never found END\n       Never found CHNLNUM\n", 64},
        {"two images of one band", [&](Job &j) { setcard(j.zorb, "INSTRUME", hftest::card("INSTRUME", "'QUIL'"));
                                                // Turns the second image into QUIL channel 2, the
                                                // same band 6 as the first. The clash is found from
                                                // the headers, whatever the file names say.
                                                setcard(j.zorb, "CHNLNUM", hftest::card("CHNLNUM", "2")); },
         {}, " ERROR: image files no. 1 and no. 2 are both of band 6\n", 64},
        {"pixel scale too small for a radius in pixels",
         [&](Job &j) {
             // A size of 1E-30 degrees is 3.6E-27 arcsec, so the 4.28 arcsec aperture would be
             // about 1.2E27 pixels across its radius, far past any integer range. The size is not
             // 0, so it passes the test for a missing pixel size.
             setcard(j.zorb, "CDELT1", hftest::card("CDELT1", "1E-30"));
             setcard(j.zorb, "CDELT2", hftest::card("CDELT2", "1E-30"));
         },
         {}, radiione + " ERROR: aperture/annulus radii out of range in pixels for band 1\n        pixel scale (arcsec): 3.6E-27\n",
         64},
        {"annulus inside out", [](Job &j) { j.nml = "&hfin byteswap = T, annbuff(1) = 1, annwidth(1) = -3 /"; }, {},
         std::string(kRadiiTitle) +
             "   6      120.00       120.00       180.00       100.10     100.10     150.15\n"
             " ERROR: bad aperture/annulus values for Kestrine band  1\n ApRad:      4.28\n AnnBuff:    1.\n"
             " AnnWidth:   -3.\n AnnRadIn:   5.28\n AnnRadOut:  2.2800002\n",
         64},
        {"NBands differs from the images",
         [](Job &j) {
             // The rows get a third entry too, so the file is consistent in itself and only its
             // band count differs from the two images.
             j.bands = {1, 6, 2};
             for (Row &r : j.rows) r.bands.push_back({0, kFill, kFill});
         },
         {}, radii + " ERROR: no. of image files specified = 2\n"
                     "        no. of bands specified in merged-file  header (NBands) = 3\n",
         64},
        {"no Total_Merged_Number", [](Job &j) { j.mergtext = "\\ NBands = 2\n|IDNum|\n 1\n"; }, {},
         radii + " ERROR: never found Total_Merged_Number in header of merged.tbl\n", 64},
        {"no NBands", [](Job &j) { j.mergtext = "\\ Total_Merged_Number = 1\n|IDNum|\n 1\n"; }, {},
         radii + " ERROR: never found NBands in header of merged.tbl\n", 64},
        {"NBands unreadable", [](Job &j) { j.mergtext = "\\ NBands = two\n"; }, {},
         radii + " ERROR reading NBands in merged.tbl\n", 64},
        {"end of file before the data", [](Job &j) { j.rows.clear(); }, {},
         radii + " ERROR: EoF before finding data in merged.tbl\n", 64},
        {"fewer data lines than the count", [](Job &j) { j.count = 9; }, {},
         radii + " ERROR: EoF before finding data in merged.tbl\n", 64},
        {"a column missing", [](Job &j) { j.mergtext = "\\ NBands = 2\n\\ Total_Merged_Number = 1\n| srcid1| flux1|deltflux1| srcid6| flux6|\n"; },
         {}, radii + " ERROR: can't find deltflux6   in header line:\n | srcid1| flux1|deltflux1| srcid6| flux6|\n", 64},
        {"fill band with a flux", [](Job &j) { j.rows[1].bands[1] = {0, -9.8e9, kFill}; }, {},
         radii + " ERROR: srcid = 0, but flux/deltflux <> -9.9e+09 on data line no. 2 , band  6 :\n"
                 "       2    30.200      0.100    24.800       5  1.20000E+03  3.00E+00       0 -9.80000E+09 -9.90E+09\n",
         64},
        {"flux column too wide for a scientific field",
         [](Job &j) {
             // 100 blanks after position 47, the bar before flux1: the flux1 span becomes 113 wide.
             std::string t = merged(j.bands, j.rows, j.count), out;
             std::size_t pos = 0, nl;
             // Walks the text line by line. Text after the last line end would be dropped, but
             // merged() ends every line with one.
             while ((nl = t.find('\n', pos)) != std::string::npos) {
                 std::string line = t.substr(pos, nl - pos);
                 // Header and data lines are widened at the same place, so the columns still agree
                 // with the bars; keyword lines are left alone. Each widened line must be at least
                 // 47 characters long, or insert would throw.
                 if (line[0] != '\\') line.insert(47, 100, ' ');
                 out += line + "\n";
                 pos = nl + 1;
             }
             j.mergtext = out;
         },
         {}, radii + " ERROR: column flux1 of merged.tbl is 113 characters wide and cannot be rewritten\n", 2},
        {"truncated image", [](Job &j) { j.zorb.keep = 2880 + 40 * 4 * 5; }, {},
         radii + " ERROR: image file zorb1.fits ends before pixel record 927 (shorter than its header says)\n", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Job job;
        // Calling an empty std::function throws, so the cases given as nullptr are passed over
        // here.
        if (c.change) c.change(job);
        job.write();
        // Several cases name one of these inputs as an output. The contents are compared after the
        // run to show that the refusal comes before the file is opened for writing.
        std::string before = read_file(job.file("merged.tbl")) + read_file(job.file("quil2.fits"));
        tessel_test::RunResult r = job.run(c.args.empty() ? plain : c.args);
        EXPECT_EQ(r.out, kBegun + c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(job.file("merged.tbl")) + read_file(job.file("quil2.fits")), before);
    }
}

// Refusals of outputs that are one file, of namelist lines past 5000
// characters and of a negative count: no input changes, and no output is made
// unless the table says so.
TEST(HolefluxRun, OutputNamelistAndCountRefusals)
{
    const std::string radii = std::string(kRadiiTitle) + kRadii;
    const std::vector<std::string> plain = {"merged.tbl", "filled.tbl", "quil2", "zorb1.fits", "-n", "hf.nml"};
    // Together with the text around it, this takes a line past the limit of 5000 characters.
    const std::string blanks(5000, ' ');
    struct Case {
        const char *what;
        std::function<void(Job &)> change;
        std::vector<std::string> args;  // empty: the plain arguments
        std::string out;                 // after the start line
        // Tables already begun when the refusal comes. An empty list means that the folder must be
        // left exactly as it was.
        std::vector<std::string> made;   // outputs the run leaves
    };
    // The first two cases need different checks: ./filled.tbl and filled.tbl are two spellings of
    // one file, and zorbx.fits does not exist, so it can only be matched by name against the image
    // argument zorbx. That refusal also comes ahead of the one for the missing image.
    const Case cases[] = {
        {"calibration table is the band-filled file under another name",
         [](Job &j) { j.nml = "&hfin calibr8 = T calfnam = './filled.tbl' /"; }, {},
         " ERROR: calibration table and band-filled file are the same file: ./filled.tbl\n", {}},
        {"calibration table is an image not found yet",
         [](Job &j) { j.nml = "&hfin calibr8 = T calfnam = 'zorbx.fits' /"; },
         {"merged.tbl", "filled.tbl", "quil2", "zorbx", "-n", "hf.nml"},
         " ERROR: output file is also an input file: zorbx.fits\n", {}},
        {"namelist line past 5000 characters in the group",
         [&](Job &j) { j.nml = "&hfin byteswap = T," + blanks + "\n calibr8 = F /\n"; }, {},
         " Error reading NameList file hf.nml\n", {}},
        {"namelist line past 5000 characters before the group",
         [&](Job &j) { j.nml = "! " + blanks + "\n&hfin byteswap = T /\n"; }, {},
         " Error reading NameList file hf.nml\n", {}},
        {"Total_Merged_Number below 0", [](Job &j) { j.count = -4; }, {},
         radii + " ERROR: negative no. sources in skyweaved file header: -4\n", {"filled.tbl", "cal.tbl"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Job job;
        if (c.change) c.change(job);
        job.write();
        auto before = tessel_test::folder_sums(job.dir.path());
        tessel_test::RunResult r = job.run(c.args.empty() ? plain : c.args);
        EXPECT_EQ(r.out, kBegun + c.out);
        EXPECT_EQ(r.status, 64);
        auto after = tessel_test::folder_sums(job.dir.path());
        // Erasing a name gives 1 only if the file was there, so this proves that each listed
        // output exists and also takes it out. The comparison that follows then catches any
        // further file and any changed input.
        for (const std::string &m : c.made) EXPECT_EQ(after.erase(m), 1u) << m;
        EXPECT_EQ(after, before);
    }
}

// An image whose CDELT1 or CDELT2 is 0 has no pixel size: every radius in pixels and
// every pixel area would be meaningless. It is refused when its header is read, before
// any output is made, naming the image and the keyword.
TEST(HolefluxRun, ImagesWithoutAPixelSizeAreRefused)
{
    const std::string kNoSize = "        an image without a pixel size cannot be measured\n";
    struct Case {
        const char *what;
        std::function<void(Job &)> change;
        std::string out;  // after the start line
    };
    // Minus 0 compares equal to 0, so it must be refused in the same way. The last case inserts a
    // second CDELT2 just before the final card, END, and leaves the first one in place: the later
    // value is the one that decides.
    const Case cases[] = {
        {"CDELT1 0 in the second image", [&](Job &j) { setcard(j.zorb, "CDELT1", hftest::card("CDELT1", "0.0")); },
         " ERROR: CDELT1 = 0 in image file no. 2 : zorb1.fits\n" + kNoSize},
        {"CDELT2 0 in the first image", [&](Job &j) { setcard(j.quil, "CDELT2", hftest::card("CDELT2", "0")); },
         " ERROR: CDELT2 = 0 in image file no. 1 : quil2.fits\n" + kNoSize},
        {"CDELT1 minus 0", [&](Job &j) { setcard(j.quil, "CDELT1", hftest::card("CDELT1", "-0.0E0")); },
         " ERROR: CDELT1 = 0 in image file no. 1 : quil2.fits\n" + kNoSize},
        {"both 0: the first named", [&](Job &j) {
             setcard(j.zorb, "CDELT1", hftest::card("CDELT1", "0.0"));
             setcard(j.zorb, "CDELT2", hftest::card("CDELT2", "0.0"));
         },
         " ERROR: CDELT1 = 0 in image file no. 2 : zorb1.fits\n" + kNoSize},
        {"a size given first, then 0: the last card counts",
         [&](Job &j) { j.zorb.cards.insert(j.zorb.cards.end() - 1, hftest::card("CDELT2", "0.0")); },
         " ERROR: CDELT2 = 0 in image file no. 2 : zorb1.fits\n" + kNoSize},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Job job;
        job.nml = "&hfin byteswap = T /\n";  // no calibration table: nothing is made before the images
        // Called without a test for an empty function, so every case in this table has to supply a
        // change.
        c.change(job);
        job.write();
        const auto before = tessel_test::folder_sums(job.dir.path());
        tessel_test::RunResult r = job.run();
        EXPECT_EQ(r.out, kBegun + c.out);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(tessel_test::folder_sums(job.dir.path()), before);
    }
}

// The namelist is held to the line of 5000 characters: a line of exactly 5000
// is read, a file whose first line never ends is refused at once. A long line of
// the merged-source file is cut to 5000 and the rest passed over unheld.
TEST(HolefluxRun, LongLinesCostNoMoreThanALine)
{
    Job job;
    job.nml = "&hfin byteswap = T, calibr8 = T, calfnam = 'cal.tbl',\n" +
              std::string("  aprad(6) = 3.0, annbuff(6) = 1.0, annwidth(6) = 5.0 /");
    job.nml += std::string(5000 - job.nml.size() + job.nml.find('\n') + 1, ' ') + "\n";
    job.write();
    std::string m = read_file(job.file("merged.tbl"));
    // The long line goes in after the first header line and begins with a backslash, so it is read
    // as a header line and copied to the output.
    tessel_test::write_with_long_line(job.file("merged.tbl"), m.substr(0, m.find('\n') + 1) + "\\ ",
                                      tessel_test::kLongLine, 'c', m.substr(m.find('\n') + 1));
    const std::vector<std::string> args = {"merged.tbl", "filled.tbl", "quil2", "zorb1.fits", "-n", "hf.nml"};
    // Calls the runner directly because Job::run has no way to pass the memory setting; the output
    // is therefore not yet masked and is masked in the check below.
    tessel_test::RunResult r = tessel_test::run(job.exe, args, job.dir.path(), tessel_test::small_memory(20));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mask(r.out), std::string(kBegun) + kRadiiTitle + kRadii + kSummary + kEnded);
    std::string want = kFilled;
    // The cut line keeps 5000 characters, the backslash and blank plus 4998 of the filler, and
    // stands just before the NBands line.
    want.insert(want.find("\\ NBands"), "\\ " + std::string(4998, 'c') + "\n");
    EXPECT_EQ(mask(read_file(job.file("filled.tbl"))), want);

    std::vector<std::string> zero = args;
    // An endless input without a single line end: the run can only finish if reading stops at the
    // line limit.
    zero.back() = "/dev/zero";
    r = tessel_test::run(job.exe, zero, job.dir.path(), tessel_test::small_memory(5));
    EXPECT_EQ(mask(r.out), std::string(kBegun) + " Error reading NameList file /dev/zero\n");
    EXPECT_EQ(r.status, 64);
}

TEST(HolefluxRun, TablesBeginBeforeALaterRefusal)
{
    // The calibration table is made right after the namelist: a later refusal leaves its header.
    Job job;
    job.write();
    tessel_test::RunResult r =
        job.run({"merged.tbl", "filled.tbl", "a", "b", "c", "d", "e", "f", "g", "h", "-n", "hf.nml"});
    // Eight images are one more than the maximum of 7. The header of the calibration table is
    // there by then, but the band-filled file has not been started.
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(mask(read_file(job.file("cal.tbl"))), kCalHead);
    EXPECT_FALSE(tessel_test::file_exists(job.file("filled.tbl")));
}

TEST(HolefluxRun, CountOfDataLines)
{
    // Total_Merged_Number 0 still processes and writes the first data line and
    // copies nothing after it; a line holding both keywords only gives NBands.
    Job zero;
    zero.count = 0;
    zero.write();
    tessel_test::RunResult r = zero.run();
    EXPECT_EQ(r.status, 0);
    std::string want = kFilled;
    // Old and new text are both 10 characters long. The count is copied to the output as it was
    // read, although one data line is written.
    want.replace(want.find("Number = 4"), 10, "Number = 0");
    want.erase(want.find("      2    30.200"));
    EXPECT_EQ(mask(read_file(zero.file("filled.tbl"))), want);

    Job both;
    // The line counts for NBands alone, so the search goes on and meets the column header without
    // having found the other keyword.
    both.mergtext = "\\ NBands = 2 Total_Merged_Number = 1\n"
                    "| srcid1| flux1|deltflux1| srcid6| flux6|deltflux6|\n 1\n";
    both.write();
    r = both.run();
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, std::string(kBegun) + kRadiiTitle + kRadii +
                         " ERROR: never found Total_Merged_Number in header of merged.tbl\n");
}

TEST(HolefluxRun, LinesBeforeAFailedLineAreFilledAsInAWholeRun)
{
    // Bands of many lines are measured before their lines are written: a line
    // that does not read, or a file that ends before the count, still leaves the
    // lines before it filled and their calibration rows written, and nothing after.
    Job whole;
    // Takes in source 5 as well, so the reference run holds every line that a stopped run below
    // can reach.
    whole.count = 5;
    whole.write();
    ASSERT_EQ(whole.run().status, 0);
    const std::string filled = mask(read_file(whole.file("filled.tbl")));
    const std::string cal = mask(read_file(whole.file("cal.tbl")));
    // Everything up to the end of data line n of the whole run's outputs.
    auto upto = [](const std::string &text, const std::string &line1, int n) {
        std::size_t at = text.find(line1);
        for (int k = 0; k < n && at != std::string::npos; ++k) at = text.find('\n', at) + 1;
        return at == std::string::npos ? text : text.substr(0, at);
    };
    const std::string first = "      1    10.000";
    struct Case {
        const char *what;
        std::function<void(Job &)> change;
        int lines, calrows;  // of the whole run's outputs
        std::string out;
    };
    const std::string radii = std::string(kRadiiTitle) + kRadii;
    const Case cases[] = {
        {"fill band with a flux on line 3", [](Job &j) { j.rows[2].bands[1] = {0, -9.8e9, kFill}; }, 2, 2,
         radii + " ERROR: srcid = 0, but flux/deltflux <> -9.9e+09 on data line no. 3 , band  6 :\n"
                 "       3    39.000      0.100     2.000       0 -9.90000E+09 -9.90E+09       0 -9.80000E+09 -9.90E+09\n"},
        {"unreadable flux on line 4",
         [](Job &j) {
             std::string t = merged(j.bands, j.rows, j.count);
             // The match starts at the srcid, so the number begins 4 characters on, after the -3
             // and two blanks. The replacement has the same 11 characters, which keeps the later
             // columns in place and leaves the letter x as the only thing wrong.
             const std::size_t at = t.find("-3  2.00000E+02");
             t.replace(at + 4, 11, "2.0000xE+02");
             j.mergtext = t;
         },
         3, 2,
         radii + " ERROR reading flux in band  1  in merged.tbl\n Merged record no.  4 :\n"
                 "       4   100.000      0.100   100.000       0 -9.90000E+09 -9.90E+09      -3  2.0000xE+02  0.00E+00\n"},
        {"file ends before the count", [](Job &j) { j.count = 9; }, 5, 3,
         radii + " ERROR: EoF before finding data in merged.tbl\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Job job;
        job.count = 5;
        c.change(job);
        job.write();
        tessel_test::RunResult r = job.run();
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, kBegun + c.out);
        std::string want = upto(filled, first, c.lines);
        // The reference run was made with a count of 5. The case that asks for 9 has that figure
        // in its copied header, so the expected text is changed to match.
        if (job.count != 5) want.replace(want.find("Number = 5"), 10, "Number = " + std::to_string(job.count));
        EXPECT_EQ(mask(read_file(job.file("filled.tbl"))), want);
        EXPECT_EQ(mask(read_file(job.file("cal.tbl"))), upto(cal, "      1    6", c.calrows));
    }
}

TEST(HolefluxRun, BatchesOfALineOrTwoGiveTheSameOutputs)
{
    // Lines are measured in batches; a build whose batches hold a line or two must
    // give every output of the ordinary build, on whole runs and on runs that stop.
    struct Case {
        const char *what;
        std::function<void(Job &)> change;
    };
    // The cases cover complete runs, a run without a table and two that stop midway, where a small
    // batch ends at other lines than a large one.
    const Case cases[] = {
        {"whole run with calibration", [](Job &) {}},
        {"many lines", [](Job &j) {
             // Forty sources with both bands empty, along a diagonal from (3, 38) to (38.1, 6.8).
             // Each needs two measurements, and those near the edges lose aperture pixels, so full
             // and partial apertures fall into different batches.
             for (int k = 0; k < 40; ++k)
                 j.rows.push_back({6 + k, 3.0 + k * 0.9, 38.0 - k * 0.8, {{0, kFill, kFill}, {0, kFill, kFill}}});
             // Set from the rows, since the default count of 4 would stop the run before the added
             // lines.
             j.count = static_cast<int>(j.rows.size());
         }},
        {"mean background, no table",
         [](Job &j) { j.nml = "&hfin byteswap = T, median = F, calibr8 = T, aprad(6) = 3.0 /\n"; }},
        {"fill band with a flux on line 3", [](Job &j) { j.rows[2].bands[1] = {0, -9.8e9, kFill}; }},
        {"file ends before the count", [](Job &j) { j.count = 9; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both jobs get the same change and keep separate folders, so the program is the only
        // difference between the two runs.
        Job plain, small;
        small.exe = HOLEFLUX_SMALLBATCH;
        c.change(plain);
        c.change(small);
        plain.write();
        small.write();
        const tessel_test::RunResult a = plain.run(), b = small.run();
        // The ordinary build is the reference here; its own results are held to fixed texts in the
        // tests above.
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.out, a.out);
        for (const char *name : {"filled.tbl", "cal.tbl"}) {
            // A table may be absent, as when no calibration table is named, but then it must be
            // absent from both runs. Contents are read only once the file is known to exist.
            ASSERT_EQ(tessel_test::file_exists(small.file(name)), tessel_test::file_exists(plain.file(name)));
            if (tessel_test::file_exists(plain.file(name))) {
                EXPECT_EQ(mask(read_file(small.file(name))), mask(read_file(plain.file(name)))) << name;
            }
        }
    }
}
