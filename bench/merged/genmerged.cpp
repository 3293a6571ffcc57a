// Generates a pairsieve / twincheck workload: a merged-source file of N sources in
// 7 bands, the same list in shuffled row order, one dump file per band with its
// seeds in shuffled order, and the list file that names them.
// usage: genmerged N OUT_DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Draws once which bands detect each source and derives both merged tables and the seven dumps
// from that one array, so their ids agree. A single generator with a fixed seed feeds every draw
// in turn; adding or moving a draw changes all random output after it. The plain table has to be
// written before order is shuffled, because the same vector serves both tables.
constexpr int kBands = 7;

// Row r shows source order[r], while ids stays in source order. IDNum is the row number, not the
// source: if source 500 lands in the first shuffled row, that row has IDNum 1 but srcids of 500.
void write_merged(const std::string &path, int n, const std::vector<int> &order, const std::vector<int> &ids)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fprintf(f, "\\ generated merged-source list\n\\int NBands = %d\n\\int Total_Merged_Number = %d\n", kBands, n);
    std::string name = "|  IDNum |", type = "|  int   |", unit = "|        |";
    for (int b = 1; b <= kBands; ++b) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "  srcid%d |   flux%d  | deltflux%d|", b, b, b);
        name += buf;
        type += "   int   |   real   |   real   |";
        unit += "         |   mJy    |   mJy    |";
    }
    std::fprintf(f, "%s\n%s\n%s\n", name.c_str(), type.c_str(), unit.c_str());
    for (int r = 0; r < n; ++r) {
        int s = order[r];
        std::fprintf(f, " %8d", r + 1);
        for (int b = 0; b < kBands; ++b) {
            // The cast makes the index arithmetic size_t, so it does not overflow int for large n.
            int id = ids[static_cast<size_t>(s) * kBands + b];
            std::fprintf(f, " %9d %10.4f %10.4f", id, id > 0 ? 1.5 + b : 0.0, id > 0 ? 0.1 : 0.0);
        }
        std::fputc('\n', f);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: genmerged N OUT_DIR\n");
        return 1;
    }
    const int n = std::atoi(argv[1]);
    const std::string dir = argv[2];
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> uni(0.0, 1.0);

    // srcid of source s in band b: s+1 when detected (about 60% of the bands), else 0.
    std::vector<int> ids(static_cast<size_t>(n) * kBands, 0);
    for (int s = 0; s < n; ++s) {
        bool any = false;
        for (int b = 0; b < kBands; ++b)
            if (uni(rng) < 0.6) {
                ids[static_cast<size_t>(s) * kBands + b] = s + 1;
                any = true;
            }
        // About 0.4^7, or 0.16 %, of the sources miss all bands; they get a band 1 detection so
        // that no row is entirely empty.
        if (!any) ids[static_cast<size_t>(s) * kBands] = s + 1;
    }
    std::vector<int> order(n);
    for (int s = 0; s < n; ++s) order[s] = s;
    write_merged(dir + "/merged.tbl", n, order, ids);
    std::shuffle(order.begin(), order.end(), rng);
    write_merged(dir + "/shuffled.tbl", n, order, ids);

    std::FILE *list = std::fopen((dir + "/list.txt").c_str(), "w");
    // The list holds the band count, the merged file, the detection names and the dump names, each
    // group in band order. The dump names are added as the dumps are written.
    std::fprintf(list, "%d\n%s/merged.tbl\n", kBands, dir.c_str());
    for (int b = 1; b <= kBands; ++b) std::fprintf(list, "%s/detections%d.tbl\n", dir.c_str(), b);

    for (int b = 0; b < kBands; ++b) {
        std::string path = dir + "/dump" + std::to_string(b + 1) + ".txt";
        std::fprintf(list, "%s\n", path.c_str());
        std::FILE *f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "dump of band %d\nseed records\n-----\n", b + 1);
        std::vector<int> seeds;
        // Only sources detected in this band act as its seeds.
        for (int s = 0; s < n; ++s)
            if (ids[static_cast<size_t>(s) * kBands + b] > 0) seeds.push_back(s);
        std::shuffle(seeds.begin(), seeds.end(), rng);
        for (int s : seeds) {
            double x = 1000.0 * uni(rng), y = 1000.0 * uni(rng);
            for (int c = 0; c < kBands; ++c) {
                // A seed gets no records for its own band, nor for bands where it has no
                // detection.
                if (c == b) continue;
                int cand = ids[static_cast<size_t>(s) * kBands + c];
                if (cand == 0) continue;
                // One seed in fifty points first at a detection of another source.
                if (uni(rng) < 0.02) {
                    // The modulus keeps the index in range even if rounding brings the product up
                    // to n.
                    int o = static_cast<int>(uni(rng) * n) % n;
                    // If the picked source has no id in band c, no stray record is written. About
                    // 0.02 x 0.6 = 1.2 % of the candidates therefore get one.
                    if (ids[static_cast<size_t>(o) * kBands + c] > 0)
                        std::fprintf(f, "%8d%8d%8.2f%8.2f%11s%7d%8d%19s%8.1f\n", s + 1, 0, x, y, "", c + 1,
                                     ids[static_cast<size_t>(o) * kBands + c], "", 5.0 * uni(rng));
                }
                // The true match comes after any stray record, so the first record for a band is
                // not always the right one.
                std::fprintf(f, "%8d%8d%8.2f%8.2f%11s%7d%8d%19s%8.1f\n", s + 1, 0, x, y, "", c + 1, cand, "",
                             20.0 * uni(rng));
            }
        }
        std::fclose(f);
    }
    std::fclose(list);
    return 0;
}
