#include "mergedrec.h"

#include <cfloat>
#include <cstdint>

namespace mrec {

namespace {

// A dump record, (I8,I8,F8.2,F8.2,11X,I7,I8,19X,F8.1): seed, an unused integer,
// seed x and y, candidate band, candidate, chi-square. Read field by field, as
// the format would, without walking a format per line; the first bad field ends it.
bool read_general(std::string_view line, DumpRecord &r)
{
    using toolrec::readfixed;
    using toolrec::RecStatus;
    return readfixed(line, 0, 8, r.seed) == RecStatus::ok && readfixed(line, 8, 8, r.unused) == RecStatus::ok &&
           readfixed(line, 16, 8, 2, r.x) == RecStatus::ok && readfixed(line, 24, 8, 2, r.y) == RecStatus::ok &&
           readfixed(line, 43, 7, r.band) == RecStatus::ok && readfixed(line, 50, 8, r.cand) == RecStatus::ok &&
           readfixed(line, 77, 8, 1, r.chisq) == RecStatus::ok;
}

// The common shapes of those fields in one pass over the line, giving exactly
// what the general reader gives; false on anything else (all blank, tabs, an
// exponent, more digits than a float holds exactly...), which is then left to it.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
constexpr bool kExactFloat = true;  // float arithmetic rounds once, at float precision
#else
constexpr bool kExactFloat = false;
#endif
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Blanks, an optional sign, at most 9 digits with blanks anywhere among them.
inline bool quick_int(const char *p, int w, int &v)
{
    int i = 0;
    while (i < w && p[i] == ' ') ++i;
    bool neg = false;
    if (i < w && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
    int acc = 0, ndig = 0;
    for (; i < w; ++i) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
            if (++ndig > 9) return false;
            acc = acc * 10 + (c - '0');
        } else if (c != ' ') {
            return false;
        }
    }
    if (ndig == 0) return false;
    v = neg ? -acc : acc;
    return true;
}

// Blanks, an optional sign, digits with one optional point (d implied decimals
// without it), the significant digits at most 2^24: that integer is exact in a
// float, and one multiplication or division by an exact power of ten rounds it
// once, as reading the text would.
inline bool quick_real(const char *p, int w, int d, float &v)
{
    if (!kExactFloat) return false;
    int i = 0;
    while (i < w && p[i] == ' ') ++i;
    bool neg = false;
    if (i < w && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
    std::uint32_t m = 0;
    int exp10 = 0;
    bool point = false, any = false;
    for (; i < w; ++i) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
            any = true;
            m = m * 10 + static_cast<std::uint32_t>(c - '0');
            if (m > (1u << 24)) return false;
            if (point) --exp10;
        } else if (c == '.' && !point) {
            point = true;
        } else if (c != ' ') {
            return false;
        }
    }
    if (!any) return false;
    if (!point) exp10 -= d;
    if (m == 0) {
        v = neg ? -0.0f : 0.0f;
        return true;
    }
    if (exp10 < -10 || exp10 > 10) return false;
    float x = static_cast<float>(m);
    x = exp10 >= 0 ? x * kPow10[exp10] : x / kPow10[-exp10];
    v = neg ? -x : x;
    return true;
}

constexpr std::size_t kRecordWidth = 85;  // through the chi-square field

}  // namespace

bool readdump(std::string_view line, DumpRecord &r)
{
    r = DumpRecord();
    if (line.size() >= kRecordWidth) {
        const char *p = line.data();
        if (quick_int(p, 8, r.seed) && quick_int(p + 8, 8, r.unused) && quick_real(p + 16, 8, 2, r.x) &&
            quick_real(p + 24, 8, 2, r.y) && quick_int(p + 43, 7, r.band) && quick_int(p + 50, 8, r.cand) &&
            quick_real(p + 77, 8, 1, r.chisq))
            return true;
        r = DumpRecord();
    }
    return read_general(line, r);
}

void put(std::FILE *f, std::string_view record)
{
    if ((!record.empty() && std::fwrite(record.data(), 1, record.size(), f) != record.size()) ||
        std::fputc('\n', f) == EOF)
        toolrec::fault("cannot write an output record");
}

void check(toolrec::RecStatus st)
{
    if (st != toolrec::RecStatus::ok) toolrec::fault("cannot write an output record");
}

bool findcol(std::string_view line, std::string_view name, toolrec::Span &span, std::vector<std::string> &records)
{
    toolrec::ColStatus st = toolrec::locatecol(line, name, span);
    if (st == toolrec::ColStatus::found) return true;
    records = {toolrec::fftext(toolrec::findcol_message(st, name)), toolrec::fftext(toolrec::trimmed(line))};
    return false;
}

std::string filename_arg(const char *arg)
{
    std::string name(toolrec::trimmed(arg ? arg : ""));
    if (toolrec::name_too_long(name)) {
        toolrec::message(toolrec::kNameTooLong, name);
        toolrec::stop(toolrec::kStatusError);
    }
    return name;
}

void comment(std::FILE *f, const std::string &text)
{
    // makefmt cannot hold a width of 0: an empty text gives the bare "\ ".
    if (text.empty()) {
        put(f, "\\ ");
        return;
    }
    std::string fmt;
    toolrec::makefmt(fmt, static_cast<int>(text.size()));
    check(toolrec::writerec(f, fmt, {text}));
}

}  // namespace mrec
