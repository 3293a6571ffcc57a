// Reader of the namelist group hfin.
#include <cctype>
#include <optional>

#include "holeflux.h"
#include "toolrec.h"

namespace holeflux {

namespace {

// Reads one namelist group out of a text and stores its items in an hfin record. readhfin finds
// the group with findgroup, then takes item after item: a name, an optional index, and the values
// that readvalues collects after "=". assign picks the target by name, and setarray or setscalar
// converts and stores. These steps share one Scanner position, so each leaves it at the first
// character it has not consumed. Items are stored as they are met, so a call that ends in error or
// eof may already have changed the record.
bool is_sep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool ends_group(char c) { return c == '/' || c == '&' || c == '$'; }

std::string lower(std::string s)
{
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Scanner {
    // Held by reference, so the text must outlive the scanner.
    const std::string &t;
    std::size_t p = 0;

    bool at_end() const { return p >= t.size(); }
    // Blanks, line ends and "!" comments.
    void skip()
    {
        while (p < t.size()) {
            if (is_sep(t[p])) {
                ++p;
            } else if (t[p] == '!') {
                while (p < t.size() && t[p] != '\n') ++p;
            } else {
                break;
            }
        }
    }
};

// One value as written: a quoted text, or a bare token; nullopt for an empty value.
struct Value {
    // Keeps '3' apart from 3: realvalue and flagvalue refuse a quoted text, while calfnam requires
    // one.
    bool quoted = false;
    std::string text;
};

// Finds "&hfin" or "$hfin" (any case) followed by a blank, tab, comma or line end.
bool findgroup(Scanner &s)
{
    const std::string &t = s.t;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k] != '&' && t[k] != '$') continue;
        // The length test comes first, so that four characters exist after the marker. "&HFINX"
        // passes this line but fails the next test, as an X follows the name.
        if (k + 5 > t.size() || lower(t.substr(k + 1, 4)) != "hfin") continue;
        std::size_t e = k + 5;
        if (e == t.size() || t[e] == ' ' || t[e] == '\t' || t[e] == ',' || t[e] == '\n' || t[e] == '\r') {
            s.p = e;
            return true;
        }
    }
    return false;
}

// A bare token that is followed by "=" or "(" begins the next item.
bool starts_item(const Scanner &s)
{
    std::size_t q = s.p;
    const std::string &t = s.t;
    // A value such as T also begins with a letter, so what follows the name decides: at "T calibr8
    // = F" this is false, at "calibr8 = F" true. The scanner itself is not moved.
    if (q >= t.size() || !std::isalpha(static_cast<unsigned char>(t[q]))) return false;
    while (q < t.size() && is_name_char(t[q])) ++q;
    while (q < t.size() && (t[q] == ' ' || t[q] == '\t')) ++q;
    return q < t.size() && (t[q] == '=' || t[q] == '(');
}

enum class Got { ok, error, eof };

// Values after "=" up to the next item or the end of the group.
Got readvalues(Scanner &s, std::vector<std::optional<Value>> &vals, bool &group_end)
{
    const std::string &t = s.t;
    bool last_value = false;
    for (;;) {
        s.skip();
        if (s.at_end()) return Got::eof;
        char c = t[s.p];
        if (c == ',') {
            // A comma right after a value just closes it; another comma stands for an empty value.
            // "1,,2" gives 1, empty, 2, while the comma in "1, /" adds nothing.
            if (!last_value) vals.emplace_back();
            last_value = false;
            ++s.p;
            continue;
        }
        if (ends_group(c)) {
            // The end character is left unread; the flag tells readhfin that the group is over
            // once these values are stored.
            group_end = true;
            return Got::ok;
        }
        if (starts_item(s)) return Got::ok;
        // A repeat count r* before the value.
        long repeat = 1;
        std::size_t q = s.p;
        long r = 0;
        while (q < t.size() && std::isdigit(static_cast<unsigned char>(t[q]))) {
            // Growth stops once r reaches 1000, so a long run of digits cannot overflow; r never
            // exceeds 9999.
            if (r < 1000) r = r * 10 + (t[q] - '0');
            ++q;
        }
        // Without the "*" the position has not moved, and the digits are read again below as part
        // of a bare token.
        if (q > s.p && q < t.size() && t[q] == '*') {
            if (r < 1 || r > kMaxBands) return Got::error;
            repeat = r;
            s.p = q + 1;
        }
        std::optional<Value> v;
        if (s.p < t.size() && (t[s.p] == '\'' || t[s.p] == '"')) {
            char quote = t[s.p++];
            Value val;
            val.quoted = true;
            for (;;) {
                if (s.p >= t.size()) return Got::eof;
                if (t[s.p] == quote) {
                    // A doubled quote stands for one quote character: 'it''s' gives it's.
                    if (s.p + 1 < t.size() && t[s.p + 1] == quote) {
                        val.text += quote;
                        s.p += 2;
                        continue;
                    }
                    ++s.p;
                    break;
                }
                if (t[s.p] == '\n' || t[s.p] == '\r') return Got::error;
                val.text += t[s.p++];
            }
            v = val;
        } else {
            std::size_t start = s.p;
            while (s.p < t.size() && !is_sep(t[s.p]) && t[s.p] != ',' && t[s.p] != '!' && !ends_group(t[s.p]))
                ++s.p;
            // The token can be empty only after a repeat count: "2*," leaves v unset and adds two
            // empty values. Otherwise at least one character is consumed, so the loop always
            // advances.
            if (s.p > start) v = Value{false, t.substr(start, s.p - start)};
        }
        for (long k = 0; k < repeat; ++k) vals.push_back(v);
        last_value = true;
    }
}

bool realvalue(const Value &v, float &out)
{
    if (v.quoted) return false;
    // Converted in a copy that begins with the current value, so out stays untouched when ffread
    // fails.
    float f = out;
    if (toolrec::ffread(v.text, {f}) != toolrec::RecStatus::ok) return false;
    out = f;
    return true;
}

bool flagvalue(const Value &v, bool &out)
{
    if (v.quoted || v.text.empty()) return false;
    // A leading period is passed over, so ".TRUE." and "t" both give true. The characters after
    // the deciding letter are not checked.
    std::size_t k = v.text[0] == '.' ? 1 : 0;
    if (k >= v.text.size()) return false;
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(v.text[k])));
    if (c == 'T')
        out = true;
    else if (c == 'F')
        out = false;
    else
        return false;
    return true;
}

// Stores values from element `start` (1-based) of a 7-element array.
bool setarray(float *arr, int start, const std::vector<std::optional<Value>> &vals)
{
    if (start < 1 || start - 1 + static_cast<int>(vals.size()) > kMaxBands) return false;
    // An empty value leaves its element as it was but still takes up a place. Values ahead of a
    // bad one are already stored when this fails.
    for (std::size_t k = 0; k < vals.size(); ++k)
        if (vals[k] && !realvalue(*vals[k], arr[start + static_cast<int>(k)])) return false;
    return true;
}

template <class T, class F>
bool setscalar(T &var, bool indexed, const std::vector<std::optional<Value>> &vals, F convert)
{
    if (indexed || vals.size() > 1) return false;
    // An item with no value, or an empty one, keeps the variable's current setting.
    if (vals.empty() || !vals[0]) return true;
    return convert(*vals[0], var);
}

bool assign(hfin &nl, const std::string &name, bool indexed, int index,
            const std::vector<std::optional<Value>> &vals)
{
    int start = indexed ? index : 1;
    if (name == "aprad") return setarray(nl.aprad, start, vals);
    if (name == "annbuff") return setarray(nl.annbuff, start, vals);
    if (name == "annwidth") return setarray(nl.annwidth, start, vals);
    if (name == "annradin") return setarray(nl.annradin, start, vals);
    if (name == "annradout") return setarray(nl.annradout, start, vals);
    if (name == "fscale") return setarray(nl.fscale, start, vals);
    if (name == "fluxnull") return setscalar(nl.fluxnull, indexed, vals, realvalue);
    if (name == "sigmanull") return setscalar(nl.sigmanull, indexed, vals, realvalue);
    if (name == "median") return setscalar(nl.median, indexed, vals, flagvalue);
    if (name == "calibr8") return setscalar(nl.calibr8, indexed, vals, flagvalue);
    if (name == "byteswap") return setscalar(nl.byteswap, indexed, vals, flagvalue);
    if (name == "calfnam")
        return setscalar(nl.calfnam, indexed, vals, [](const Value &v, std::string &out) {
            if (!v.quoted) return false;
            out = v.text;
            return true;
        });
    return false;
}

}  // namespace

NmlStatus readhfin(const std::string &text, hfin &nl)
{
    Scanner s{text};
    // A text without the group gives eof, the same status as one that stops before the group ends.
    if (!findgroup(s)) return NmlStatus::eof;
    for (;;) {
        s.skip();
        if (s.at_end()) return NmlStatus::eof;
        char c = text[s.p];
        if (ends_group(c)) return NmlStatus::ok;
        if (c == ',') {
            ++s.p;
            continue;
        }
        if (!std::isalpha(static_cast<unsigned char>(c))) return NmlStatus::error;
        std::size_t start = s.p;
        while (s.p < text.size() && is_name_char(text[s.p])) ++s.p;
        std::string name = lower(text.substr(start, s.p - start));
        s.skip();
        bool indexed = false;
        int index = 0;
        if (!s.at_end() && text[s.p] == '(') {
            ++s.p;
            s.skip();
            std::size_t d = s.p;
            long k = 0;
            while (s.p < text.size() && std::isdigit(static_cast<unsigned char>(text[s.p]))) {
                if (k < 1000) k = k * 10 + (text[s.p] - '0');
                ++s.p;
            }
            if (s.p == d) return NmlStatus::error;
            s.skip();
            if (s.at_end()) return NmlStatus::eof;
            if (text[s.p] != ')') return NmlStatus::error;
            ++s.p;
            s.skip();
            indexed = true;
            index = static_cast<int>(k);
        }
        if (s.at_end()) return NmlStatus::eof;
        if (text[s.p] != '=') return NmlStatus::error;
        ++s.p;
        std::vector<std::optional<Value>> vals;
        bool group_end = false;
        Got g = readvalues(s, vals, group_end);
        if (g == Got::eof) return NmlStatus::eof;
        if (g == Got::error) return NmlStatus::error;
        // Stored before group_end is looked at, as the last item's values come back together with
        // the end of the group.
        if (!assign(nl, name, indexed, index, vals)) return NmlStatus::error;
        if (group_end) return NmlStatus::ok;
    }
}

}  // namespace holeflux
