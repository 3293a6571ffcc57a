// pairsieve's run record, candidate store and steps.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "loadids.h"
#include "mergedrec.h"

namespace pairsieve {

using merged::IdTable;
using merged::LineFile;
using merged::Outcome;
using toolrec::fftext;
using toolrec::message;

inline const char *const vsn = "1.6  A70424";
constexpr int kSlots = 3;  // candidates kept per seed and candidate band

// Candidates per (slot 1..3, candidate band ordinal, seed band ordinal, position),
// slot varying fastest; id 0 marks an empty slot. Seed positions per (band, position).
struct Store {
    int NB = 0, NSrc = 0;
    std::vector<int> id;
    std::vector<float> chi;
    std::vector<float> x, y;

    // Sizes the store for NB bands and NSrc sources: ids 0, chi-squares chi0,
    // positions 0 (kept only when `positions`).
    void reset(int nb, int nsrc, float chi0, bool positions)
    {
        NB = nb;
        NSrc = nsrc;
        size_t n = static_cast<size_t>(kSlots) * nb * nb * nsrc;
        id.assign(n, 0);
        chi.assign(n, chi0);
        size_t m = positions ? static_cast<size_t>(nb) * nsrc : 0;
        x.assign(m, 0.0f);
        y.assign(m, 0.0f);
    }
    // Flat index of (slot, candidate band c, seed band a, position r), all 1-based.
    size_t at(int slot, int c, int a, int r) const
    {
        return ((static_cast<size_t>(r - 1) * NB + (a - 1)) * NB + (c - 1)) * kSlots + (slot - 1);
    }
    // First choice of band a's detection at r in band c (ptrval) and its chi-square (chisqval).
    int ptrval(int c, int a, int r) const { return id[at(1, c, a, r)]; }
    float chisqval(int c, int a, int r) const { return chi[at(1, c, a, r)]; }
    size_t xy(int band, int r) const { return static_cast<size_t>(r - 1) * NB + (band - 1); }
};

struct Run {
    std::string flistnam, outname, cmfile, chfile, qsfile, mergename;
    bool gotcmf = false;   // 5-argument form
    bool mrgchsq = false;  // "-c" form
    int nveto = 0;
    IdTable ids;
    Store store;
    int bandord[merged::kMaxBands] = {};  // band number -> band ordinal, 0 when absent
};

extern std::FILE *out;  // the output table

// The records of a failure the loader handed back, then the end of the run.
[[noreturn]] void fail(const Outcome &o);

// An error message of one console record, then the end of the run with status 64.
template <class... T>
[[noreturn]] void error(const T &...items)
{
    message(items...);
    toolrec::stop(toolrec::kStatusError);
}

[[noreturn]] void usage();
void comment_name(std::FILE *f, const std::string &name);

// Band pair index of ordinals i < j, and its inverse.
inline int k(int i, int j) { return (j - 1) * (j - 2) / 2 + i; }
void ij(int kk, int &i, int &j);

// Reads the open dump file of band ordinal a into the candidate store and writes its
// connection count to the output table; ends the run on a bad file.
void loadptrs(Run &run, merged::Finder &finder, LineFile &dump, int a);

// Finds the vetoed connections and writes the column headers and rows to the output table.
void cmpcns(Run &run, merged::Finder &finder);

// The 5-argument statistics: clean list, histograms (chfile), position summary, quadrants (qsfile).
void statistics(Run &run);

// The "-c" copy: the merged-source file again with one chi-square column per band pair.
void chisq_copy(Run &run);

}  // namespace pairsieve
