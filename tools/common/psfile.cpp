#include "psfile.h"

#include <cmath>
#include <limits>

using namespace toolrec;

namespace psfile {

namespace {

constexpr const char *kLinesRead = "       No. of lines read from input: ";
// A line past the 5000 characters a line holds would be copied cut: refused.
constexpr const char *kLineTooLong = "ERROR: input line longer than 5000 characters";
constexpr const char *kHeaderEof = "ERROR: unexpected EoF in input file while reading header";
constexpr const char *kHeaderReadError = "ERROR: read error in input file while reading header";
constexpr const char *kCannotWrite = "cannot write output file ";

// An argument error: one empty line, then the usage text.
[[noreturn]] void needhelp(const Tool &tool)
{
    message();
    tool.usage();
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

}  // namespace

std::string begin(const Tool &tool)
{
    std::string date = datetext();
    message(tool.name, " vsn ", tool.vsn, " execution begun ", trimmed(date));
    return date;
}

Files take_args(const Tool &tool, int argc, char **argv, RealFlag *reals, std::size_t n)
{
    const int nargs = argc - 1;
    Files files{std::string(kNameSize, ' '), std::string(kNameSize, ' ')};
    bool gotin = false, gotout = false;

    int i = 0;
    do {
        ++i;
        std::string flag = getarg(argc, argv, i, tool.flagsize);
        ++i;
        std::string_view raw = i < argc ? std::string_view(argv[i]) : std::string_view();
        if (optmatch(flag, "-i", tool.flagsize) || optmatch(flag, "-o", tool.flagsize)) {
            // A name cut to the 150 characters held would name another file.
            if (name_too_long(raw)) {
                message(kNameTooLong, raw);
                stop(kStatusError);
            }
            std::string name = getarg(argc, argv, i, kNameSize);
            if (flag[1] == 'i') {
                files.infilnam = name;
                require_file(files.infilnam, kNotFoundPlain);
                gotin = true;
            } else {
                files.outfilnam = name;
                gotout = true;
            }
            continue;
        }
        RealFlag *r = nullptr;
        for (std::size_t k = 0; k < n; ++k)
            if (optmatch(flag, reals[k].flag, tool.flagsize)) r = &reals[k];
        if (!r) {
            message("Unrecognized flag: ", flag);
            needhelp(tool);
        }
        std::string value = getarg(argc, argv, i, kValueSize);
        // A value longer than the 25 characters held would read cut: refused,
        // shown whole.
        if (trimlen(raw) > kValueSize) {
            message(r->illegal, raw);
            needhelp(tool);
        }
        if (!readreal(value, *r->value)) {
            message(r->illegal, value);
            needhelp(tool);
        }
        message(r->using_text, *r->value);
        r->got = true;
    } while (i < nargs);

    bool all = gotin && gotout;
    for (std::size_t k = 0; k < n; ++k) all = all && reals[k].got;
    if (!all) {
        if (!gotin) message("ERROR: no input file specified");
        if (!gotout) message("ERROR: no output file specified");
        for (std::size_t k = 0; k < n; ++k)
            if (!reals[k].got) message(reals[k].missing);
        needhelp(tool);
    }
    return files;
}

Copy::Copy(const Tool &tool, const Files &files) : tool_(tool), outfilnam_(files.outfilnam)
{
    // Writing over the input would destroy it before it is read.
    if (output_is_input(files.outfilnam, {files.infilnam})) {
        message(kOutputIsInput, trimmed(files.outfilnam));
        stop(kStatusError);
    }
    in_.reset(std::fopen(std::string(trimmed(files.infilnam)).c_str(), "r"));
    if (!in_) fault("cannot open input file ", trimmed(files.infilnam));
    out_.reset(std::fopen(std::string(trimmed(files.outfilnam)).c_str(), "w"));
    if (!out_) fault("cannot create output file ", trimmed(files.outfilnam));
    line_.reserve(kLineSize);
}

void Copy::fail(const char *text) const
{
    message(text);
    message(kLinesRead, nlines_);
    stop(kStatusError);
}

// A line of the input; the end of the file and a failed read are the caller's.
LineStatus Copy::nextline()
{
    // A cut line is refused, so what follows its first 5000 characters is never read.
    LineStatus st = readline(in_.get(), line_, LongLine::stop);
    if (st == LineStatus::ok || st == LineStatus::cut) ++nlines_;
    if (st == LineStatus::cut) fail(kLineTooLong);
    return st;
}

// The next data line: false at the end of the input.
bool Copy::next_data()
{
    LineStatus st = nextline();
    if (st == LineStatus::error) fail("ERROR: read error in input file while reading data");
    return st != LineStatus::end;
}

// Writes line without its trailing blanks through the copy format "(A n)".
void Copy::copyline(std::string_view line)
{
    std::string_view t = trimmed(line);
    RecStatus st;
    if (t.empty()) {
        // "(A 0)" is no format: an all-blank line is written as an empty one.
        st = std::fputc('\n', out_.get()) == EOF ? RecStatus::io_error : RecStatus::ok;
    } else {
        makefmta(fmt_, static_cast<int>(t.size()));
        st = copyff_.parse(fmt_);
        if (st == RecStatus::ok) st = writerec(out_.get(), copyff_, {t});
    }
    if (st != RecStatus::ok) fault(kCannotWrite, trimmed(outfilnam_));
}

// Locates the column or ends the run with its message and the column-name line.
void Copy::locate(Column &c) const
{
    ColStatus st = locatecol(line_, c.name, c.span);
    if (st != ColStatus::found) {
        if (st == ColStatus::no_name)
            message(c.not_found);
        else if (st == ColStatus::no_bar_before)
            message(c.no_bar_before);
        else
            message(c.no_bar_after);
        message(trimmed(line_));
        stop(kStatusError);
    }
}

// Builds the field format of a located column, or ends the run when its width
// cannot be written in the two characters the format gives it.
void Copy::build_format(Column &c) const
{
    // "(1x,F", w in two characters, then the decimals: a blank at the bar, then the value.
    int w = c.span.right - c.span.left;
    if (w > 99) {
        message("ERROR: column too wide to rewrite (over 99 characters): ", c.name);
        stop(kStatusError);
    }
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, "(1x,F%2d%s", w, c.decimals);
    if (c.ff.parse(fmt) != RecStatus::ok) fault("bad field format ", fmt);
}

void Copy::header(const std::string &date, Column *cols, std::size_t n)
{
    bool gotnsrc = false;
    // Header copy up to the column-name line.
    for (;;) {
        LineStatus st = nextline();
        if (st == LineStatus::end) fail(kHeaderEof);
        if (st == LineStatus::error) fail(kHeaderReadError);
        if (line_.find("Total_PS_Number") != std::string::npos) {
            if (!readcount(line_, nsrc_)) {
                message("ERROR reading Total_PS_Number in header line:");
                message(trimmed(line_));
                stop(kStatusError);
            }
            gotnsrc = true;
        }
        if (line_[0] == '|') break;
        copyline(line_);
    }
    if (!gotnsrc) {
        message("ERROR: never found Total_PS_Number in header");
        stop(kStatusError);
    }

    std::string generated = std::string(tool_.generated) + tool_.vsn + " on " + date;
    copyline(generated);
    copyline(line_);
    // Every column is located before any format is built, so a missing column
    // is reported before a column that is too wide.
    for (std::size_t k = 0; k < n; ++k) locate(cols[k]);
    for (std::size_t k = 0; k < n; ++k) build_format(cols[k]);

    // Further column lines, up to the first data line.
    for (;;) {
        LineStatus st = nextline();
        if (st == LineStatus::end) fail(kHeaderEof);
        if (st == LineStatus::error) fail(kHeaderReadError);
        if (line_[0] != '|') break;
        copyline(line_);
    }
}

double Copy::field(const Column &c) const
{
    double r = std::numeric_limits<double>::quiet_NaN();
    if (readfield(line_, c.span, r) != RecStatus::ok || std::isnan(r)) fail(c.read_error);
    return r;
}

void Copy::rewrite(const Column &c, double v)
{
    if (writefield(line_, c.span, c.ff, v) != RecStatus::ok) fault("cannot rewrite a field of line ", nlines_);
}

void Copy::finish()
{
    // The output is complete only once it is closed without error.
    if (std::fclose(out_.release()) != 0) fault(kCannotWrite, trimmed(outfilnam_));
    message("No. of lines read and written: ", nlines_);
}

}  // namespace psfile
