// Dump files into the candidate store, and the search for vetoed connections.
#include <cmath>

#include "pairsieve.h"

namespace pairsieve {

void ij(int kk, int &i, int &j)
{
    j = static_cast<int>((std::sqrt(8.0 * kk - 5.0) + 3.0) / 2.0);
    i = kk - (j - 1) * (j - 2) / 2;
}

namespace {

// A dump record: seed, an unused integer, seed x and y, candidate band, candidate, chi-square.
const toolrec::FieldFormat kRecord("(I8,I8,F8.2,F8.2,11X,I7,I8,19X,F8.1)");
const toolrec::FieldFormat kVetoRow("(I8,I5,I8,I4,I5,I4,F7.1,I8,I5,I8,I4,I5,F7.1)");

}  // namespace

void loadptrs(Run &run, merged::Finder &finder, LineFile &dump, int a)
{
    Store &st = run.store;
    std::string line;
    for (int h = 1; h <= 3; ++h)
        if (!dump.next(line))
            error("ERROR: EoF reading header of dump file no.", a);

    int n = 0, g = 1;
    while (dump.next(line)) {
        int seed = 0, unused = 0, band = 0, cand = 0;
        float x = 0, y = 0, chisq = 0;
        bool ok = toolrec::fmtread(kRecord, line, {seed, unused, x, y, band, cand, chisq}) == toolrec::RecStatus::ok;
        if (!ok)
            error("ERROR: EoF read error in dump file no.", a, " after reading ",
                                     n, " lines");
        // The ordinal map has entries only for the merged file's own band numbers
        // (a blank line reads as band 0).
        int c = band >= 1 && band <= merged::kMaxBands ? run.bandord[band - 1] : 0;
        if (c == 0)
            error("ERROR: candidate band", band, " not in merge file; dump file no.", a, " after reading ", n,
                  " lines");
        ++n;
        int m = finder.findet(seed, g, a);
        if (m < 1) {
            message("ERROR: detection in dump file not found in any merge");
            error("       srcid = ", seed, " in band ", a);
        }
        for (int s = 1; s <= kSlots; ++s) {
            Cell &cl = st.cell(st.at(s, c, a, m));
            if (cl.id != 0) continue;
            cl.id = cand;
            cl.chi = chisq;
            break;
        }
        if (run.gotcmf) {
            st.x[st.xy(a, m)] = x;
            st.y[st.xy(a, m)] = y;
        }
        g = m;
    }
    mrec::check(toolrec::writerec(out, "('\\ No. of connections in above file:',I7)", {n}));
}

void cmpcns(Run &run, merged::Finder &finder)
{
    const IdTable &t = run.ids;
    const Store &st = run.store;
    const int NB = t.NB;
    for (int s = 1; s <= t.NSrc; ++s) {
        for (int j = 1; j <= NB; ++j) {
            if (t.id(j, s) <= 0) continue;
            for (int m = 1; m <= NB; ++m) {
                if (m == j) continue;
                int f = st.ptrval(m, j, s);
                if (f == 0 || f == t.id(m, s)) continue;
                if (++run.nveto == 1) {
                    mrec::put(out, "|IDNum_s|ND_s|srcid_s|B_s|NM_s|NCG|ChiSqV|IDNum_c|ND_c|srcid_c|B_c|NM_c|ChiSqM|");
                    mrec::put(out, "|  int  | int|  int  |int| int|int| real |  int  | int|  int  |int| int| real |");
                }
                int d = finder.findet(f, s, m);
                if (d < 1) {
                    message("ERROR: candidate srcid not found in any merge");
                    message("       srcid = ", f, " in band ", t.bandnum[m - 1]);
                    error("       pointed to by IDNum = ", t.IDNum[s - 1]);
                }
                int nds = 0, ndc = 0;
                for (int l = 1; l <= NB; ++l) {
                    nds += t.id(l, s) > 0;
                    ndc += t.id(l, d) > 0;
                }
                int nms = 0, nmc = 0, ncg = 0;
                float chisqm = -9.9f;
                for (int l = 1; l <= kSlots; ++l) {
                    int own = st.cell(st.at(l, m, j, s)).id;
                    const Cell &back_cell = st.cell(st.at(l, j, m, d));
                    int back = back_cell.id;
                    nms += own > 0;
                    if (back > 0) {
                        ++nmc;
                        if (back == t.id(j, d)) chisqm = back_cell.chi;
                    }
                    if (t.id(m, s) > 0 && own == t.id(m, s)) ncg = l;
                }
                mrec::check(toolrec::writerec(out, kVetoRow,
                                          {t.IDNum[s - 1], nds, t.id(j, s), t.bandnum[j - 1],
                                           nms, ncg, st.chisqval(m, j, s), t.IDNum[d - 1],
                                           ndc, t.id(m, d), t.bandnum[m - 1], nmc,
                                           chisqm}));
            }
        }
    }
}

}  // namespace pairsieve
