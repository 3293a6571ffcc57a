// The merged-source file as pairsieve and twincheck read it: the header scan, the
// loader `loadids` with its band-number reader `getidb`, and the lookups `findet`
// and `findid` over the loaded ID table.
//
// Nothing here prints or exits, except that a file that cannot be read ends the
// run with status 2 (toolrec::fault): every other failure comes back as a
// ToolFail holding the console records the caller prints before it ends the run
// with fail.status.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace merged {

constexpr int kMaxSources = 100000;  // capacity of the ID tables
constexpr int kMaxBands = 7;         // capacity of every per-band table

// A failure to report: the console records (already laid out as free-form
// records) and the exit status that ends the run.
struct ToolFail {
    std::vector<std::string> records;
    int status = 64;
};

// Result of a step: ok, or the failure that ends the run.
struct Outcome {
    bool ok = true;
    ToolFail fail;
    static Outcome good() { return {}; }
    static Outcome bad(std::vector<std::string> records, int status = 64)
    {
        Outcome o;
        o.ok = false;
        o.fail.records = std::move(records);
        o.fail.status = status;
        return o;
    }
};

// One merged-source ID table: IDNum per position 1..NSrc, srcid per band ordinal
// and position (source after source), the band number of each ordinal.
struct IdTable {
    int NSrc = 0;
    int NB = 0;
    std::vector<int> IDNum;  // NSrc values, position p at [p-1]
    std::vector<int> srcid;  // NB values per source: (b, p) at [(p-1)*NB + b-1]
    int bandnum[kMaxBands] = {};
    int left[kMaxBands] = {};   // srcid column spans, used while loading
    int right[kMaxBands] = {};

    int id(int band, int pos) const { return srcid[static_cast<size_t>(pos - 1) * NB + (band - 1)]; }
};

// The message texts of one header scan (they differ per tool and per file).
struct ScanTexts {
    const char *eof;          // end of file before the column-name line
    const char *nbands_read;  // NBands value does not read
    const char *count_read;   // Total_Merged_Number value does not read
    const char *no_count;     // no Total_Merged_Number line
    const char *no_nbands;    // no NBands line
    const char *count_below;  // Total_Merged_Number below 0 (followed by the value)
};

// Hooks of a header scan. on_nbands runs as soon as the NBands value is read (the
// tool's own check and comment line); on_count gets the count as the header gives
// it, before any clipping. Either may return a failure that ends the scan.
struct ScanHooks {
    std::function<Outcome(int NB)> on_nbands;
    std::function<Outcome(int given)> on_count;
};

// A text file read line by line with toolrec::readline_bare (LF ends a line, a CR
// before it is dropped, at most 5000 characters kept and the rest of a longer
// line passed over unheld, no padding). Not copyable; owns the stream it opened.
class LineFile {
public:
    LineFile() = default;
    ~LineFile();
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;
    // Opens `name` for reading; false when it cannot be opened.
    [[nodiscard]] bool open(const std::string &name);
    // Reads from a caller-owned stream (not closed here).
    void attach(std::FILE *f);
    // Next line into `line` (without its end); false at end of file. A read
    // error ends the run with status 2.
    [[nodiscard]] bool next(std::string &line);
    void rewind();
    void close();

private:
    static constexpr std::size_t kBufSize = 1 << 20;
    std::FILE *f_ = nullptr;
    bool owned_ = false;
    std::unique_ptr<char[]> buf_;  // stdio buffer of an owned file, freed after it is closed
};

// Header scan. Given the open file and the hooks, sets NB and NSrc (clipped to
// kMaxSources after on_count) and leaves the column-name line in `line`.
// Refuses a band count outside 1..kMaxBands and a source count below 0 (before
// on_count).
[[nodiscard]] Outcome scanhdr(LineFile &in, const ScanTexts &texts, const ScanHooks &hooks, int &NB, int &NSrc,
                              std::string &line);

// Band numbers of the first NB srcid columns of the column-name line `line`.
[[nodiscard]] Outcome getidb(const std::string &line, int NB, int bandnum[]);

// Loads t.NSrc sources of t.NB bands from `in`, positioned just after the
// column-name line `line`; on return `line` holds the last data line read.
// t.NSrc and t.NB must be set (1 <= NB <= kMaxBands, 0 <= NSrc <= kMaxSources).
[[nodiscard]] Outcome loadids(IdTable &t, LineFile &in, std::string &line);

// Positions by key: the lowest position of a key inside a window, else overall.
// A hash of the keys, each with its positions in ascending order.
class KeyIndex {
public:
    // Builds the index of keys[0..n-1], key i standing at position i + 1.
    void build(const int *keys, size_t n, size_t stride);
    // Lowest position holding `key` within lo..hi, else the lowest overall, else -1.
    int lookup(int key, long long lo, long long hi) const;
    // Asks the processor to fetch the slot of `key` ahead of its lookup.
    void prefetch(int key) const;

private:
    struct Slot {
        int key = 0;
        int begin = 0, end = 0;  // its positions in pos_; begin == end: unused
        int first = 0;           // its lowest position
    };
    // Keys within a short range (detection ids usually are) index the slots
    // directly from base_; others go through open addressing.
    std::vector<Slot> slots_;
    bool direct_ = false;
    long long base_ = 0;
    std::vector<int> pos_;
    // The slot of the last key asked for: a dump file asks for one seed per candidate.
    mutable int last_key_ = 0;
    mutable size_t last_slot_ = 0;
    mutable bool last_set_ = false;
    unsigned shift_ = 0;
    size_t slot_of(int key) const;
    size_t find_slot(int key) const;
};

// Index of one band's srcid values, built once, answering findet in O(1).
class BandIndex {
public:
    // Builds the index of band ordinal `band` of `t` (t must outlive this).
    void build(const IdTable &t, int band);
    // Position (1-based) of a source whose srcid in this band is id: the lowest in
    // the window guess-100 .. guess+100 (clipped to 1..NSrc), else the lowest in the
    // file; -1 when none.
    int find(int id, int guess) const;
    void prefetch(int id) const { index_.prefetch(id); }
    bool built() const { return built_; }

private:
    KeyIndex index_;
    int nsrc_ = 0;
    bool built_ = false;

};

// findet over a table: keeps one BandIndex per band ordinal, built on first use.
class Finder {
public:
    explicit Finder(const IdTable &t) : t_(t) {}
    // Position of a source holding detection `id` in band ordinal `band`, or -1.
    int findet(int id, int guess, int band);
    // Fetches ahead what findet(id, ., band) will read: for a batch of lookups.
    void prefetch(int id, int band);

private:
    const IdTable &t_;
    BandIndex index_[kMaxBands];
};

// Position of IDNum value v: v itself when IDNum(v) = v, else the first match in
// v-10 .. v+10, else the first in the file; -1 when none. Index built once.
class IdNumFinder {
public:
    explicit IdNumFinder(const IdTable &t);
    int findid(int v) const;

private:
    const IdTable &t_;
    KeyIndex index_;
};

}  // namespace merged
