// Copies a point-source-like table of N lines the way the point-source tools do:
// readline, three readfield, two writefield, the line written back.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "toolrec.h"

using namespace toolrec;

// Writes its own input table, then times a full copy of it through the record routines. The
// columns are located once from the header line and reused for each row. Exit status 2 means bad
// usage or a failed setup, 3 a record that could not be read or written.
int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: toolrec_bench in out nlines\n");
        return 2;
    }
    long n = std::atol(argv[3]);
    {
        std::FILE *f = std::fopen(argv[1], "w");
        if (!f) return 2;
        std::fprintf(f, "|  Global_X  |  Global_Y  |  Delta_X |  Delta_Y | Delta_XY |\n");
        for (long i = 0; i < n; ++i)
            std::fprintf(f, "  %10.3f   %10.3f   %8.6f   %8.6f  %8.5f\r\n", i * 0.37, i * 0.11, 0.01 + i % 7 * 1e-3,
                         0.02, -0.001);
        std::fclose(f);
    }
    auto t0 = std::chrono::steady_clock::now();
    std::FILE *in = std::fopen(argv[1], "r");
    std::FILE *out = std::fopen(argv[2], "w");
    if (!in || !out) return 2;
    std::string line, fmt;
    if (readline(in, line) != LineStatus::ok) return 2;
    Span x = findcol(line, "Global_X"), y = findcol(line, "Global_Y"), dx = findcol(line, "Delta_X");
    // The field width follows the column found in the header: a span with right - left = 12 gives
    // (1x,F12.3).
    FieldFormat fx("(1x,F" + std::to_string(x.right - x.left) + ".3)");
    FieldFormat fy("(1x,F" + std::to_string(y.right - y.left) + ".3)");
    long lines = 0;
    // Any status other than ok ends the loop.
    while (readline(in, line) == LineStatus::ok) {
        double gx, gy, sx;
        if (readfield(line, x, gx) != RecStatus::ok || readfield(line, y, gy) != RecStatus::ok ||
            readfield(line, dx, sx) != RecStatus::ok)
            return 3;
        if (writefield(line, x, fx, gx + 1.5) != RecStatus::ok || writefield(line, y, fy, gy - 2.5) != RecStatus::ok)
            return 3;
        // Rebuilt for each row, after the rewrites, because it depends on the trimmed length of
        // the line.
        makefmta(fmt, static_cast<int>(trimlen(line)));
        if (writerec(out, fmt, {line}) != RecStatus::ok) return 3;
        ++lines;
    }
    std::fclose(in);
    std::fclose(out);
    // Taken after both files are closed, so flushing the output counts in the time.
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // An empty table divides by 1 instead of 0.
    std::printf("toolrec: %ld lines copied with 3 reads and 2 rewrites each in %.3f s (%.2f us/line)\n", lines, s,
                s * 1e6 / static_cast<double>(lines > 0 ? lines : 1));
    return 0;
}
