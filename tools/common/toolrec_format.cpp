// Field format texts: parsed once into items, then laid out (output) or split
// (fixed-width input) without parsing again.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "toolrec.h"
#include "toolrec_internal.h"

namespace toolrec {

namespace {

// Widths, counts and decimals above this are not format texts the tools write;
// the bound keeps a stray text from asking for gigabytes.
constexpr int kMaxNumber = 99999;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads digits at s[i]; false when there are none or too many.
bool read_number(const std::string &s, std::size_t &i, int &v)
{
    std::size_t start = i;
    long acc = 0;
    while (i < s.size() && is_digit(s[i])) {
        acc = acc * 10 + (s[i] - '0');
        if (acc > kMaxNumber) return false;
        ++i;
    }
    if (i == start) return false;
    v = static_cast<int>(acc);
    return true;
}

void append_stars(std::string &out, int w) { out.append(static_cast<std::size_t>(w), '*'); }

void right_justify(std::string &out, int w, std::string_view text)
{
    if (static_cast<int>(text.size()) > w) {
        append_stars(out, w);
        return;
    }
    out.append(static_cast<std::size_t>(w) - text.size(), ' ');
    out.append(text);
}

// NaN and infinities in a numeric field, as they are usually shown.
void write_nonfinite(std::string &out, int w, double v)
{
    if (std::isnan(v)) {
        right_justify(out, w, "NaN");
        return;
    }
    bool neg = v < 0;
    if (w >= (neg ? 9 : 8))
        right_justify(out, w, neg ? "-Infinity" : "Infinity");
    else
        right_justify(out, w, neg ? "-Inf" : "Inf");
}

void write_int(std::string &out, int w, long long v)
{
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    right_justify(out, w, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Scratch for numbers (widths up to kMaxNumber); reused, so no allocation per field.
std::string &digit_scratch()
{
    static std::string s;
    return s;
}
std::string &text_scratch()
{
    static std::string s;
    return s;
}

// Writes the number text m into a w-character field; when the field is exactly
// one character too narrow and the text has its optional 0 before the point at
// index zero_at, that 0 is dropped first.
void put_number(std::string &out, int w, std::string &m, bool optional_zero, std::size_t zero_at)
{
    if (optional_zero && static_cast<int>(m.size()) == w + 1) m.erase(zero_at, 1);
    right_justify(out, w, m);
}

// Fw.d: rounded to d decimals; a 0 before the point when the magnitude is below
// 1 (left out only when the field is one too narrow); a negative value that
// rounds to zero keeps its minus sign.
void write_fixed(std::string &out, int w, int d, double v, int scale)
{
    if (!std::isfinite(v)) {
        write_nonfinite(out, w, v);
        return;
    }
    if (scale != 0) v *= std::pow(10.0, scale);
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    // At least ".d..d" must fit, and the integer part must have at most w digits.
    if (!std::isfinite(a) || d + 1 > w || (a >= 1.0 && std::log10(a) >= w)) {
        append_stars(out, w);
        return;
    }
    std::string &dig = digit_scratch();
    dig.resize(static_cast<std::size_t>(w) + static_cast<std::size_t>(d) + 32);
    auto r = std::to_chars(&dig[0], &dig[0] + dig.size(), a, std::chars_format::fixed, d);
    if (r.ec != std::errc()) {
        append_stars(out, w);
        return;
    }
    int n = static_cast<int>(r.ptr - &dig[0]);
    std::string &m = text_scratch();
    m.clear();
    if (neg) m += '-';
    m.append(dig.data(), static_cast<std::size_t>(n));
    if (d == 0) m += '.';
    bool zero_first = dig[0] == '0' && d > 0;
    put_number(out, w, m, zero_first, neg ? 1 : 0);
}

// Ew.d with scale factor k: k > 0 puts k digits before the point and d-k+1
// after; k <= 0 gives "0." and -k zeros before d+k digits. The exponent is E, its
// sign and two digits, or its sign and three digits from 100 to 999.
bool write_exp(std::string &out, int w, int d, double v, int k)
{
    if (!(k > -d && k < d + 2)) return false;
    if (!std::isfinite(v)) {
        write_nonfinite(out, w, v);
        return true;
    }
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    int nsig = k > 0 ? d + 1 : d + k;
    std::string &dig = digit_scratch();
    dig.resize(static_cast<std::size_t>(nsig) + 40);
    long e10 = 0;
    if (a == 0.0) {
        std::memset(&dig[0], '0', static_cast<std::size_t>(nsig));
    } else {
        // d.ddde+XX, correctly rounded to nsig digits.
        auto r = std::to_chars(&dig[0], &dig[0] + dig.size(), a, std::chars_format::scientific, nsig - 1);
        if (r.ec != std::errc()) return false;
        const char *epos = static_cast<const char *>(std::memchr(dig.data(), 'e', static_cast<std::size_t>(r.ptr - dig.data())));
        if (!epos) return false;
        int e = 0;
        std::from_chars(epos + 1 + (epos[1] == '+'), r.ptr, e);
        e10 = e;
        if (nsig > 1) std::memmove(&dig[1], &dig[2], static_cast<std::size_t>(nsig - 1));
    }
    // value = 0.D1D2... * 10^(e10+1); k digits before the point shift it by k.
    long ex = a == 0.0 ? 0 : e10 + 1 - k;
    long aex = ex < 0 ? -ex : ex;
    if (aex > 999) {
        append_stars(out, w);
        return true;
    }
    // "E" and two digits, or three digits without the "E"; written by hand, as
    // this runs for every scientific field.
    char expbuf[8];
    char *e = expbuf;
    if (aex <= 99) *e++ = 'E';
    *e++ = ex < 0 ? '-' : '+';
    if (aex > 99) *e++ = static_cast<char>('0' + aex / 100);
    *e++ = static_cast<char>('0' + aex / 10 % 10);
    *e++ = static_cast<char>('0' + aex % 10);
    *e = '\0';
    std::string &m = text_scratch();
    m.clear();
    if (neg) m += '-';
    bool zero_first;
    if (k > 0) {
        m.append(dig.data(), static_cast<std::size_t>(k));
        m += '.';
        m.append(dig.data() + k, static_cast<std::size_t>(nsig - k));
        zero_first = a == 0.0 && k == 1 && d > 0;  // never the only digit
    } else {
        m += "0.";
        m.append(static_cast<std::size_t>(-k), '0');
        m.append(dig.data(), static_cast<std::size_t>(nsig));
        zero_first = true;
    }
    m += expbuf;
    put_number(out, w, m, zero_first, neg ? 1 : 0);
    return true;
}

void write_text(std::string &out, int w, std::string_view s)
{
    if (w < 0) {
        out.append(s);
    } else if (static_cast<int>(s.size()) >= w) {
        out.append(s.substr(0, static_cast<std::size_t>(w)));
    } else {
        out.append(static_cast<std::size_t>(w) - s.size(), ' ');
        out.append(s);
    }
}

// Fixed-width input field: w characters from pos, blanks beyond the record.
std::string_view field_text(std::string_view rec, std::size_t pos, std::size_t w, std::string &pad)
{
    if (pos >= rec.size()) {
        pad.assign(w, ' ');
        return pad;
    }
    if (pos + w <= rec.size()) return rec.substr(pos, w);
    pad.assign(rec.substr(pos));
    pad.append(w - pad.size(), ' ');
    return pad;
}

void store_text(const Target &t, std::string_view v)
{
    auto &s = *static_cast<std::string *>(t.p);
    if (t.len == 0) {
        s.assign(v);
    } else if (v.size() >= t.len) {
        s.assign(v.substr(0, t.len));
    } else {
        s.assign(v);
        s.append(t.len - v.size(), ' ');
    }
}

}  // namespace

struct FormatAccess {
    static const std::vector<FieldFormat::Item> &items(const FieldFormat &f) { return f.items_; }
    static std::string_view lit(const FieldFormat &f, const FieldFormat::Item &it)
    {
        return std::string_view(f.lits_).substr(it.off, it.len);
    }
    static bool advance(const FieldFormat &f) { return f.advance_; }
    static bool has_data(const FieldFormat &f) { return f.has_data_; }
};

RecStatus FieldFormat::parse(std::string_view text)
{
    items_.clear();
    lits_.clear();
    advance_ = true;
    has_data_ = false;
    valid_ = false;

    // Blanks outside quoted text carry no meaning: drop them first (into a
    // reused buffer: tools that copy lines build a format per line).
    static std::string s;
    s.clear();
    char quote = 0;
    for (char c : text) {
        if (quote) {
            s += c;
            if (c == quote) quote = 0;  // a doubled quote reopens at once
        } else if (c == '\'' || c == '"') {
            quote = c;
            s += c;
        } else if (c != ' ' && c != '\t') {
            s += upper(c);
        }
    }
    if (quote) return RecStatus::bad_format;

    std::size_t i = 0;
    if (s.empty() || s[0] != '(') return RecStatus::bad_format;
    ++i;
    bool closed = false;
    while (i < s.size()) {
        char c = s[i];
        if (c == ')') {
            closed = true;
            ++i;
            break;
        }
        if (c == ',') {
            ++i;
            continue;
        }
        if (c == '$') {
            advance_ = false;
            ++i;
            continue;
        }
        if (c == '/') {
            Item it;
            it.kind = Item::Slash;
            items_.push_back(it);
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            Item it;
            it.kind = Item::Lit;
            it.off = lits_.size();
            ++i;
            for (;;) {
                if (i >= s.size()) return RecStatus::bad_format;
                if (s[i] == c) {
                    if (i + 1 < s.size() && s[i + 1] == c) {
                        lits_ += c;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                lits_ += s[i++];
            }
            it.len = lits_.size() - it.off;
            items_.push_back(it);
            continue;
        }
        // Optional count (or signed scale factor) before the item letter.
        bool neg = false, have_num = false;
        int num = 0;
        if (c == '+' || c == '-') {
            neg = c == '-';
            ++i;
            if (!read_number(s, i, num)) return RecStatus::bad_format;
            have_num = true;
            if (i >= s.size() || s[i] != 'P') return RecStatus::bad_format;
        } else if (is_digit(c)) {
            if (!read_number(s, i, num)) return RecStatus::bad_format;
            have_num = true;
        }
        if (i >= s.size()) return RecStatus::bad_format;
        char k = s[i++];
        Item it;
        switch (k) {
        case 'P':
            if (!have_num) return RecStatus::bad_format;
            it.kind = Item::Scale;
            it.d = neg ? -num : num;
            break;
        case 'X':
            it.kind = Item::X;
            it.count = have_num ? num : 1;
            break;
        case '/':
            if (!have_num || num < 1) return RecStatus::bad_format;
            it.kind = Item::Slash;
            it.count = num;
            break;
        case 'I':
        case 'A':
        case 'F':
        case 'E': {
            if (have_num && num < 1) return RecStatus::bad_format;
            it.count = have_num ? num : 1;
            it.kind = k == 'I' ? Item::I : k == 'A' ? Item::A : k == 'F' ? Item::F : Item::E;
            if (k == 'A' && (i >= s.size() || !is_digit(s[i]))) {
                it.w = -1;
            } else {
                if (!read_number(s, i, it.w) || it.w < 1) return RecStatus::bad_format;
            }
            if (k == 'F' || k == 'E') {
                if (i >= s.size() || s[i] != '.') return RecStatus::bad_format;
                ++i;
                if (!read_number(s, i, it.d)) return RecStatus::bad_format;
            }
            has_data_ = true;
            break;
        }
        default:
            return RecStatus::bad_format;
        }
        items_.push_back(it);
    }
    if (!closed || i != s.size()) return RecStatus::bad_format;
    valid_ = true;
    return RecStatus::ok;
}

RecStatus fmtwrite(std::string &out, const FieldFormat &f, std::initializer_list<Field> values)
{
    if (!f.valid()) return RecStatus::bad_format;
    const auto &items = FormatAccess::items(f);
    const Field *v = values.begin();
    const Field *vend = values.end();
    int scale = 0;
    for (;;) {
        for (const auto &it : items) {
            switch (it.kind) {
            case FieldFormat::Item::Lit:
                out.append(FormatAccess::lit(f, it));
                break;
            case FieldFormat::Item::X:
                out.append(static_cast<std::size_t>(it.count), ' ');
                break;
            case FieldFormat::Item::Slash:
                out.append(static_cast<std::size_t>(it.count), '\n');
                break;
            case FieldFormat::Item::Scale:
                scale = it.d;
                break;
            default:
                for (int r = 0; r < it.count; ++r) {
                    if (v == vend) goto done;
                    const Field &x = *v++;
                    switch (it.kind) {
                    case FieldFormat::Item::I:
                        if (x.kind != Field::Int) return RecStatus::wrong_kind;
                        write_int(out, it.w, x.i);
                        break;
                    case FieldFormat::Item::F:
                        if (x.kind != Field::Real4 && x.kind != Field::Real8) return RecStatus::wrong_kind;
                        write_fixed(out, it.w, it.d, x.r, scale);
                        break;
                    case FieldFormat::Item::E:
                        if (x.kind != Field::Real4 && x.kind != Field::Real8) return RecStatus::wrong_kind;
                        if (!write_exp(out, it.w, it.d, x.r, scale)) return RecStatus::bad_format;
                        break;
                    default:
                        if (x.kind != Field::Text) return RecStatus::wrong_kind;
                        write_text(out, it.w, x.s);
                        break;
                    }
                }
            }
        }
        if (v == vend || !FormatAccess::has_data(f)) break;
        out += '\n';  // values left over: the format starts again on a new record
    }
done:
    if (FormatAccess::advance(f)) out += '\n';
    return RecStatus::ok;
}

namespace {
std::string &record_scratch()
{
    static std::string s;
    return s;
}

RecStatus put(std::FILE *out, const std::string &s)
{
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out) != s.size()) return RecStatus::io_error;
    if (std::ferror(out)) return RecStatus::io_error;
    return RecStatus::ok;
}
}  // namespace

RecStatus writerec(std::FILE *out, const FieldFormat &f, std::initializer_list<Field> values)
{
    std::string &s = record_scratch();
    s.clear();
    RecStatus st = fmtwrite(s, f, values);
    if (st != RecStatus::ok) return st;
    return put(out, s);
}

RecStatus writerec(std::FILE *out, std::string_view fmt, std::initializer_list<Field> values)
{
    FieldFormat f;
    if (f.parse(fmt) != RecStatus::ok) return RecStatus::bad_format;
    return writerec(out, f, values);
}

RecStatus readfixed(std::string_view record, std::size_t pos, std::size_t w, int &v)
{
    std::string pad;
    int x = 0;
    RecStatus st = detail::parse_int(field_text(record, pos, w, pad), true, x);
    if (st == RecStatus::ok) v = x;
    return st;
}

RecStatus readfixed(std::string_view record, std::size_t pos, std::size_t w, int d, float &v)
{
    std::string pad;
    detail::RealRules rules;
    rules.blanks_ignored = true;
    rules.implied_decimals = d;
    float x = 0.0f;
    RecStatus st = detail::parse_real(field_text(record, pos, w, pad), rules, true, nullptr, &x);
    if (st == RecStatus::ok) v = x;
    return st;
}

RecStatus fmtread(const FieldFormat &f, std::string_view record, std::initializer_list<Target> targets)
{
    if (!f.valid()) return RecStatus::bad_format;
    const Target *t = targets.begin();
    const Target *tend = targets.end();
    std::size_t pos = 0;
    int scale = 0;
    static std::string pad;
    for (const auto &it : FormatAccess::items(f)) {
        switch (it.kind) {
        case FieldFormat::Item::Lit:
        case FieldFormat::Item::Slash:
            // This reader splits one record and takes no literal text.
            if (t == tend) return RecStatus::ok;
            return RecStatus::bad_format;
        case FieldFormat::Item::X:
            pos += static_cast<std::size_t>(it.count);
            break;
        case FieldFormat::Item::Scale:
            scale = it.d;
            break;
        default:
            for (int r = 0; r < it.count; ++r) {
                if (t == tend) return RecStatus::ok;
                const Target &x = *t++;
                if (it.kind == FieldFormat::Item::A) {
                    if (x.kind != Target::Text) return RecStatus::wrong_kind;
                    std::size_t w;
                    if (it.w >= 0)
                        w = static_cast<std::size_t>(it.w);
                    else if (x.len > 0)
                        w = x.len;
                    else
                        w = pos < record.size() ? record.size() - pos : 0;
                    std::string_view s = field_text(record, pos, w, pad);
                    pos += w;
                    // A field wider than a fixed text gives it its rightmost characters.
                    if (x.len > 0 && s.size() > x.len) s = s.substr(s.size() - x.len);
                    store_text(x, s);
                    continue;
                }
                std::string_view s = field_text(record, pos, static_cast<std::size_t>(it.w), pad);
                pos += static_cast<std::size_t>(it.w);
                RecStatus st;
                if (it.kind == FieldFormat::Item::I) {
                    if (x.kind != Target::Int) return RecStatus::wrong_kind;
                    st = detail::parse_int(s, true, *static_cast<int *>(x.p));
                } else {
                    detail::RealRules rules;
                    rules.blanks_ignored = true;
                    rules.implied_decimals = it.d;
                    rules.scale = scale;
                    if (x.kind == Target::Real8)
                        st = detail::parse_real(s, rules, true, static_cast<double *>(x.p), nullptr);
                    else if (x.kind == Target::Real4)
                        st = detail::parse_real(s, rules, true, nullptr, static_cast<float *>(x.p));
                    else
                        return RecStatus::wrong_kind;
                }
                if (st != RecStatus::ok) return st;
            }
        }
    }
    return RecStatus::ok;
}

}  // namespace toolrec
