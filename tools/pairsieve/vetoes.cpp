// Dump files into the candidate store, and the search for vetoed connections.
#include <cmath>

#include "pairsieve.h"

namespace pairsieve {

// Fills the candidate store from dump files and lists the connections that the merge did not keep.
// loadptrs handles one band's dump file: it turns each seed id into a merged-source position
// through the finder and puts the candidate in a free slot. cmpcns then walks the store and the id
// table together, so the dump files must be loaded before it runs. Faulty input ends the run from
// inside either of them. ij stands apart and turns a band pair index back into its two ordinals.
void ij(int kk, int &i, int &j)
{
    // kk counts from 1. For kk = 3, sqrt(19) + 3 halved is 3.68, so j is 3 and i is 3 - 1 = 2.
    j = static_cast<int>((std::sqrt(8.0 * kk - 5.0) + 3.0) / 2.0);
    i = kk - (j - 1) * (j - 2) / 2;
}

namespace {

// Each width covers a bar and a column name of the header in cmpcns, so the two must change
// together: "|IDNum_s" is 8 characters, hence I8.
const toolrec::FieldFormat kVetoRow("(I8,I5,I8,I4,I5,I4,F7.1,I8,I5,I8,I4,I5,F7.1)");

}  // namespace

void loadptrs(Run &run, merged::Finder &finder, LineFile &dump, int a)
{
    Store &st = run.store;
    std::string line;
    for (int h = 1; h <= 3; ++h)
        if (!dump.next(line)) error("ERROR: EoF reading header of dump file no.", a);

    // Records go in batches: the index slots and then the store cells of a whole
    // batch are fetched before they are used, as the seeds come in no order.
    // Within a batch every record is checked and stored in file order, so the
    // first faulty record is still the one reported.
    struct Rec {
        int seed, band, cand, c, m;
        float x, y, chisq;
    };
    constexpr int kBatch = 32;
    Rec batch[kBatch];
    // g hands the position found for one seed to the next findet call.
    int n = 0, g = 1;
    bool more = true;
    while (more) {
        int nrec = 0;
        bool bad = false;
        // A line is read only while the batch has room, so a full batch leaves more true. After
        // exactly 64 records a third pass reads nothing and ends the loop.
        while (nrec < kBatch && (more = dump.next(line))) {
            Rec &r = batch[nrec];
            mrec::DumpRecord d;
            bool ok = mrec::readdump(line, d);
            r.seed = d.seed;
            r.x = d.x;
            r.y = d.y;
            r.band = d.band;
            r.cand = d.cand;
            r.chisq = d.chisq;
            if (!ok) {
                // The unreadable record is not counted in nrec; those before it are still checked
                // and stored before the run ends below.
                bad = true;
                break;
            }
            finder.prefetch(r.seed, a);
            ++nrec;
        }
        for (int i = 0; i < nrec; ++i) {
            Rec &r = batch[i];
            // The ordinal map has entries only for the merged file's own band numbers
            // (a blank line reads as band 0).
            r.c = r.band >= 1 && r.band <= merged::kMaxBands ? run.bandord[r.band - 1] : 0;
            if (r.c == 0)
                error("ERROR: candidate band", r.band, " not in merge file; dump file no.", a, " after reading ", n,
                      " lines");
            ++n;
            r.m = finder.findet(r.seed, g, a);
            if (r.m < 1) {
                message("ERROR: detection in dump file not found in any merge");
                error("       srcid = ", r.seed, " in band ", a);
            }
            __builtin_prefetch(&st.cell(st.at(1, r.c, a, r.m)));
            g = r.m;
        }
        for (int i = 0; i < nrec; ++i) {
            const Rec &r = batch[i];
            for (int s = 1; s <= kSlots; ++s) {
                Cell &cl = st.cell(st.at(s, r.c, a, r.m));
                // Slots fill in file order, so slot 1, which ptrval returns, holds the first
                // candidate listed. A fourth one for the same seed and band is dropped.
                if (cl.id != 0) continue;
                cl.id = r.cand;
                cl.chi = r.chisq;
                break;
            }
            if (run.gotcmf) {
                st.x[st.xy(a, r.m)] = r.x;
                st.y[st.xy(a, r.m)] = r.y;
            }
        }
        if (bad) error("ERROR: EoF read error in dump file no.", a, " after reading ", n, " lines");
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
                // Skips a seed without a candidate in band m, and one whose first choice was
                // merged with it. A source with no detection in band m still counts as vetoed if a
                // candidate exists.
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
                // Stays -9.9 when the band j detection of source d is not among the candidates of
                // f.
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
                    // The slot of the band m detection that the source did get, or 0 if it was no
                    // candidate. With slots 812, 640, 0 and 640 merged, f is 812, nms is 2 and ncg
                    // is 2.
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
