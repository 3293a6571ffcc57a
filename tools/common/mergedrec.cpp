#include "mergedrec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace mrec {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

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

std::string right(const std::string &s, int w)
{
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<size_t>(w), '*');
    return std::string(static_cast<size_t>(w) - s.size(), ' ') + s;
}

std::string fmt_int(long long v, int w)
{
    return right(std::to_string(v), w);
}

std::string fmt_fixed(double v, int w, int d)
{
    if (!std::isfinite(v)) return std::string(static_cast<size_t>(w), '*');
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", d, v);
    std::string s = buf;
    // The 0 before the point goes only when the field is one character too narrow.
    if (static_cast<int>(s.size()) == w + 1) {
        if (s.compare(0, 2, "0.") == 0) s.erase(0, 1);
        else if (s.compare(0, 3, "-0.") == 0) s.erase(1, 1);
    }
    return right(s, w);
}

std::string fmt_sci(double v, int w, int d, int scale)
{
    if (!std::isfinite(v)) return std::string(static_cast<size_t>(w), '*');
    char buf[128];
    std::string s;
    if (scale == 1 || v == 0) {
        std::snprintf(buf, sizeof buf, "%.*E", d, v);
        s = buf;
    } else {
        // 0.ddddE+xx: one more digit, the point moved left of it.
        std::snprintf(buf, sizeof buf, "%.*E", d > 0 ? d - 1 : 0, v);
        std::string m = buf;
        size_t epos = m.find('E');
        int ex = std::atoi(m.c_str() + epos + 1) + 1;
        std::string digs;
        for (size_t i = 0; i < epos; ++i)
            if (m[i] >= '0' && m[i] <= '9') digs.push_back(m[i]);
        char eb[16];
        std::snprintf(eb, sizeof eb, "E%c%02d", ex < 0 ? '-' : '+', std::abs(ex));
        s = std::string(v < 0 ? "-" : "") + "0." + digs + eb;
    }
    if (scale == 0 && v == 0) {
        std::snprintf(buf, sizeof buf, "0.%sE+00", std::string(static_cast<size_t>(d), '0').c_str());
        s = buf;
    }
    // An exponent of three digits is written without its letter.
    size_t epos = s.find('E');
    if (epos != std::string::npos && s.size() - epos - 2 == 3) s.erase(epos, 1);
    if (static_cast<int>(s.size()) == w + 1 && v == 0 && s[0] == '0') s.erase(0, 1);
    return right(s, w);
}

struct Tok {
    enum Kind { Lit, I, F, E, A, X, Slash, Scale, Dollar } kind;
    int w = 0, d = 0;
    std::string text;
    explicit Tok(Kind k) : kind(k) {}
};

bool parse_format(const std::string &fmt, std::vector<Tok> &toks)
{
    // Blanks outside quoted text mean nothing.
    std::string s;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '\'') {
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= fmt.size()) return false;
                if (fmt[j] == '\'') {
                    if (j + 1 < fmt.size() && fmt[j + 1] == '\'') {
                        ++j;
                        continue;
                    }
                    break;
                }
            }
            s += fmt.substr(i, j - i + 1);
            i = j;
        } else if (!blank(fmt[i])) {
            s.push_back(fmt[i]);
        }
    }
    if (s.size() < 2 || s.front() != '(' || s.back() != ')') return false;
    size_t i = 1, end = s.size() - 1;
    auto number = [&](int &v) {
        if (i >= end || s[i] < '0' || s[i] > '9') return false;
        v = 0;
        while (i < end && s[i] >= '0' && s[i] <= '9') {
            v = v * 10 + (s[i] - '0');
            if (v > 100000) return false;
            ++i;
        }
        return true;
    };
    while (i < end) {
        char c = s[i];
        if (c == ',') {
            ++i;
            continue;
        }
        if (c == '/') {
            toks.push_back(Tok(Tok::Slash));
            ++i;
            continue;
        }
        if (c == '$') {
            toks.push_back(Tok(Tok::Dollar));
            ++i;
            continue;
        }
        if (c == '\'') {
            std::string t;
            ++i;
            for (; i < end; ++i) {
                if (s[i] == '\'') {
                    if (i + 1 < end && s[i + 1] == '\'') {
                        t.push_back('\'');
                        ++i;
                        continue;
                    }
                    break;
                }
                t.push_back(s[i]);
            }
            ++i;
            Tok tk(Tok::Lit);
            tk.text = t;
            toks.push_back(tk);
            continue;
        }
        int count = 1;
        bool has_count = number(count);
        char l = i < end ? static_cast<char>(std::toupper(static_cast<unsigned char>(s[i]))) : 0;
        if (l == 'P') {
            if (!has_count) return false;
            Tok tk(Tok::Scale);
            tk.w = count;
            toks.push_back(tk);
            ++i;
            continue;  // the descriptor it scales follows without a comma
        }
        ++i;
        Tok tk(Tok::Lit);
        if (l == 'X') {
            tk.kind = Tok::X;
            tk.w = count;
            toks.push_back(tk);
            continue;
        }
        if (l == 'A') {
            tk.kind = Tok::A;
            tk.w = -1;
            int w;
            if (number(w)) tk.w = w;
        } else if (l == 'I' || l == 'F' || l == 'E') {
            tk.kind = l == 'I' ? Tok::I : l == 'F' ? Tok::F : Tok::E;
            if (!number(tk.w) || tk.w < 1) return false;
            if (l != 'I') {
                if (i >= end || s[i] != '.') return false;
                ++i;
                if (!number(tk.d)) return false;
            }
        } else {
            return false;
        }
        for (int r = 0; r < count; ++r) toks.push_back(tk);
    }
    return true;
}

}  // namespace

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

std::vector<std::string> format(const std::string &fmt, const std::vector<Item> &items)
{
    std::vector<Tok> toks;
    if (!parse_format(fmt, toks)) return {std::string(8, '*')};
    std::vector<std::string> recs;
    std::string cur;
    size_t next = 0;
    int scale = 0;
    for (const Tok &t : toks) {
        bool data = t.kind == Tok::I || t.kind == Tok::F || t.kind == Tok::E || t.kind == Tok::A;
        if (data && next >= items.size()) break;
        switch (t.kind) {
        case Tok::Lit: cur += t.text; break;
        case Tok::X: cur.append(static_cast<size_t>(t.w), ' '); break;
        case Tok::Slash:
            recs.push_back(cur);
            cur.clear();
            break;
        case Tok::Scale: scale = t.w; break;
        case Tok::Dollar: break;
        case Tok::I: {
            const Item &it = items[next++];
            cur += fmt_int(it.kind == Item::Real ? static_cast<long long>(it.r) : it.i, t.w);
            break;
        }
        case Tok::F:
        case Tok::E: {
            const Item &it = items[next++];
            double v = it.kind == Item::Real ? static_cast<double>(it.r) : static_cast<double>(it.i);
            cur += t.kind == Tok::F ? fmt_fixed(v, t.w, t.d) : fmt_sci(v, t.w, t.d, scale);
            break;
        }
        case Tok::A: {
            const Item &it = items[next++];
            std::string v = it.kind == Item::Text ? it.text : freeform({it}).substr(1);
            if (t.w < 0) cur += v;
            else if (static_cast<int>(v.size()) >= t.w) cur += v.substr(0, static_cast<size_t>(t.w));
            else cur += std::string(static_cast<size_t>(t.w) - v.size(), ' ') + v;
            break;
        }
        }
    }
    recs.push_back(cur);
    return recs;
}

void put(std::FILE *f, const std::string &record)
{
    std::fwrite(record.data(), 1, record.size(), f);
    std::fputc('\n', f);
}

ReadResult read_int(const std::string &text, int &value) { return read_int(text, 1, static_cast<int>(text.size()), value); }

ReadResult read_int(const std::string &line, int left, int right, int &value)
{
    const char *c = line.data();
    size_t i = static_cast<size_t>(std::max(left, 1)) - 1;
    size_t n = std::min(line.size(), static_cast<size_t>(std::max(right, 0)));
    while (i < n && blank(c[i])) ++i;
    if (i >= n || c[i] == ',' || c[i] == '/') return ReadNone;
    size_t j = i;
    while (j < n && !blank(c[j]) && c[j] != ',' && c[j] != '/') ++j;
    // r*v stands for r copies of v: the value is v.
    for (size_t k = i; k < j; ++k)
        if (c[k] == '*') {
            if (k == i) return ReadBad;
            for (size_t q = i; q < k; ++q)
                if (c[q] < '0' || c[q] > '9') return ReadBad;
            i = k + 1;
            if (i == j) return ReadNone;
            break;
        }
    bool neg = false;
    if (c[i] == '+' || c[i] == '-') neg = c[i++] == '-';
    if (i >= j) return ReadBad;
    long long v = 0;
    for (; i < j; ++i) {
        if (c[i] < '0' || c[i] > '9') return ReadBad;
        v = v * 10 + (c[i] - '0');
        if (v > 2147483648LL) return ReadBad;
    }
    if (neg) v = -v;
    if (v < INT_MIN || v > INT_MAX) return ReadBad;
    value = static_cast<int>(v);
    return ReadOk;
}

namespace {

// The field's characters without blanks (positions past the line's end are blanks),
// into a small buffer; false when the field holds more than it can.
bool field(const std::string &line, int pos, int w, char *out, size_t cap, size_t &n)
{
    n = 0;
    int last = std::min(pos + w - 1, static_cast<int>(line.size()));
    for (int p = std::max(pos, 1); p <= last; ++p) {
        char c = line[static_cast<size_t>(p) - 1];
        if (blank(c)) continue;
        if (n + 1 >= cap) return false;
        out[n++] = c;
    }
    out[n] = '\0';
    return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The general reading of a real field's text (no blanks) through strtof.
bool real_text(const char *s, size_t n, int d, float &value)
{
    size_t i = 0;
    std::string sign;
    if (s[i] == '+' || s[i] == '-') sign = s[i++] == '-' ? "-" : "";
    std::string ip, fp;
    bool point = false;
    while (i < n && digit(s[i])) ip.push_back(s[i++]);
    if (i < n && s[i] == '.') {
        point = true;
        ++i;
        while (i < n && digit(s[i])) fp.push_back(s[i++]);
    }
    if (ip.empty() && fp.empty()) return false;
    long ex = 0;
    if (i < n) {
        char c = s[i];
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') ++i;
        else if (c != '+' && c != '-') return false;
        bool neg = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
        if (i >= n) return false;
        std::string es;
        while (i < n && digit(s[i])) es.push_back(s[i++]);
        if (es.empty() || i != n || es.size() > 6) return false;
        ex = std::atol(es.c_str());
        if (neg) ex = -ex;
    }
    if (!point) ex -= d;
    std::string num = sign + (ip.empty() ? "0" : ip) + "." + fp + "e" + std::to_string(ex);
    value = std::strtof(num.c_str(), nullptr);
    return true;
}

}  // namespace

bool fixed_int(const std::string &line, int pos, int w, int &value)
{
    // Straight from the line: blanks skipped, sign, digits.
    const int last = std::min(pos + w - 1, static_cast<int>(line.size()));
    const char *c = line.data();
    int p = std::max(pos, 1);
    while (p <= last && blank(c[p - 1])) ++p;
    if (p > last) {
        value = 0;
        return true;
    }
    bool neg = false;
    if (c[p - 1] == '+' || c[p - 1] == '-') {
        neg = c[p - 1] == '-';
        ++p;
    }
    long long v = 0;
    bool any = false;
    for (; p <= last; ++p) {
        char ch = c[p - 1];
        if (blank(ch)) continue;
        if (!digit(ch)) return false;
        any = true;
        v = v * 10 + (ch - '0');
        if (v > 2147483648LL) return false;
    }
    if (!any) return false;
    if (neg) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    value = static_cast<int>(v);
    return true;
}

bool fixed_real(const std::string &line, int pos, int w, int d, float &value)
{
    char buf[64];
    size_t n;
    if (!field(line, pos, w, buf, sizeof buf, n)) return false;
    if (n == 0) {
        value = 0;
        return true;
    }
    size_t i = 0;
    bool neg = false;
    if (buf[i] == '+' || buf[i] == '-') neg = buf[i++] == '-';
    long long mant = 0;
    int ndig = 0, frac = 0;
    bool point = false, any = false;
    for (; i < n; ++i) {
        char c = buf[i];
        if (digit(c)) {
            any = true;
            if (mant < 100000000000000LL) {
                mant = mant * 10 + (c - '0');
                if (mant) ++ndig;
                if (point) ++frac;
            } else {
                return real_text(buf, n, d, value);  // too many digits for the quick path
            }
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    long ex = 0;
    if (i < n) {
        char c = buf[i];
        if (c == 'e' || c == 'E' || c == 'd' || c == 'D') ++i;
        else if (c != '+' && c != '-') return false;
        bool eneg = false;
        if (i < n && (buf[i] == '+' || buf[i] == '-')) eneg = buf[i++] == '-';
        if (i >= n) return false;
        int ed = 0;
        for (; i < n; ++i) {
            if (!digit(buf[i]) || ++ed > 6) return false;
            ex = ex * 10 + (buf[i] - '0');
        }
        if (eneg) ex = -ex;
    }
    if (!point) ex -= d;
    long k = ex - frac;
    // m * 10^k is exact in a double for these sizes; otherwise let strtof round it.
    static const double p10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    double v;
    if (k >= -22 && k <= 22 && ndig <= 15) {
        v = k < 0 ? static_cast<double>(mant) / p10[-k] : static_cast<double>(mant) * p10[k];
        value = static_cast<float>(neg ? -v : v);
    } else {
        char num[96];
        std::snprintf(num, sizeof num, "%s%llde%ld", neg ? "-" : "", mant, k);
        value = std::strtof(num, nullptr);
    }
    return true;
}

std::string padded(const std::string &text, size_t n)
{
    std::string s = text.substr(0, std::min(text.size(), n));
    s.resize(n, ' ');
    return s;
}

bool findcol(const std::string &line, const std::string &name, ColSpan &span, std::vector<std::string> &records)
{
    std::string key = name.substr(0, name.find_last_not_of(' ') + 1);
    size_t lt = line.find_last_not_of(' ');
    const int L = lt == std::string::npos ? 0 : static_cast<int>(lt) + 1;
    std::string shown = line.substr(0, static_cast<size_t>(L));
    size_t k = key.empty() ? std::string::npos : line.find(key);
    if (k == std::string::npos) {
        records = {freeform({Item("ERROR: can't find "), Item(name), Item(" in header line:")}), freeform({Item(shown)})};
        return false;
    }
    int left = static_cast<int>(k) + 1;
    do {
        --left;
        if (left < 1) {
            records = {freeform({Item("ERROR: can't find pipe symbol preceding "), Item(name), Item(" in header line:")}),
                       freeform({Item(shown)})};
            return false;
        }
    } while (line[left - 1] != '|');
    int rbar = 0;
    for (int p = static_cast<int>(k + key.size()) + 1; p <= L; ++p)
        if (line[p - 1] == '|') {
            rbar = p;
            break;
        }
    if (rbar == 0) {
        records = {freeform({Item("ERROR: can't find pipe symbol after "), Item(name), Item(" in header line:")}),
                   freeform({Item(shown)})};
        return false;
    }
    span.left = left;
    span.right = rbar - 1;
    return true;
}

std::string makefmt(int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "('\\ ',A%4d)", n);
    return buf;
}

merged::Outcome filename_arg(const char *arg, std::string &name)
{
    name = arg ? arg : "";
    size_t n = name.find_last_not_of(' ');
    name.resize(n == std::string::npos ? 0 : n + 1);
    if (name.size() > kNameMax)
        return merged::Outcome::bad({freeform({Item("ERROR: file name longer than 150 characters: "), Item(name)})});
    return merged::Outcome::good();
}

std::string option_arg(const char *arg, size_t len) { return padded(arg ? arg : "", len); }

bool file_exists(const std::string &name)
{
    struct stat st;
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

std::string date_text()
{
    std::time_t now = std::time(nullptr);
    std::tm tmv;
    localtime_r(&now, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tmv);
    return buf;
}

}  // namespace

std::string start_line(const char *tool, const char *vsn)
{
    return freeform({Item(tool), Item(" vsn "), Item(vsn), Item(" execution begun "), Item(date_text())});
}

std::string end_line(const char *tool, const char *vsn)
{
    return freeform({Item(tool), Item(" vsn "), Item(vsn), Item(" execution ended "), Item(date_text())});
}

}  // namespace mrec
