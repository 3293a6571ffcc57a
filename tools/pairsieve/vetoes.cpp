// Dump files into the candidate store, and the search for vetoed connections.
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "pairsieve.h"

namespace pairsieve {

void ij(int kk, int &i, int &j)
{
    j = static_cast<int>((std::sqrt(8.0 * kk - 5.0) + 3.0) / 2.0);
    i = kk - (j - 1) * (j - 2) / 2;
}

namespace {

// A dump record, (I8,I8,F8.2,F8.2,11X,I7,I8,19X,F8.1): seed, an unused integer,
// seed x and y, candidate band, candidate, chi-square. Read field by field, as
// the format would, without walking a format per line; the first bad field ends it.
bool read_record_general(std::string_view line, int &seed, float &x, float &y, int &band, int &cand, float &chisq)
{
    using toolrec::readfixed;
    using toolrec::RecStatus;
    int unused = 0;
    return readfixed(line, 0, 8, seed) == RecStatus::ok && readfixed(line, 8, 8, unused) == RecStatus::ok &&
           readfixed(line, 16, 8, 2, x) == RecStatus::ok && readfixed(line, 24, 8, 2, y) == RecStatus::ok &&
           readfixed(line, 43, 7, band) == RecStatus::ok && readfixed(line, 50, 8, cand) == RecStatus::ok &&
           readfixed(line, 77, 8, 1, chisq) == RecStatus::ok;
}
const toolrec::FieldFormat kVetoRow("(I8,I5,I8,I4,I5,I4,F7.1,I8,I5,I8,I4,I5,F7.1)");

// The common shapes of those fields in one pass over the line, giving exactly
// what the general reader gives; false on anything else (all blank, tabs, an
// exponent, more digits than a float holds exactly...), which is then left to it.
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
constexpr bool kExactFloat = true;  // float arithmetic rounds once, at float precision
#else
constexpr bool kExactFloat = false;
#endif
constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// Blanks, an optional sign, at most 9 digits with blanks anywhere among them.
inline bool quick_int(const char *p, int w, int &v)
{
    int i = 0;
    while (i < w && p[i] == ' ') ++i;
    bool neg = false;
    if (i < w && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
    int acc = 0, ndig = 0;
    for (; i < w; ++i) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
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

// Blanks, an optional sign, digits with one optional point (d implied decimals
// without it), the significant digits at most 2^24: that integer is exact in a
// float, and one multiplication or division by an exact power of ten rounds it
// once, as reading the text would.
inline bool quick_real(const char *p, int w, int d, float &v)
{
    if (!kExactFloat) return false;
    int i = 0;
    while (i < w && p[i] == ' ') ++i;
    bool neg = false;
    if (i < w && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
    std::uint32_t m = 0;
    int exp10 = 0;
    bool point = false, any = false;
    for (; i < w; ++i) {
        char c = p[i];
        if (c >= '0' && c <= '9') {
            any = true;
            m = m * 10 + static_cast<std::uint32_t>(c - '0');
            if (m > (1u << 24)) return false;
            if (point) --exp10;
        } else if (c == '.' && !point) {
            point = true;
        } else if (c != ' ') {
            return false;
        }
    }
    if (!any) return false;
    if (!point) exp10 -= d;
    if (m == 0) {
        v = neg ? -0.0f : 0.0f;
        return true;
    }
    if (exp10 < -10 || exp10 > 10) return false;
    float x = static_cast<float>(m);
    x = exp10 >= 0 ? x * kPow10[exp10] : x / kPow10[-exp10];
    v = neg ? -x : x;
    return true;
}

constexpr std::size_t kRecordWidth = 85;  // through the chi-square field

bool read_record(std::string_view line, int &seed, float &x, float &y, int &band, int &cand, float &chisq)
{
    if (line.size() >= kRecordWidth) {
        const char *p = line.data();
        int unused = 0;
        if (quick_int(p, 8, seed) && quick_int(p + 8, 8, unused) && quick_real(p + 16, 8, 2, x) &&
            quick_real(p + 24, 8, 2, y) && quick_int(p + 43, 7, band) && quick_int(p + 50, 8, cand) &&
            quick_real(p + 77, 8, 1, chisq))
            return true;
    }
    return read_record_general(line, seed, x, y, band, cand, chisq);
}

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
    int n = 0, g = 1;
    bool more = true;
    while (more) {
        int nrec = 0;
        bool bad = false;
        while (nrec < kBatch && (more = dump.next(line))) {
            Rec &r = batch[nrec];
            r.seed = r.band = r.cand = 0;
            r.x = r.y = r.chisq = 0;
            if (!read_record(line, r.seed, r.x, r.y, r.band, r.cand, r.chisq)) {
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
