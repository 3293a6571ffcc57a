// Text to number for both readers: digits are gathered once and handed to
// std::from_chars, so every value is rounded once, to its own precision.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "toolrec_internal.h"

namespace toolrec::detail {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Enough significant digits to round any double correctly; later digits only
// matter as "something non-zero follows", kept as one sticky digit.
constexpr int kMaxDigits = 790;

}  // namespace

RecStatus parse_int(std::string_view text, bool fixed, int &v)
{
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
