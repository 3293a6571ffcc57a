// Small merged-source files for the tools' tests, laid out as skyweave writes them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tessel_test {

// One data line: IDNum in 9 characters, each srcid in 10 (under "|  srcidN |").
inline std::string merged_row(int idnum, const std::vector<int> &ids)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%9d", idnum);
    std::string s = buf;
    for (int id : ids) {
        std::snprintf(buf, sizeof buf, "%10d", id);
        s += buf;
    }
    return s + "\n";
}

// A merged-source file of the given bands and rows (IDNum 1, 2, ...); `count` is written as
// Total_Merged_Number (the row count when negative); `extra_bar_lines` follow the type line.
inline std::string merged_file(const std::vector<int> &bands, const std::vector<std::vector<int>> &rows,
                               int count = -1, const std::string &extra_bar_lines = "")
{
    std::string s = "\\ merged list\n\\int NBands = " + std::to_string(bands.size()) + "\n";
    s += "\\int Total_Merged_Number = " + std::to_string(count < 0 ? rows.size() : static_cast<size_t>(count)) + "\n";
    s += "|  IDNum |";
    for (int b : bands) s += "  srcid" + std::to_string(b) + " |";
    s += "\n|  int   |";
    for (size_t i = 0; i < bands.size(); ++i) s += "   int   |";
    s += "\n" + extra_bar_lines;
    for (size_t r = 0; r < rows.size(); ++r) s += merged_row(static_cast<int>(r) + 1, rows[r]);
    return s;
}

}  // namespace tessel_test
