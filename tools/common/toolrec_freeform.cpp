// Free-form records (the console message layout) and the free-form read.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "toolrec.h"
#include "toolrec_internal.h"

namespace toolrec {

namespace {

// Shortest digits that read back as v at its own precision, laid out as a
// free-form record shows a real: fixed for exponents -6 to 6, else d.ddE+e.
template <class T>
void append_real(std::string &out, T v)
{
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-Infinity" : "Infinity";
        return;
    }
    // Negative zero compares equal to 0 as well, so it also prints as "0." with no sign.
    if (v == 0) {
        out += "0.";
        return;
    }
    char buf[64];
    // With no precision given, to_chars yields the shortest digits for the type it is handed. fabs
    // keeps a float a float, so 0.1f comes out as 1e-01 and not with the longer digits of its
    // double value.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    // buf holds d[.ddd]e(+|-)xx
    char digits[40];
    int k = 0;
    const char *p = buf;
    for (; p < r.ptr && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int e = 0;
    // from_chars takes a minus sign but not a plus, so a '+' is stepped over first.
    if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+'), r.ptr, e);
    if (v < 0) out += '-';
    // 0.00123 has digits 123 and e = -3: two zeros go in after "0.", then the digits.
    if (e >= -6 && e <= -1) {
        out += "0.";
        out.append(static_cast<std::size_t>(-e - 1), '0');
        out.append(digits, static_cast<std::size_t>(k));
    } else if (e >= 0 && e <= 6 && e <= k - 2) {
        // At least one digit is left for after the point here: 12.5 has digits 125, k = 3 and e =
        // 1, giving "12" and "5".
        out.append(digits, static_cast<std::size_t>(e + 1));
        out += '.';
        out.append(digits + e + 1, static_cast<std::size_t>(k - e - 1));
    } else if (e >= 0 && e <= 6) {
        // All digits lie before the point, so e + 1 - k cannot be negative: 1200 has digits 12 and
        // e = 3, takes two zeros and prints as "1200.".
        out.append(digits, static_cast<std::size_t>(k));
        out.append(static_cast<std::size_t>(e + 1 - k), '0');
        out += '.';
    } else {
        // The point stays even when one digit is all there is: 1e7 prints as "1.E+7", and 1.5e10
        // as "1.5E+10".
        out += digits[0];
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(k - 1));
        out += 'E';
        out += e < 0 ? '-' : '+';
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, e < 0 ? -e : e);
        out.append(eb, static_cast<std::size_t>(er.ptr - eb));
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool ends_value(char c) { return is_blank(c) || c == ',' || c == '/'; }

// Reused unquoted copy of a quoted text value.
std::string &quote_scratch()
{
    // One buffer serves all calls, so a view of it holds only until the next quoted value is read;
    // assign copies the text into its target before that.
    static std::string s;
    return s;
}

// Stores one value in a target, whose p must point to the type that its kind names. Quoted text is
// refused for numbers, even if it holds digits.
RecStatus assign(const Target &t, std::string_view token, bool quoted)
{
    switch (t.kind) {
    case Target::Int:
        if (quoted) return RecStatus::bad_value;
        return detail::parse_int(token, false, *static_cast<int *>(t.p));
    case Target::Real4:
    case Target::Real8: {
        if (quoted) return RecStatus::bad_value;
        detail::RealRules rules;
        if (t.kind == Target::Real8) return detail::parse_real(token, rules, false, static_cast<double *>(t.p), nullptr);
        return detail::parse_real(token, rules, false, nullptr, static_cast<float *>(t.p));
    }
    case Target::Text: {
        auto &s = *static_cast<std::string *>(t.p);
        // Length 0 takes the value whole. Any other length is filled exactly: with len 5, "AB"
        // gets three blanks and "ABCDEFG" is cut to "ABCDE".
        if (t.len == 0) {
            s.assign(token);
        } else if (token.size() >= t.len) {
            s.assign(token.substr(0, t.len));
        } else {
            s.assign(token);
            s.append(t.len - token.size(), ' ');
        }
        return RecStatus::ok;
    }
    }
    return RecStatus::wrong_kind;
}

}  // namespace

void FreeForm::clear()
{
    buf_.clear();
    last_ = None;
}

// Puts the blank before an item. The first item gets one too, which findcol_message relies on when
// it drops the first character. Two texts in a row are joined without a blank: "a", "b", 5 gives "
// ab 5".
void FreeForm::sep(bool is_text)
{
    if (last_ == None)
        buf_ = " ";
    else if (!(is_text && last_ == TextItem))
        buf_ += ' ';
    last_ = is_text ? TextItem : NumItem;
}

FreeForm &FreeForm::operator<<(std::string_view text)
{
    sep(true);
    buf_.append(text);
    return *this;
}

FreeForm &FreeForm::integer(long long v)
{
    sep(false);
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, v);
    buf_.append(b, static_cast<std::size_t>(r.ptr - b));
    return *this;
}

FreeForm &FreeForm::operator<<(float v)
{
    sep(false);
    append_real(buf_, v);
    return *this;
}

FreeForm &FreeForm::operator<<(double v)
{
    sep(false);
    append_real(buf_, v);
    return *this;
}

// Same layout as in a record, but without the leading blank.
std::string realtext(double v)
{
    std::string s;
    append_real(s, v);
    return s;
}

std::string realtext(float v)
{
    std::string s;
    append_real(s, v);
    return s;
}

namespace detail {

FreeForm &scratch_record()
{
    // Shared by all callers, so its text lasts only until the next use changes it.
    static FreeForm rec;
    return rec;
}

// The line end is added here and is not part of the record; an empty record still writes a bare
// newline.
RecStatus put_record(std::FILE *out, const FreeForm &rec)
{
    const std::string &s = rec.text();
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out) != s.size()) return RecStatus::io_error;
    if (std::fputc('\n', out) == EOF) return RecStatus::io_error;
    return RecStatus::ok;
}

}  // namespace detail

// Fills the targets from left to right. "1 2*5,,7" read into five targets stores 1, 5, 5, leaves
// the fourth as it was and stores 7. On an error, targets already filled keep their new values.
RecStatus ffread(std::string_view text, std::initializer_list<Target> targets)
{
    const Target *t = targets.begin();
    const Target *tend = targets.end();
    std::size_t i = 0, n = text.size();
    auto skip = [&] {
        while (i < n && is_blank(text[i])) ++i;
    };
    while (t != tend) {
        skip();
        if (i >= n) return RecStatus::no_value;
        char c = text[i];
        // A slash ends the read with success and leaves the remaining targets unchanged, whereas
        // running out of text above is reported as no_value.
        if (c == '/') return RecStatus::ok;
        if (c == ',') {  // an empty value: its target keeps its contents
            ++t;
            ++i;
            continue;
        }
        // A repeat count r* before the value.
        long repeat = 1;
        bool counted = false;
        {
            std::size_t j = i;
            long r = 0;
            while (j < n && is_digit(text[j])) {
                if (r < 1000000000L) r = r * 10 + (text[j] - '0');
                ++j;
            }
            // Digits are a count only if '*' follows directly; otherwise i has not moved and they
            // are read again as the value.
            if (j > i && j < n && text[j] == '*') {
                if (r < 1) return RecStatus::bad_value;
                repeat = r;
                counted = true;
                i = j + 1;
            }
        }
        // "2*" with nothing after it passes over two targets without storing.
        bool null_value = counted && (i >= n || ends_value(text[i]));
        std::string_view token;
        bool quoted = false;
        if (!null_value) {
            if (i < n && (text[i] == '\'' || text[i] == '"')) {
                char q = text[i++];
                std::string &s = quote_scratch();
                s.clear();
                while (i < n) {
                    if (text[i] == q) {
                        // A doubled quote stands for one: 'it''s' gives it's.
                        if (i + 1 < n && text[i + 1] == q) {
                            s += q;
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    s += text[i++];
                }
                token = s;
                quoted = true;
            } else {
                std::size_t start = i;
                while (i < n && !ends_value(text[i])) ++i;
                token = text.substr(start, i - start);
            }
        }
        // A count larger than the number of targets left stops at the last one.
        for (long r = 0; r < repeat && t != tend; ++r, ++t) {
            if (null_value) continue;
            RecStatus st = assign(*t, token, quoted);
            if (st != RecStatus::ok) return st;
        }
        // The separator after a value: blanks, and at most one comma among them.
        skip();
        // Taking just one comma makes "1 , 2" the same as "1,2", while the second comma of "1,,2"
        // stays for the next round as an empty value.
        if (i < n && text[i] == ',') ++i;
    }
    // Text after the last filled target is not looked at.
    return RecStatus::ok;
}

}  // namespace toolrec
