// Small merged-source files for the tools' tests, laid out as skyweave writes
// them; the state of a folder, to show that a refused run changed nothing; and
// files with one very long line, for runs under a memory limit.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testsupport.h"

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

// Every file of a folder (subfolders included) with a checksum of its bytes:
// equal before and after a run when the run neither changed nor made a file.
inline std::map<std::string, std::size_t> folder_sums(const std::string &dir)
{
    std::map<std::string, std::size_t> sums;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        sums[e.path().lexically_relative(dir).string()] = std::hash<std::string>{}(read_file(e.path().string()));
    }
    return sums;
}

// Limits for the runs over long lines: a line of kLongLine bytes does not fit in
// kSmallMemory megabytes, a line of 5000 characters and the tool itself do.
constexpr long kSmallMemory = 48;
constexpr std::size_t kLongLine = 64u << 20;
// A run in kSmallMemory megabytes, ended after `seconds`. Under the sanitizer,
// whose shadow memory makes an address-space limit meaningless, only the time
// is limited: the run still shows its answer, not its bound.
inline Limits small_memory(double seconds)
{
#if defined(__SANITIZE_ADDRESS__)
    return Limits{0, seconds};
#else
    return Limits{kSmallMemory, seconds};
#endif
}
// Status of a run that its time limit ended: it was still reading.
constexpr int kStillRunning = 128 + 14;

// One piece of a file written by write_runs: `text`, then `n` characters `c`.
struct Run {
    std::string text;
    std::size_t n = 0;
    char c = ' ';
};

// Writes the pieces one after another, without holding a long run in memory.
inline void write_runs(const std::string &path, const std::vector<Run> &pieces)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    for (const Run &p : pieces) {
        std::fwrite(p.text.data(), 1, p.text.size(), f);
        const std::string block(std::min<std::size_t>(p.n, 1 << 20), p.c);
        for (std::size_t k = 0; k < p.n; k += block.size())
            std::fwrite(block.data(), 1, std::min(block.size(), p.n - k), f);
    }
    std::fclose(f);
}

// Writes `head`, one line of `n` characters `c`, then `tail`, without holding
// the long line in memory.
inline void write_with_long_line(const std::string &path, const std::string &head, std::size_t n, char c,
                                 const std::string &tail)
{
    write_runs(path, {{head, n, c}, {"\n" + tail}});
}

}  // namespace tessel_test
