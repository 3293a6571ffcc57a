// Header texts for tests: 80-column cards laid end to end, as wcsinit reads them.
#pragma once

#include <string>
#include <vector>

namespace header_test {

// `text` blank-filled to 80 columns.
inline std::string raw(const std::string &text)
{
    std::string c = text;
    c.resize(80, ' ');
    return c;
}

// A fixed-format card: name in columns 1-8, "= " and the value right-justified in
// columns 11-30 (a quoted text starts at column 11), then " / comment".
inline std::string card(const std::string &key, const std::string &value, const std::string &comment = "")
{
    std::string k = key;
    k.resize(8, ' ');
    std::string v = value;
    if (v.empty() || v[0] != '\'') v = std::string(v.size() < 20 ? 20 - v.size() : 0, ' ') + v;
    std::string c = k + "= " + v;
    if (!comment.empty()) c += " / " + comment;
    return raw(c);
}

inline std::string header(const std::vector<std::string> &cards, bool with_end = true)
{
    std::string h;
    for (const auto &c : cards) h += c;
    if (with_end) h += raw("END");
    return h;
}

// A writable copy sized exactly, so a write past the terminator is caught by ASan.
inline std::vector<char> writable(const std::string &h)
{
    return std::vector<char>(h.c_str(), h.c_str() + h.size() + 1);
}

}  // namespace header_test
