#include "mergedrec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mrec {

namespace {

// Shortest digits that read back as the same 32-bit value, and the decimal exponent.
void shortest(float v, std::string &digits, int &e)
{
    char buf[64];
    for (int p = 1; p <= 9; ++p) {
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v || p == 9) break;
    }
    const char *x = std::strchr(buf, 'e');
    e = std::atoi(x + 1);
    digits.clear();
    for (const char *c = buf; c < x; ++c)
        if (*c >= '0' && *c <= '9') digits.push_back(*c);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string freeform_real(float v)
{
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    if (v == 0) return "0";
    std::string digits;
    int e = 0;
    shortest(std::fabs(v), digits, e);
    const int k = static_cast<int>(digits.size());
    std::string s;
    if (e >= -6 && e <= -1) {
        s = "0." + std::string(static_cast<size_t>(-e - 1), '0') + digits;
    } else if (e >= 0 && e <= k - 2) {
        s = digits.substr(0, static_cast<size_t>(e) + 1) + "." + digits.substr(static_cast<size_t>(e) + 1);
    } else if (e >= k - 1 && e <= 6) {
        s = digits + std::string(static_cast<size_t>(e + 1 - k), '0') + ".";
    } else {
        s = digits.substr(0, 1) + "." + digits.substr(1) + "E" + (e >= 0 ? "+" : "-") + std::to_string(std::abs(e));
    }
    return v < 0 ? "-" + s : s;
}

}  // namespace

// Reals are laid out here: the record layer's writer gives zero as "0.", where a
// free-form record writes it "0".
std::string freeform(const std::vector<Item> &items)
{
    if (items.empty()) return std::string();  // a message with no items is an empty line
    std::string s = " ";
    for (size_t n = 0; n < items.size(); ++n) {
        const Item &it = items[n];
        if (n > 0 && !(it.kind == Item::Text && items[n - 1].kind == Item::Text)) s.push_back(' ');
        if (it.kind == Item::Text) s += it.text;
        else if (it.kind == Item::Int) s += std::to_string(it.i);
        else s += freeform_real(it.r);
    }
    return s;
}

void put(std::FILE *f, const std::string &record)
{
    if ((!record.empty() && std::fwrite(record.data(), 1, record.size(), f) != record.size()) ||
        std::fputc('\n', f) == EOF)
        toolrec::fault("cannot write an output record");
}

void check(toolrec::RecStatus st)
{
    if (st != toolrec::RecStatus::ok) toolrec::fault("cannot write an output record");
}

namespace {

ReadResult result(toolrec::RecStatus st)
{
    return st == toolrec::RecStatus::ok ? ReadOk : st == toolrec::RecStatus::no_value ? ReadNone : ReadBad;
}

}  // namespace

ReadResult read_int(const std::string &text, int &value) { return result(toolrec::ffread(text, {value})); }

ReadResult read_int(const std::string &line, int left, int right, int &value)
{
    return result(toolrec::readfield(line, toolrec::Span{left, right}, value));
}

bool findcol(const std::string &line, const std::string &name, toolrec::Span &span, std::vector<std::string> &records)
{
    toolrec::ColStatus st = toolrec::locatecol(line, name, span);
    if (st == toolrec::ColStatus::found) return true;
    records = {freeform({Item(toolrec::findcol_message(st, name))}), freeform({Item(std::string(toolrec::trimmed(line)))})};
    return false;
}

merged::Outcome filename_arg(const char *arg, std::string &name)
{
    name = std::string(toolrec::trimmed(arg ? arg : ""));
    if (toolrec::name_too_long(name)) return merged::Outcome::bad({freeform({Item(toolrec::kNameTooLong), Item(name)})});
    return merged::Outcome::good();
}

std::string option_arg(const char *arg, size_t len) { return toolrec::padded(arg ? arg : "", len); }

bool same_file(const std::string &output, const std::string &input)
{
    return toolrec::output_is_input(output, {input});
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
