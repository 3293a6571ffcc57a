// holeflux main routine: arguments, namelist, images, radii, header copy, column
// lookup, the data lines with their fill bands and calibration sources, summary.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "holeflux.h"
#include "toolrec.h"

using namespace toolrec;

// Line text held at a time while its bands are measured together. The tests build a
// copy with batches of a line or two, so the joins between batches are run too.
#ifndef HOLEFLUX_BATCH_CHARS
#define HOLEFLUX_BATCH_CHARS (std::size_t{1} << 25)
#endif

namespace holeflux {
namespace {

constexpr const char *kTool = "holeflux";
constexpr const char *vsn = "1.5  A60816";
constexpr std::size_t kOptSize = 11;  // option argument length
constexpr float kFillValue = -9.9e+09f;  // flux and deltflux of an empty band
constexpr float kNullRatio = -9.9f;      // a ratio with no value (the tools' null)

constexpr const char *kCalHead1 = "| IDNum|Band| srcid |    flux    | deltflux|   apflux   "
                                  "| annoise | flxrat | sigrat |";
constexpr const char *kCalHead2 = "|  int | int|  int  |    real    |   real  |    real    "
                                  "|   real  |  real  |  real  |";
constexpr const char *kCalRow = "(A7,I5,A31,1pE13.5,E10.2,0p2F9.2)";
constexpr const char *kRunLine = "('\\ holeflux vsn ',A,' run on ',A25)";
constexpr const char *kRadiiLine = "(I4,F12.2,2F13.2,F13.2,2F11.2)";
constexpr const char *kSameOutputs = "ERROR: calibration table and band-filled file are the same file: ";
constexpr const char *kDuplicateBand = "ERROR: image files no.";

void usage()
{
    message("HoleFlux: Fill Empty Bands  -  vsn ", vsn);
    message();
    message("usage:  holeflux MergNam FillNam ImgNam1 ... ImgNamN <-n NLNam>");
    message();
    message("where MergNam is the name of the input merged-source file,");
    message("      FillNam is the name of the output band-filled file,");
    message("      ImgNam1 through ImgNamN are the tessel images from");
    message("      which the point sources were extracted, listed in");
    message("      increasing band order.");
    message("      The flag \"-n\" may optionally be used to specify a");
    message("      NameList input file; if used, it must be the last");
    message("      specification on the command line.");
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// An output file written record by record; a failed write is a fault (status 2).
struct Output {
    File f;
    std::string name;

    void create(const std::string &n)
    {
        name = n;
        f.reset(std::fopen(n.c_str(), "w"));
        if (!f) fault("cannot create file ", n);
    }
    void check(RecStatus st) const
    {
        if (st == RecStatus::io_error) fault("cannot write file ", name);
        if (st != RecStatus::ok) fault("cannot lay out a record of file ", name);
    }
    // One line without its trailing blanks: what a text field as wide as the
    // line's trimmed length writes.
    void copy(std::string_view line) const
    {
        std::string_view t = trimmed(line);
        if (std::fwrite(t.data(), 1, t.size(), f.get()) != t.size() || std::fputc('\n', f.get()) == EOF)
            fault("cannot write file ", name);
    }
    void close()
    {
        if (f && std::fclose(f.release()) != 0) fault("cannot write file ", name);
    }
};

// Positions left..right of line as text (empty when right < left).
std::string_view positions(std::string_view line, int left, int right)
{
    if (left < 1 || right < left) return std::string_view();
    return line.substr(static_cast<std::size_t>(left - 1), static_cast<std::size_t>(right - left + 1));
}

// a / b for the calibration table: 0 when b is 0, the null for a NaN, and
// clipped to the field: above 99999.99 gives 99999.9, below -9999.99 -9999.9.
float ratio(float a, float b)
{
    if (b == 0.0f) return 0.0f;
    float q = a / b;
    if (std::isnan(q)) return kNullRatio;
    if (q > 99999.99f) q = 99999.9f;
    if (q < -9999.99f) q = -9999.9f;
    return q;
}

// The namelist text, line by line, each line held to the 5000 characters of a
// line: a longer one is refused (false) and never read whole. Lines before the
// first one that holds "&hfin" or "$hfin" in any case cannot hold the group's
// marker and are not kept. A line feed ends every kept line but a last one
// without it, so the text reads as the file does.
bool readnamelist(const std::string &name, std::string &text)
{
    File f(std::fopen(name.c_str(), "r"));
    if (!f) return false;
    std::string line;
    for (;;) {
        LineStatus st = readline_bare(f.get(), line, LongLine::stop);
        if (st == LineStatus::end) return true;
        if (st != LineStatus::ok) return false;
        if (text.empty()) {
            std::string low = line;
            for (char &c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (low.find("&hfin") == std::string::npos && low.find("$hfin") == std::string::npos) continue;
        }
        text += line;
        if (!std::feof(f.get())) text += '\n';
    }
}

// The value after the first "=" of a header line (the whole line without "=").
template <class T>
bool keyvalue(std::string_view line, T &v)
{
    std::size_t eq = line.find('=');
    std::string_view t = trimmed(eq == std::string_view::npos ? line : line.substr(eq + 1));
    return ffread(t, {v}) == RecStatus::ok;
}

struct Columns {
    Span srcid, flux, deltflux;
    std::string srcidname, fluxname, deltfluxname;
    FieldFormat fmti, fmtf5, fmtf2;
};

int run(int argc, char **argv)
{
    const int nargs = argc - 1;
    if (nargs < 4) {
        usage();
        stop(kStatusUsage);
    }
    const std::string date = datetext();
    message(kTool, " vsn ", vsn, " execution begun ", date);

    // A name longer than the 150 characters a tool holds would be cut to another file's name.
    std::vector<std::string> args(static_cast<std::size_t>(argc));
    for (int k = 1; k < argc; ++k) {
        args[static_cast<std::size_t>(k)] = std::string(trimmed(argv[k]));
        if (name_too_long(args[static_cast<std::size_t>(k)])) {
            message(kNameTooLong, args[static_cast<std::size_t>(k)]);
            stop(kStatusError);
        }
    }
    auto arg = [&](int k) -> const std::string & { return args[static_cast<std::size_t>(k)]; };

    const std::string mergnam = arg(1);
    require_file(mergnam);
    const std::string fillnam = arg(2);

    const bool withnl = optmatch(argv[nargs - 1], "-n", kOptSize);
    const int N = withnl ? nargs - 4 : nargs - 2;
    std::vector<std::string> imgnam(static_cast<std::size_t>(N) + 1);
    for (int i = 1; i <= N; ++i) {
        std::string n = arg(i + 2);
        if (n.find(".fits") == std::string::npos) n += ".fits";
        if (name_too_long(n)) {
            message(kNameTooLong, n);
            stop(kStatusError);
        }
        imgnam[static_cast<std::size_t>(i)] = n;
    }

    hfin nl;
    std::string nlnam;
    bool dotbl = false;
    if (withnl) {
        nlnam = arg(nargs);
        require_file(nlnam);
        std::string text;
        if (!readnamelist(nlnam, text)) {
            message("Error reading NameList file ", nlnam);
            stop(kStatusError);
        }
        NmlStatus st = readhfin(text, nl);
        if (st == NmlStatus::error) {
            message("Error reading NameList file ", nlnam);
            stop(kStatusError);
        }
        if (st == NmlStatus::eof) {
            message("EoF reading NameList file ", nlnam);
            stop(kStatusError);
        }
        if (name_too_long(nl.calfnam)) {
            message(kNameTooLong, trimmed(nl.calfnam));
            stop(kStatusError);
        }
        dotbl = nl.calibr8 && padded(nl.calfnam, kNameSize) != padded("<none>", kNameSize);
    }
    const std::string calfnam(trimmed(nl.calfnam));

    // Refuse to write over an input before anything is opened for writing.
    std::vector<std::string_view> inputs{mergnam};
    if (withnl) inputs.push_back(nlnam);
    for (int i = 1; i <= N; ++i) inputs.push_back(imgnam[static_cast<std::size_t>(i)]);
    if (output_is_input(fillnam, inputs)) {
        message(kOutputIsInput, fillnam);
        stop(kStatusError);
    }
    if (dotbl) {
        if (output_is_input(calfnam, inputs)) {
            message(kOutputIsInput, calfnam);
            stop(kStatusError);
        }
        if (same_output(fillnam, calfnam)) {
            message(kSameOutputs, calfnam);
            stop(kStatusError);
        }
    }

    Output cal;
    FieldFormat calrow(kCalRow);
    if (dotbl) {
        cal.create(calfnam);
        cal.check(writerec(cal.f.get(), kRunLine, {vsn, padded(date, 25)}));
        cal.check(writerec(cal.f.get(), "(A)", {kCalHead1}));
        cal.check(writerec(cal.f.get(), "(A)", {kCalHead2}));
    }

    if (N > kMaxBands) {
        message("ERROR: too many image files specified;");
        message("       the maximum is ", kMaxBands);
        stop(kStatusError);
    }

    fitsdata fd;
    for (int b = 1; b <= kMaxBands; ++b) {
        fd.aprad[b] = nl.aprad[b];
        fd.annradin[b] = nl.annradin[b];
        fd.annradout[b] = nl.annradout[b];
    }
    fd.fluxnull = nl.fluxnull;
    fd.sigmanull = nl.sigmanull;
    pixcnt pc;
    pc.median = nl.median;
    hfapkeep keep;

    for (int i = 1; i <= N; ++i) {
        const std::string &name = imgnam[static_cast<std::size_t>(i)];
        require_file(name);
        if (!fd.unit[i].open(name)) {
            message("ERROR: cannot open image no.", i, ": ", name);
            stop(kStatusError);
        }
        gethdr(fd, i);
        // One image per band: a second one would convert the band's radii and
        // scale its pixel area twice and fill its columns twice.
        for (int j = 1; j < i; ++j) {
            if (fd.band[j] == fd.band[i]) {
                message(kDuplicateBand, j, "and no.", i, "are both of band", fd.band[i]);
                stop(kStatusError);
            }
        }
        fd.pixarea[fd.band[i]] *= nl.fscale[fd.band[i]];
    }

    File merg(std::fopen(mergnam.c_str(), "r"));
    if (!merg) fault("cannot open file ", mergnam);
    Output fill;
    fill.create(fillnam);
    fill.check(writerec(fill.f.get(), kRunLine, {vsn, padded(date, 25)}));
    fill.check(writerec(fill.f.get(), "('\\\\ input merged-source file: ',A)", {mergnam}));
    fill.check(writerec(fill.f.get(), "('\\\\ input tessel files:')", {}));

    message("Aperture & Annulus Radii:");
    message("Band Aper.(arcsec) Buffer(arcsec) Ann.(arcsec) Aper.(pix) Buffer(pix) Ann.(pix)");
    FieldFormat radiiline(kRadiiLine);
    for (int i = 1; i <= N; ++i) {
        const int b = fd.band[i];
        fill.check(writerec(fill.f.get(), "('\\\\ ',A)", {imgnam[static_cast<std::size_t>(i)]}));
        if (nl.annbuff[b] >= 0.0f) {
            fd.annradin[b] = fd.aprad[b] + nl.annbuff[b];
            fd.annradout[b] = fd.annradin[b] + nl.annwidth[b];
            if (fd.annradout[b] < fd.annradin[b] || fd.annradin[b] < fd.aprad[b]) {
                message("ERROR: bad aperture/annulus values for Kestrine band ", b);
                message("ApRad:     ", fd.aprad[b]);
                message("AnnBuff:   ", nl.annbuff[b]);
                message("AnnWidth:  ", nl.annwidth[b]);
                message("AnnRadIn:  ", fd.annradin[b]);
                message("AnnRadOut: ", fd.annradout[b]);
                stop(kStatusError);
            }
        }
        const float ps = fd.pixscale[b];
        const float ap = fd.aprad[b] / ps, in = fd.annradin[b] / ps, out = fd.annradout[b] / ps;
        // A zero pixel scale (CDELT of 0) or an absurd radius gives no aperture.
        for (float r : {ap, in, out}) {
            if (!std::isfinite(r) || std::fabs(r) > kMaxPixelRadius) {
                message("ERROR: aperture/annulus radii out of range in pixels for band", b);
                message("       pixel scale (arcsec):", ps);
                stop(kStatusError);
            }
        }
        if (writerec(stdout, radiiline, {b, fd.aprad[b], fd.annradin[b], fd.annradout[b], ap, in, out}) !=
            RecStatus::ok)
            fault("cannot write the console");
        fd.aprad[b] = ap;
        fd.annradin[b] = in;
        fd.annradout[b] = out;
    }

    // Header scan: keywords, and every line copied up to the column-name line.
    std::string line;
    bool gotnb = false, gotnsrc = false;
    int nbands = 0, nsrc = 0;
    // What a read that gave no line does: the file ends before its data are done.
    auto endofdata = [&](LineStatus st) {
        if (st == LineStatus::error) fault("cannot read file ", mergnam);
        message("ERROR: EoF before finding data in ", mergnam);
        stop(kStatusError);
    };
    auto next = [&]() {
        const LineStatus st = readline(merg.get(), line);
        if (st == LineStatus::end || st == LineStatus::error) endofdata(st);
    };
    for (;;) {
        next();
        if (line.find("NBands") != std::string::npos) {
            if (!keyvalue(line, nbands)) {
                message("ERROR reading NBands in ", mergnam);
                stop(kStatusError);
            }
            if (nbands != N) {
                message("ERROR: no. of image files specified =", N);
                message("       no. of bands specified in merged-file  header (NBands) =", nbands);
                stop(kStatusError);
            }
            gotnb = true;
        } else if (line.find("Total_Merged_Number") != std::string::npos) {
            if (!keyvalue(line, nsrc)) {
                message("ERROR reading no. sources in skyweaved file header");
                stop(kStatusError);
            }
            // A count below 0 names no data lines at all: no file of sources.
            if (nsrc < 0) {
                message("ERROR: negative no. sources in skyweaved file header:", nsrc);
                stop(kStatusError);
            }
            gotnsrc = true;
        }
        fill.copy(line);
        if (line[0] == '|') break;
    }
    if (!gotnb) {
        message("ERROR: never found NBands in header of ", mergnam);
        stop(kStatusError);
    }
    if (!gotnsrc) {
        message("ERROR: never found Total_Merged_Number in header of ", mergnam);
        stop(kStatusError);
    }

    std::vector<Columns> col(static_cast<std::size_t>(N) + 1);
    for (int i = 1; i <= N; ++i) {
        Columns &c = col[static_cast<std::size_t>(i)];
        const std::string digit(1, static_cast<char>('0' + fd.band[i]));
        c.fluxname = "flux" + digit;
        c.deltfluxname = "deltflux" + digit;
        c.srcidname = "srcid" + digit;
        // Names are held in 11 characters: the messages show them padded.
        c.flux = findcol(line, padded(c.fluxname, kOptSize));
        c.deltflux = findcol(line, padded(c.deltfluxname, kOptSize));
        c.srcid = findcol(line, padded(c.srcidname, kOptSize));
        std::string fmt;
        makefmti(fmt, c.srcid.width());
        (void)c.fmti.parse(fmt);
        makefmtf(fmt, c.flux.width(), '5');
        (void)c.fmtf5.parse(fmt);
        makefmtf(fmt, c.deltflux.width(), '2');
        (void)c.fmtf2.parse(fmt);
    }

    do {
        next();
        if (line[0] == '|') fill.copy(line);
    } while (line[0] == '|');

    std::vector<int> nfills(kMaxBands + 1, 0), ncalib(kMaxBands + 1, 0);
    std::vector<double> sumfr(kMaxBands + 1, 0.0), sumsqfr(kMaxBands + 1, 0.0);
    std::vector<double> sumnr(kMaxBands + 1, 0.0), sumsqnr(kMaxBands + 1, 0.0);
    int nout = 0;
    const Span xspan{8, 17}, yspan{29, 38};
    const bool calibr8 = nl.calibr8;

    // Data lines are held at least as wide as every field written into them, so
    // each takes only its own characters and that padding.
    std::size_t held = 7;
    for (int i = 1; i <= N; ++i) {
        const Columns &c = col[static_cast<std::size_t>(i)];
        for (const Span &sp : {c.srcid, c.flux, c.deltflux})
            held = std::max(held, static_cast<std::size_t>(std::max(sp.right, 0)));
    }
    auto readdata = [&](std::string &s) {
        LineStatus st = readline_bare(merg.get(), s);
        if (s.size() < held) s.resize(held, ' ');
        return st;
    };

    // One band of a data line that gets photometry: an empty band, or a
    // calibration source; the fields as read, then the photometry.
    struct Entry {
        int i = 0;
        bool fill = false;
        float X = 0.0f, Y = 0.0f;
        float detflux = 0.0f, detsig = 0.0f;
        float flux = 0.0f, deltflux = 0.0f;
        std::int64_t nmiss = 0;
    };
    enum class Bad { none, srcid, flux, deltflux, fill, x, y };
    // The flux columns of the entries to fill hold the same text line after line: each column
    // keeps its last text and what it read, and that text is not read again.
    struct Seen {
        std::string text;
        float v = 0.0f;
        RecStatus st = RecStatus::bad_value;
        bool have = false;
    };
    std::vector<Seen> seen(2 * static_cast<std::size_t>(N + 1));
    auto readseen = [](std::string_view line, Span span, float &v, Seen &s) {
        const std::string_view text = span_text(line, span);
        if (!s.have || text != s.text) {
            s.text.assign(text);
            s.v = 0.0f;
            s.st = readfield(line, span, s.v);
            s.have = true;
        }
        v = s.v;
        return s.st;
    };
    // Reads band i of a data line into e (the position once per line): skip when
    // it needs no photometry, or the first field that does not read.
    auto readband = [&](std::string_view line, int i, bool &posread, float &X, float &Y, Entry &e, bool &skip) {
        const Columns &c = col[static_cast<std::size_t>(i)];
        int srcid = 0;
        if (readfield(line, c.srcid, srcid) != RecStatus::ok) return Bad::srcid;
        skip = srcid != 0 && !calibr8;
        if (skip) return Bad::none;
        float flux = 0.0f, deltflux = 0.0f;
        Seen *s = &seen[2 * static_cast<std::size_t>(i)];
        if (readseen(line, c.flux, flux, s[0]) != RecStatus::ok) return Bad::flux;
        if (readseen(line, c.deltflux, deltflux, s[1]) != RecStatus::ok) return Bad::deltflux;
        e.i = i;
        e.fill = srcid == 0;
        if (e.fill && (flux != kFillValue || deltflux != kFillValue)) return Bad::fill;
        if (!posread) {
            if (readfield(line, xspan, X) != RecStatus::ok) return Bad::x;
            if (readfield(line, yspan, Y) != RecStatus::ok) return Bad::y;
            posread = true;
        }
        e.X = X;
        e.Y = Y;
        e.detflux = flux;
        e.detsig = deltflux;
        return Bad::none;
    };
    auto report = [&](Bad bad, int i, std::string_view line) {
        switch (bad) {
        case Bad::none:
            return;
        case Bad::srcid:
            message("ERROR reading srcid in band ", i, " in ", mergnam);
            break;
        case Bad::flux:
            message("ERROR reading flux in band ", i, " in ", mergnam);
            break;
        case Bad::deltflux:
            message("ERROR reading deltflux in band ", i, " in ", mergnam);
            break;
        case Bad::fill:
            message("ERROR: srcid = 0, but flux/deltflux <> -9.9e+09 on data line no.", nout + 1, ", band ",
                    fd.band[i], ":");
            message(trimmed(line));
            stop(kStatusError);
        case Bad::x:
            message("ERROR reading X in ", mergnam);
            break;
        case Bad::y:
            message("ERROR reading Y in ", mergnam);
            break;
        }
        message("Merged record no. ", nout + 1, ":");
        message(trimmed(line));
        stop(kStatusError);
    };
    // A scientific field is at most 99 wide: a wider flux column cannot take the value.
    auto rewrite = [&](std::string &line, const std::string &name, Span span, const FieldFormat &f, Field v) {
        if (writefield(line, span, f, v) != RecStatus::ok)
            fault("column ", name, " of ", mergnam, " is", span.width(), "characters wide and cannot be rewritten");
    };
    // The photometry of e into its line: the filled fields, or the calibration sums and row.
    auto apply = [&](std::string &line, const Entry &e) {
        const Columns &c = col[static_cast<std::size_t>(e.i)];
        const int b = fd.band[e.i];
        if (e.fill) {
            ++nfills[static_cast<std::size_t>(b)];
            if (e.nmiss > 0) rewrite(line, c.srcidname, c.srcid, c.fmti, Field(static_cast<long long>(-e.nmiss)));
            rewrite(line, c.fluxname, c.flux, c.fmtf5, Field(e.flux));
            rewrite(line, c.deltfluxname, c.deltflux, c.fmtf2, Field(e.deltflux));
        } else {
            const std::size_t k = static_cast<std::size_t>(e.i);
            ++ncalib[k];
            const float flxrat = ratio(e.flux, e.detflux);
            const float sigrat = ratio(e.deltflux, e.detsig);
            sumfr[k] += flxrat;
            sumsqfr[k] += static_cast<double>(flxrat) * flxrat;
            sumnr[k] += sigrat;
            sumsqnr[k] += static_cast<double>(sigrat) * sigrat;
            if (dotbl)
                cal.check(writerec(cal.f.get(), calrow,
                                   {positions(line, 1, 7), b, positions(line, c.srcid.left, c.deltflux.right),
                                    e.flux, e.deltflux, flxrat, sigrat}));
        }
    };
    // One data line band after band, each measured as it is read.
    auto inturn = [&](std::string &line) {
        bool posread = false;
        float X = 0.0f, Y = 0.0f;
        for (int i = 1; i <= N; ++i) {
            Entry e;
            bool skip = false;
            const Bad bad = readband(line, i, posread, X, Y, e, skip);
            if (bad != Bad::none) report(bad, i, line);
            if (skip) continue;
            hfap(fd, pc, keep, e.X, e.Y, i, e.flux, e.deltflux, e.nmiss, nl.byteswap);
            apply(line, e);
        }
        fill.copy(line);
        ++nout;
    };

    // The photometry of a call depends only on its band and position, unless a
    // call can print a message: the too-many-annulus-pixels warning (which also
    // switches the median off for the calls after it) or the fault of an image
    // shorter than its header says. Where neither can happen, the bands of many
    // lines are measured together, band after band in the order of their rows,
    // so that neighbouring boxes share the image rows while they are in cache;
    // lines are then filled and written in their own order.
    bool together = true;
    constexpr double kExact = 16777216.0;  // 2^24: integers up to it are exact floats
    for (int i = 1; i <= N; ++i) {
        const double r = std::fabs(static_cast<double>(fd.annradout[fd.band[i]]));
        const std::int64_t n1 = fd.naxis1[i], n2 = fd.naxis2[i];
        // A box holds at most (2r + 5)^2 pixels once its centre is a float near the frame.
        const double box = (2.0 * r + 5.0) * (2.0 * r + 5.0);
        together = together && n1 > 0 && n2 > 0 && fd.unit[i].records() >= fd.nhdr[i] + n1 * n2 &&
                   static_cast<double>(std::max(n1, n2)) + r + 2.0 < kExact && (!pc.median || box <= kWorkSize);
    }

    if (!together) {
        for (;;) {
            inturn(line);
            if (nout >= nsrc) break;
            const LineStatus st = readdata(line);
            if (st == LineStatus::end || st == LineStatus::error) endofdata(st);
        }
    } else {
        constexpr std::size_t kBatchChars = HOLEFLUX_BATCH_CHARS;
        std::vector<std::string> lines;
        std::vector<Entry> entries;
        std::vector<std::size_t> first;  // entries of line k: first[k] .. first[k + 1] - 1
        struct Job {
            std::uint64_t key;
            float X, Y;
            std::uint32_t k;  // in entries
            int i;
        };
        std::vector<Job> jobs;
        bool more = true;  // `line` holds the next data line
        while (more) {
            // Every line up to the batch's size, the last source, a line that does
            // not read (filled in turn, which ends the run) or a failed read.
            std::size_t nlines = 0, chars = 0;
            int unread = -1;  // the line that does not read
            LineStatus failed = LineStatus::ok;
            entries.clear();
            first.clear();
            for (;;) {
                if (lines.size() <= nlines) lines.emplace_back();
                std::string &cur = lines[nlines];
                cur.swap(line);
                first.push_back(entries.size());
                ++nlines;
                chars += cur.size();
                bool posread = false;
                float X = 0.0f, Y = 0.0f;
                for (int i = 1; i <= N; ++i) {
                    Entry e;
                    bool skip = false;
                    if (readband(cur, i, posread, X, Y, e, skip) != Bad::none) {
                        unread = static_cast<int>(nlines - 1);
                        break;
                    }
                    if (!skip) entries.push_back(e);
                }
                if (unread >= 0) {
                    entries.resize(first.back());
                    more = false;
                    break;
                }
                if (nout + static_cast<std::int64_t>(nlines) >= nsrc) {
                    more = false;
                    break;
                }
                const LineStatus st = readdata(line);
                if (st == LineStatus::end || st == LineStatus::error) {
                    failed = st;
                    more = false;
                    break;
                }
                if (chars >= kBatchChars) break;
            }
            first.push_back(entries.size());

            // Band after band, in strips of 1024 columns, row after row within each;
            // the positions go with the keys, so the measuring reads them in turn.
            jobs.resize(entries.size());
            for (std::size_t k = 0; k < entries.size(); ++k) {
                const Entry &e = entries[k];
                auto at = [](float v) {
                    return static_cast<std::uint64_t>(std::clamp<std::int64_t>(nint(v) + 1024, 0, (1 << 21) - 1));
                };
                const std::uint64_t x = at(e.X), y = at(e.Y);
                jobs[k] = {static_cast<std::uint64_t>(e.i) << 61 | (x >> 10) << 42 | y << 21 | x, e.X, e.Y,
                           static_cast<std::uint32_t>(k), e.i};
            }
            std::sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) { return a.key < b.key; });
            for (std::size_t m = 0; m < jobs.size(); ++m) {
                // The next box on its way from memory while this one is summed.
                if (m + 1 < jobs.size()) hfprefetch(fd, jobs[m + 1].X, jobs[m + 1].Y, jobs[m + 1].i);
                if (m + 8 < jobs.size()) __builtin_prefetch(&entries[jobs[m + 8].k], 1);
                const Job &j = jobs[m];
                Entry &e = entries[j.k];
                hfap(fd, pc, keep, j.X, j.Y, j.i, e.flux, e.deltflux, e.nmiss, nl.byteswap);
            }

            for (std::size_t k = 0; k < nlines; ++k) {
                std::string &cur = lines[k];
                if (static_cast<int>(k) == unread) inturn(cur);  // ends the run
                for (std::size_t m = first[k]; m < first[k + 1]; ++m) apply(cur, entries[m]);
                fill.copy(cur);
                ++nout;
            }
            if (failed != LineStatus::ok) endofdata(failed);
        }
    }

    FreeForm rec;
    auto say = [&]() {
        if (detail::put_record(stdout, rec) != RecStatus::ok) fault("cannot write the console");
    };
    rec.clear();
    rec << "No. of holefluxs in each band: ";
    for (int i = 1; i <= N; ++i) rec << nfills[static_cast<std::size_t>(fd.band[i])];
    say();
    for (int i = 1; i <= N; ++i) {
        const int b = fd.band[i];
        if (nfills[static_cast<std::size_t>(b)] == 0) pc.napix[b] = pc.nannpix[b] = pc.nbufpix[b] = 0;
    }
    const std::int64_t *counts[] = {pc.napix, pc.nannpix, pc.nbufpix};
    const char *titles[] = {"No. of pixels in each band's aperture: ", "No. of pixels in each band's annulus:  ",
                            "No. of pixels in each band's buffer:   "};
    for (int t = 0; t < 3; ++t) {
        rec.clear();
        rec << titles[t];
        for (int i = 1; i <= N; ++i) rec << static_cast<long long>(counts[t][fd.band[i]]);
        say();
    }
    if (calibr8) {
        // Population mean and sigma of each image's ratios; 0 for an image without calibration sources.
        std::vector<float> mfr(static_cast<std::size_t>(N) + 1, 0.0f), sfr(mfr), mnr(mfr), snr(mfr);
        for (int i = 1; i <= N; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            if (ncalib[k] <= 0) continue;
            const double n = ncalib[k];
            mfr[k] = static_cast<float>(sumfr[k] / n);
            sfr[k] = static_cast<float>(std::sqrt(std::fabs(sumsqfr[k] / n - static_cast<double>(mfr[k]) * mfr[k])));
            mnr[k] = static_cast<float>(sumnr[k] / n);
            snr[k] = static_cast<float>(std::sqrt(std::fabs(sumsqnr[k] / n - static_cast<double>(mnr[k]) * mnr[k])));
        }
        const std::vector<float> *rows[] = {&mfr, &sfr, &mnr, &snr};
        const char *rtitles[] = {"Aperture/Detected flux ratios:  ", "Corresponding sigmas:           ",
                                 "Aperture/Detected noise ratios: ", "Corresponding sigmas:           "};
        for (int t = 0; t < 4; ++t) {
            rec.clear();
            rec << rtitles[t];
            for (int i = 1; i <= N; ++i) rec << (*rows[t])[static_cast<std::size_t>(i)];
            say();
        }
    }

    fill.close();
    cal.close();
    endline(kTool, vsn);
    stop(kStatusOk);
}

}  // namespace
}  // namespace holeflux

int main(int argc, char **argv) { return holeflux::run(argc, argv); }
