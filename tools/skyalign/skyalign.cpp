// skyalign: copies a point-source file and adds fixed shifts to its positions:
// Global_X' = Global_X + Xshift and Global_Y' = Global_Y + Yshift, written with 3
// decimals in place. The file is streamed line by line.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "toolrec.h"

using namespace toolrec;

namespace {

constexpr const char *kTool = "skyalign";
constexpr const char *vsn = "1.4  A60816";
constexpr std::size_t kFlagSize = 2;

constexpr const char *kLinesRead = "       No. of lines read from input: ";
// A line past the 5000 characters a line holds would be copied cut: refused.
constexpr const char *kLineTooLong = "ERROR: input line longer than 5000 characters";

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void usage()
{
    message("SkyAlign: Register Band Point-Source Positions; vsn ", vsn);
    message();
    message("usage:  skyalign <flags> <specifications>");
    message();
    message("where <flags> <specifications> must be: ");
    message();
    message("    -i infilnam   (name of input point-source file)");
    message("    -o outfilnam  (name of output point-source file)");
    message("    -x Xshift     (number to add to Global_X values)");
    message("    -y Yshift     (number to add to Global_Y values)");
    message();
    message("All four specifications are required; the shift values");
    message("will be added to the input values.");
    stop(kStatusError);
}

// An argument error: one empty line, then the usage text.
[[noreturn]] void needhelp()
{
    message();
    usage();
}

[[noreturn]] void lines_error(const char *text, int nlines)
{
    message(text);
    message(kLinesRead, nlines);
    stop(kStatusError);
}

// One real read free-form; a text that holds no value ("/", only a comma,
// blanks) is refused like one that does not read.
bool readreal(std::string_view text, double &v)
{
    double r = std::numeric_limits<double>::quiet_NaN();
    if (ffread(text, {r}) != RecStatus::ok || std::isnan(r)) return false;
    v = r;
    return true;
}

bool readreal(std::string_view line, Span span, double &v)
{
    double r = std::numeric_limits<double>::quiet_NaN();
    if (readfield(line, span, r) != RecStatus::ok || std::isnan(r)) return false;
    v = r;
    return true;
}

// The count of the keyword line: one integer from character 23 to the last
// non-blank. Read twice into different starting values so that a text that
// leaves its target unchanged ("/", a lone comma) counts as no value.
bool readcount(std::string_view line, int &nsrc)
{
    std::string_view t = trimmed(line);
    if (t.size() <= 22) return false;
    t.remove_prefix(22);
    int a = 0, b = 1;
    if (ffread(t, {a}) != RecStatus::ok || ffread(t, {b}) != RecStatus::ok || a != b) return false;
    nsrc = a;
    return true;
}

// Writes line without its trailing blanks through the copy format "(A n)".
void copyline(std::FILE *out, std::string_view line, const std::string &outfilnam)
{
    static std::string fmt;
    static FieldFormat ff;
    std::string_view t = trimmed(line);
    RecStatus st;
    if (t.empty()) {
        // "(A 0)" is no format: an all-blank line is written as an empty one.
        st = std::fputc('\n', out) == EOF ? RecStatus::io_error : RecStatus::ok;
    } else {
        makefmta(fmt, static_cast<int>(t.size()));
        st = ff.parse(fmt);
        if (st == RecStatus::ok) st = writerec(out, ff, {t});
    }
    if (st != RecStatus::ok) fault("cannot write output file ", trimmed(outfilnam));
}

// A line of the input; the end of the file and a failed read are the caller's.
LineStatus nextline(std::FILE *in, std::string &line, int &nlines)
{
    LineStatus st = readline(in, line);
    if (st == LineStatus::ok || st == LineStatus::cut) ++nlines;
    if (st == LineStatus::cut) lines_error(kLineTooLong, nlines);
    return st;
}

struct Column {
    const char *name;
    const char *not_found;
    const char *no_bar_before;
    const char *no_bar_after;
    const char *read_error;
    Span span;
    FieldFormat ff;
};

// Locates the column or ends the run with its message and the column-name line.
void locate(Column &c, std::string_view colline)
{
    ColStatus st = locatecol(colline, c.name, c.span);
    if (st != ColStatus::found) {
        if (st == ColStatus::no_name)
            message(c.not_found);
        else if (st == ColStatus::no_bar_before)
            message(c.no_bar_before);
        else
            message(c.no_bar_after);
        message(trimmed(colline));
        stop(kStatusError);
    }
    // "(1x,F", w in two characters, ".3)": a blank at the bar, then the value.
    int w = c.span.right - c.span.left;
    if (w > 99) {
        message("ERROR: column too wide to rewrite (over 99 characters): ", c.name);
        stop(kStatusError);
    }
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, "(1x,F%2d.3)", w);
    if (c.ff.parse(fmt) != RecStatus::ok) fault("bad field format ", fmt);
}

}  // namespace

int main(int argc, char **argv)
{
    int nargs = argc - 1;
    if (nargs != 8) usage();

    // One date for the start line and the output's comment line.
    std::string date = datetext();
    message(kTool, " vsn ", vsn, " execution begun ", trimmed(date));

    std::string infilnam(kNameSize, ' '), outfilnam(kNameSize, ' ');
    double Xshift = 0, Yshift = 0;
    bool gotin = false, gotout = false, gotx = false, goty = false;

    struct Real {
        const char *flag;
        const char *illegal;
        const char *using_text;
        double *value;
        bool *got;
    };
    const Real reals[] = {
        {"-x", "ERROR: illegal -x specification: ", "Using X shift = ", &Xshift, &gotx},
        {"-y", "ERROR: illegal -y specification: ", "Using Y shift = ", &Yshift, &goty},
    };

    int i = 0;
    do {
        ++i;
        std::string flag = getarg(argc, argv, i, kFlagSize);
        ++i;
        std::string_view raw = i < argc ? std::string_view(argv[i]) : std::string_view();
        if (optmatch(flag, "-i", kFlagSize) || optmatch(flag, "-o", kFlagSize)) {
            // A name cut to the 150 characters held would name another file.
            if (name_too_long(raw)) {
                message(kNameTooLong, raw);
                stop(kStatusError);
            }
            std::string name = getarg(argc, argv, i, kNameSize);
            if (flag[1] == 'i') {
                infilnam = name;
                require_file(infilnam, kNotFoundPlain);
                gotin = true;
            } else {
                outfilnam = name;
                gotout = true;
            }
            continue;
        }
        const Real *r = nullptr;
        for (const Real &c : reals)
            if (optmatch(flag, c.flag, kFlagSize)) r = &c;
        if (!r) {
            message("Unrecognized flag: ", flag);
            needhelp();
        }
        std::string value = getarg(argc, argv, i, kValueSize);
        // A value longer than the 25 characters held would read cut: refused,
        // shown whole.
        if (trimlen(raw) > kValueSize) {
            message(r->illegal, raw);
            needhelp();
        }
        if (!readreal(value, *r->value)) {
            message(r->illegal, value);
            needhelp();
        }
        message(r->using_text, *r->value);
        *r->got = true;
    } while (i < nargs);

    if (!(gotin && gotout && gotx && goty)) {
        if (!gotin) message("ERROR: no input file specified");
        if (!gotout) message("ERROR: no output file specified");
        if (!gotx) message("ERROR: no X shift specified");
        if (!goty) message("ERROR: no Y shift specified");
        needhelp();
    }

    // Writing over the input would destroy it before it is read.
    if (output_is_input(outfilnam, {infilnam})) {
        message(kOutputIsInput, trimmed(outfilnam));
        stop(kStatusError);
    }

    File in(std::fopen(std::string(trimmed(infilnam)).c_str(), "r"));
    if (!in) fault("cannot open input file ", trimmed(infilnam));
    File out(std::fopen(std::string(trimmed(outfilnam)).c_str(), "w"));
    if (!out) fault("cannot create output file ", trimmed(outfilnam));

    std::string line;
    line.reserve(kLineSize);
    int nlines = 0;
    int nsrc = 0;
    bool gotnsrc = false;

    // Header copy up to the column-name line.
    for (;;) {
        LineStatus st = nextline(in.get(), line, nlines);
        if (st == LineStatus::end) lines_error("ERROR: unexpected EoF in input file while reading header", nlines);
        if (st == LineStatus::error) lines_error("ERROR: read error in input file while reading header", nlines);
        if (line.find("Total_PS_Number") != std::string::npos) {
            if (!readcount(line, nsrc)) {
                message("ERROR reading Total_PS_Number in header line:");
                message(trimmed(line));
                stop(kStatusError);
            }
            gotnsrc = true;
        }
        if (line[0] == '|') break;
        copyline(out.get(), line, outfilnam);
    }
    if (!gotnsrc) {
        message("ERROR: never found Total_PS_Number in header");
        stop(kStatusError);
    }

    static const char kGenerated[] = "\\ Generated by skyalign vsn ";
    std::string generated = std::string(kGenerated) + vsn + " on " + date;
    copyline(out.get(), generated, outfilnam);
    copyline(out.get(), line, outfilnam);

    Column gx{"Global_X",
              "ERROR: can't find Global_X in header line:",
              "ERROR: can't find pipe symbol preceding Global_X in header line:",
              "ERROR: can't find pipe symbol after Global_X in header line:",
              "ERROR: error reading X value",
              {},
              {}};
    Column gy{"Global_Y",
              "ERROR: can't find Global_Y in header line:",
              "ERROR: can't find pipe symbol preceding Global_Y in header line:",
              "ERROR: can't find pipe symbol after Global_Y in header line:",
              "ERROR: error reading Y value",
              {},
              {}};
    locate(gx, line);
    locate(gy, line);

    // Further column lines, up to the first data line.
    for (;;) {
        LineStatus st = nextline(in.get(), line, nlines);
        if (st == LineStatus::end) lines_error("ERROR: unexpected EoF in input file while reading header", nlines);
        if (st == LineStatus::error) lines_error("ERROR: read error in input file while reading header", nlines);
        if (line[0] != '|') break;
        copyline(out.get(), line, outfilnam);
    }

    for (int n = 1;; ++n) {
        // Each value is read and rewritten before the next is read, as Global_X
        // may share its span with Global_Y.
        double x = 0, y = 0;
        if (!readreal(line, gx.span, x)) lines_error(gx.read_error, nlines);
        double xn = x + Xshift;
        if (!std::isfinite(xn)) lines_error("ERROR: shifted value out of range", nlines);
        if (writefield(line, gx.span, gx.ff, xn) != RecStatus::ok) fault("cannot rewrite a field of line ", nlines);
        if (!readreal(line, gy.span, y)) lines_error(gy.read_error, nlines);
        double yn = y + Yshift;
        if (!std::isfinite(yn)) lines_error("ERROR: shifted value out of range", nlines);
        if (writefield(line, gy.span, gy.ff, yn) != RecStatus::ok) fault("cannot rewrite a field of line ", nlines);
        copyline(out.get(), line, outfilnam);

        if (n == nsrc) break;
        LineStatus st = nextline(in.get(), line, nlines);
        if (st == LineStatus::end) break;
        if (st == LineStatus::error) lines_error("ERROR: read error in input file while reading data", nlines);
    }

    // The output is complete only once it is closed without error.
    if (std::fclose(out.release()) != 0) fault("cannot write output file ", trimmed(outfilnam));

    message("No. of lines read and written: ", nlines);
    message(kTool, " vsn ", vsn, " execution ended ", trimmed(datetext()));
    stop(kStatusOk);
}
