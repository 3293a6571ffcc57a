// pairsieve's run record, candidate store and steps.
#pragma once

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>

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

// One candidate: its id (0 marks an empty slot) and its chi-square, side by side
// so that a dump record touches one place. A chi-square is only read where its
// id is set, so an empty slot's chi-square needs no starting value.
struct Cell {
    int id;
    float chi;
};

// Unmaps cells the store mapped.
struct UnmapCells {
    size_t size = 0;
    void operator()(Cell *p) const { munmap(p, size); }
};

// Candidates per (slot 1..3, candidate band ordinal, seed band ordinal, position),
// slot varying fastest, so the candidates of one seed lie together. Seed
// positions per (band, position).
struct Store {
    int NB = 0, NSrc = 0;
    std::vector<float> x, y;

    // Sizes the store for NB bands and NSrc sources, every slot empty; positions
    // 0 (kept only when `positions`).
    void reset(int nb, int nsrc, bool positions)
    {
        NB = nb;
        NSrc = nsrc;
        cells_ = alloc_cells(static_cast<size_t>(kSlots) * nb * nb * nsrc);
        size_t m = positions ? static_cast<size_t>(nb) * nsrc : 0;
        x.assign(m, 0.0f);
        y.assign(m, 0.0f);
    }
    // Flat index of (slot, candidate band c, seed band a, position r), all 1-based.
    size_t at(int slot, int c, int a, int r) const
    {
        return ((static_cast<size_t>(r - 1) * NB + (a - 1)) * NB + (c - 1)) * kSlots + (slot - 1);
    }
    Cell &cell(size_t i) { return cells_[i]; }
    const Cell &cell(size_t i) const { return cells_[i]; }
    // First choice of band a's detection at r in band c (ptrval) and its chi-square (chisqval).
    int ptrval(int c, int a, int r) const { return cells_[at(1, c, a, r)].id; }
    float chisqval(int c, int a, int r) const { return cells_[at(1, c, a, r)].chi; }
    size_t xy(int band, int r) const { return static_cast<size_t>(r - 1) * NB + (band - 1); }

private:
    // n zeroed cells, mapped from the system: its pages come zeroed, so they are
    // written once. The seeds of a dump file come in no order, so the cells are
    // reached at random: they are laid on large pages where the system has them,
    // to spare a page-table walk per record.
    using Cells = std::unique_ptr<Cell[], UnmapCells>;
    static Cells alloc_cells(size_t n)
    {
        size_t size = n * sizeof(Cell) + 1;
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        (void)madvise(p, size, MADV_HUGEPAGE);  // only a hint: small pages work the same
#endif
        return Cells(static_cast<Cell *>(p), UnmapCells{size});
    }
    Cells cells_;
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
