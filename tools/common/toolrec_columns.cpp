// Column spans of bar-delimited tables and the fields of a data line.
#include "toolrec.h"

namespace toolrec {

ColStatus locatecol(std::string_view line, std::string_view name, Span &span)
{
    std::string_view t = trimmed(name);
    if (t.empty()) return ColStatus::no_name;
    std::size_t k = line.find(t);  // the first occurrence wins
    if (k == std::string_view::npos) return ColStatus::no_name;
    std::size_t left = k;  // 0-based; the bar is looked for before the name
    for (;;) {
        if (left == 0) return ColStatus::no_bar_before;
        --left;
        if (line[left] == '|') break;
    }
    std::size_t len = trimlen(line);
    std::size_t bar = line.find('|', k + t.size());
    if (bar == std::string_view::npos || bar >= len) return ColStatus::no_bar_after;
    span.left = static_cast<int>(left) + 1;
    span.right = static_cast<int>(bar);  // 1-based position of the bar, minus 1
    return ColStatus::found;
}

std::string findcol_message(ColStatus st, std::string_view name)
{
    FreeForm rec;
    switch (st) {
    case ColStatus::no_name:
        rec << "ERROR: can't find " << name << " in header line:";
        break;
    case ColStatus::no_bar_before:
        rec << "ERROR: can't find pipe symbol preceding " << name << " in header line:";
        break;
    case ColStatus::no_bar_after:
        rec << "ERROR: can't find pipe symbol after " << name << " in header line:";
        break;
    case ColStatus::found:
        return std::string();
    }
    return rec.text().substr(1);
}

Span findcol(std::string_view line, std::string_view name)
{
    Span span;
    ColStatus st = locatecol(line, name, span);
    if (st == ColStatus::found) return span;
    message(findcol_message(st, name));
    message(trimmed(line));
    stop(kStatusError);
}

std::string_view span_text(std::string_view line, Span span)
{
    std::size_t left = span.left < 1 ? 0 : static_cast<std::size_t>(span.left - 1);
    if (span.right < span.left || left >= line.size()) return std::string_view();
    std::size_t right = static_cast<std::size_t>(span.right);
    if (right > line.size()) right = line.size();
    return line.substr(left, right - left);
}

namespace {

// The usual integer field, blanks around an optional sign and at most 9 digits,
// read without the general free-form reader; false sends anything else there.
bool plain_int(std::string_view text, int &v)
{
    std::size_t i = 0, n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool neg = false;
    if (i < n && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
    std::size_t first = i;
    int acc = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9' && i - first < 9) acc = acc * 10 + (text[i++] - '0');
    if (i == first) return false;
    // The value must end here: end of the field, a blank or tab (the rest is
    // not read), a comma or "/". Anything else (a tenth digit, "*", ".") is
    // for the general reader.
    if (i < n && text[i] != ' ' && text[i] != '\t' && text[i] != ',' && text[i] != '/') return false;
    v = neg ? -acc : acc;
    return true;
}

}  // namespace

RecStatus readfield(std::string_view line, Span span, int &v)
{
    std::string_view text = span_text(line, span);
    if (plain_int(text, v)) return RecStatus::ok;
    return ffread(text, {v});
}
RecStatus readfield(std::string_view line, Span span, float &v) { return ffread(span_text(line, span), {v}); }
RecStatus readfield(std::string_view line, Span span, double &v) { return ffread(span_text(line, span), {v}); }

RecStatus writefield(std::string &line, Span span, const FieldFormat &f, Field v)
{
    if (span.left < 1 || span.right < span.left || static_cast<std::size_t>(span.right) > line.size())
        return RecStatus::bad_span;
    static std::string s;
    s.clear();
    RecStatus st = fmtwrite(s, f, {v});
    if (st != RecStatus::ok) return st;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (s.size() != static_cast<std::size_t>(span.width()) || s.find('\n') != std::string::npos)
        return RecStatus::bad_span;
    line.replace(static_cast<std::size_t>(span.left - 1), s.size(), s);
    return RecStatus::ok;
}

}  // namespace toolrec
