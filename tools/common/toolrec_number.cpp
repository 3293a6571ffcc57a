// Text to number for both readers: digits are gathered once and handed to
// std::from_chars, so every value is rounded once, to its own precision.
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "toolrec_internal.h"

namespace toolrec::detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Enough significant digits to round any double correctly; later digits only
// matter as "something non-zero follows", kept as one sticky digit.
constexpr int kMaxDigits = 790;

// The short values of the tables (a few digits, a few decimals) are exact in
// binary as integers, and so are small powers of ten: one multiplication or
// division of the two is then rounded once, as from_chars would round the
// text. Needs arithmetic done at the precision of its type.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
constexpr bool kExactArithmetic = true;
#else
constexpr bool kExactArithmetic = false;
#endif
constexpr double kPow10d[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                              1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The value of digits[0..ndig) * 10^exp10 when it can be had exactly rounded
// without from_chars; false otherwise.
bool fast_double(const char *digits, int ndig, long exp10, bool neg, double &v)
{
    if (!kExactArithmetic || ndig > 15 || exp10 < -22 || exp10 > 22) return false;
    std::uint64_t m = 0;
    for (int i = 0; i < ndig; ++i) m = m * 10 + static_cast<unsigned>(digits[i] - '0');
    double x = static_cast<double>(m);  // below 10^15 < 2^53: exact
    x = exp10 >= 0 ? x * kPow10d[exp10] : x / kPow10d[-exp10];
    v = neg ? -x : x;
    return true;
}

bool fast_float(const char *digits, int ndig, long exp10, bool neg, float &v)
{
    if (!kExactArithmetic || ndig > 8 || exp10 < -10 || exp10 > 10) return false;
    std::uint32_t m = 0;
    for (int i = 0; i < ndig; ++i) m = m * 10 + static_cast<unsigned>(digits[i] - '0');
    if (m > (1u << 24)) return false;
    float x = static_cast<float>(m);  // at most 2^24: exact
    x = exp10 >= 0 ? x * kPow10f[exp10] : x / kPow10f[-exp10];
    v = neg ? -x : x;
    return true;
}

// A fixed-width integer field of blanks, an optional sign first and at most 9
// digits; false leaves every other field (all blank, tabs, stray characters)
// to the full reader.
bool quick_fixed_int(std::string_view text, int &v)
{
    const char *p = text.data();
    std::size_t i = 0, n = text.size();
    while (i < n && p[i] == ' ') ++i;
    bool neg = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
    int acc = 0, ndig = 0;
    for (; i < n; ++i) {
        char c = p[i];
        if (is_digit(c)) {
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

// A fixed-width real field of blanks, an optional sign first, at most 15 digits
// and one optional point, without exponent; false leaves every other field to
// the full reader.
bool quick_fixed_real(std::string_view text, const RealRules &rules, double *d, float *f)
{
    const char *p = text.data();
    std::size_t i = 0, n = text.size();
    while (i < n && p[i] == ' ') ++i;
    bool neg = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
    char digits[16];
    int ndig = 0;
    long exp10 = 0;
    bool point = false, any = false;
    for (; i < n; ++i) {
        char c = p[i];
        if (is_digit(c)) {
            any = true;
            if (ndig == 0 && c == '0') {
                if (point) --exp10;
                continue;
            }
            if (ndig == 15) return false;
            digits[ndig++] = c;
            if (point) --exp10;
        } else if (c == '.' && !point) {
            point = true;
        } else if (c != ' ') {
            return false;
        }
    }
    if (!any) return false;
    if (!point) exp10 -= rules.implied_decimals;
    exp10 -= rules.scale;
    double dv = 0.0;
    float fv = 0.0f;
    if (ndig == 0) {
        dv = neg ? -0.0 : 0.0;
        fv = neg ? -0.0f : 0.0f;
    } else if ((d && !fast_double(digits, ndig, exp10, neg, dv)) || (f && !fast_float(digits, ndig, exp10, neg, fv))) {
        return false;
    }
    if (d) *d = dv;
    if (f) *f = fv;
    return true;
}

}  // namespace

RecStatus parse_int(std::string_view text, bool fixed, int &v)
{
    if (fixed && quick_fixed_int(text, v)) return RecStatus::ok;
    std::size_t i = 0, n = text.size();
    auto skip = [&] {
        while (i < n && is_blank(text[i])) ++i;
    };
    skip();
    bool neg = false, sign = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        sign = true;
        ++i;
        if (fixed) skip();
    }
    long long acc = 0;
    int ndig = 0;
    while (i < n) {
        char c = text[i];
        if (is_digit(c)) {
            acc = acc * 10 + (c - '0');
            if (acc > static_cast<long long>(INT_MAX) + 1) return RecStatus::bad_value;
            ++ndig;
            ++i;
        } else if (fixed && is_blank(c)) {
            ++i;
        } else {
            return RecStatus::bad_value;
        }
    }
    if (ndig == 0) {
        if (!fixed || sign) return RecStatus::bad_value;
        v = 0;
        return RecStatus::ok;
    }
    if (neg) acc = -acc;
    if (acc > INT_MAX || acc < INT_MIN) return RecStatus::bad_value;
    v = static_cast<int>(acc);
    return RecStatus::ok;
}

RecStatus parse_real(std::string_view text, const RealRules &rules, bool fixed, double *d, float *f)
{
    if (fixed && rules.blanks_ignored && quick_fixed_real(text, rules, d, f)) return RecStatus::ok;
    std::size_t i = 0, n = text.size();
    auto skip = [&] {
        if (rules.blanks_ignored)
            while (i < n && is_blank(text[i])) ++i;
    };
    while (i < n && is_blank(text[i])) ++i;
    if (i == n) {
        if (!fixed) return RecStatus::bad_value;
        if (d) *d = 0.0;
        if (f) *f = 0.0f;
        return RecStatus::ok;
    }
    bool neg = false;
    if (text[i] == '+' || text[i] == '-') {
        neg = text[i] == '-';
        ++i;
    }
    // value = digits * 10^exp10
    char digits[kMaxDigits + 2];
    int ndig = 0;
    long exp10 = 0;
    bool any_digit = false, point = false, sticky = false;
    for (;;) {
        skip();
        if (i >= n) break;
        char c = text[i];
        if (is_digit(c)) {
            any_digit = true;
            if (ndig == 0 && c == '0') {
                if (point) --exp10;  // a leading zero only places the point
            } else if (ndig < kMaxDigits) {
                digits[ndig++] = c;
                if (point) --exp10;
            } else {
                if (c != '0') sticky = true;
                if (!point) ++exp10;
            }
            ++i;
            continue;
        }
        if (c == '.' && !point) {
            point = true;
            ++i;
            continue;
        }
        break;
    }
    if (sticky) {
        digits[ndig++] = '1';
        --exp10;
    }
    if (!any_digit) return RecStatus::bad_value;
    bool has_exp = false;
    long e = 0;
    if (i < n) {
        char c = text[i];
        bool letter = c == 'e' || c == 'E' || c == 'd' || c == 'D';
        if (letter || c == '+' || c == '-') {
            has_exp = true;
            if (letter) {
                ++i;
                skip();
            }
            bool eneg = false;
            if (i < n && (text[i] == '+' || text[i] == '-')) {
                eneg = text[i] == '-';
                ++i;
            }
            int edig = 0;
            for (;;) {
                skip();
                if (i >= n || !is_digit(text[i])) break;
                if (e < 1000000) e = e * 10 + (text[i] - '0');
                ++edig;
                ++i;
            }
            if (edig == 0) return RecStatus::bad_value;
            if (eneg) e = -e;
        }
    }
    skip();
    if (i != n) return RecStatus::bad_value;
    if (!point) exp10 -= rules.implied_decimals;
    if (has_exp)
        exp10 += e;
    else
        exp10 -= rules.scale;
    if (ndig == 0) {
        if (d) *d = neg ? -0.0 : 0.0;
        if (f) *f = neg ? -0.0f : 0.0f;
        return RecStatus::ok;
    }
    if (exp10 > 1000000) exp10 = 1000000;
    if (exp10 < -1000000) exp10 = -1000000;
    if (!sticky) {
        double dv = 0.0;
        float fv = 0.0f;
        bool dok = !d || fast_double(digits, ndig, exp10, neg, dv);
        bool fok = !f || fast_float(digits, ndig, exp10, neg, fv);
        if (dok && fok) {
            if (d) *d = dv;
            if (f) *f = fv;
            return RecStatus::ok;
        }
    }
    char buf[kMaxDigits + 32];
    std::size_t len = 0;
    if (neg) buf[len++] = '-';
    std::memcpy(buf + len, digits, static_cast<std::size_t>(ndig));
    len += static_cast<std::size_t>(ndig);
    buf[len++] = 'e';
    auto r = std::to_chars(buf + len, buf + sizeof buf, exp10);
    const char *end = r.ptr;
    // Value is about 10^(magnitude-1): below 0 an out-of-range result is an underflow.
    long magnitude = exp10 + ndig;
    if (d) {
        double v = 0.0;
        auto res = std::from_chars(buf, end, v);
        if (res.ec == std::errc::result_out_of_range) {
            if (magnitude > 0) return RecStatus::bad_value;
            v = neg ? -0.0 : 0.0;
        } else if (res.ec != std::errc() || !std::isfinite(v)) {
            return RecStatus::bad_value;
        }
        *d = v;
    }
    if (f) {
        float v = 0.0f;
        auto res = std::from_chars(buf, end, v);
        if (res.ec == std::errc::result_out_of_range) {
            if (magnitude > 0) return RecStatus::bad_value;
            v = neg ? -0.0f : 0.0f;
        } else if (res.ec != std::errc() || !std::isfinite(v)) {
            return RecStatus::bad_value;
        }
        *f = v;
    }
    return RecStatus::ok;
}

}  // namespace toolrec::detail
