/*
 * Reads a table of merged sources from a text file and answers at which position a given id
 * stands. A caller opens or attaches a LineFile, runs scanhdr for the two counts and the
 * column-name line, then hands that line to loadids, which reads on from the same stream into an
 * IdTable. The finders index the loaded table through KeyIndex and do not rebuild, so the table
 * must be filled before the first lookup and left unchanged afterwards. Positions and band
 * ordinals count from 1, the arrays beneath them from 0.
 */
#include "loadids.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "mergedrec.h"

namespace merged {

using toolrec::fftext;
using toolrec::trimmed;

namespace {

// Character at 1-based position p, blank beyond the end (lines are blank-padded).
char at(const std::string &line, int p)
{
    return p >= 1 && static_cast<size_t>(p) <= line.size() ? line[p - 1] : ' ';
}

// A header keyword value: the text after the first "=" up to the last non-blank.
bool header_value(const std::string &line, int &value)
{
    std::string_view text = line;
    size_t eq = text.find('=');
    if (eq != std::string_view::npos) text.remove_prefix(eq + 1);
    return toolrec::ffread(text, {value}) == toolrec::RecStatus::ok;
}

}  // namespace

// Closing in the destructor body comes before the members are destroyed, so buf_ still exists
// while fclose finishes with the stream that uses it.
LineFile::~LineFile() { close(); }

bool LineFile::open(const std::string &name)
{
    close();
    f_ = std::fopen(name.c_str(), "rb");
    owned_ = true;
    if (!f_) return false;
    // Large inputs are read in few system calls.
    if (!buf_) buf_ = std::make_unique<char[]>(kBufSize);
    // setvbuf must precede the first read on the stream. The buffer is kept across close() and
    // serves the next open.
    std::setvbuf(f_, buf_.get(), _IOFBF, kBufSize);
    return true;
}

void LineFile::attach(std::FILE *f)
{
    close();
    f_ = f;
    owned_ = false;
}

bool LineFile::next(std::string &line)
{
    if (!f_) {
        line.clear();
        return false;
    }
    toolrec::LineStatus st = toolrec::readline_bare(f_, line);
    if (st == toolrec::LineStatus::error) toolrec::fault("cannot read an input file");
    return st != toolrec::LineStatus::end;
}

void LineFile::rewind()
{
    if (f_) std::rewind(f_);
}

void LineFile::close()
{
    if (f_ && owned_) std::fclose(f_);
    f_ = nullptr;
    owned_ = false;
}

// The two keyword lines may come in either order, and a repeated one overrides the earlier value.
// The first other line starting with '|' ends the scan; if both keywords are missing, the count is
// reported.
Outcome scanhdr(LineFile &in, const ScanTexts &texts, const ScanHooks &hooks, int &NB, int &NSrc, std::string &line)
{
    bool got_nb = false, got_count = false;
    for (;;) {
        if (!in.next(line)) return Outcome::bad({fftext(texts.eof)});
        if (line.find("NBands") != std::string::npos) {
            if (!header_value(line, NB)) return Outcome::bad({fftext(texts.nbands_read)});
            got_nb = true;
            // The hook runs ahead of the range check, so it can be given a value outside 1 to 7
            // and its failure takes precedence.
            if (hooks.on_nbands) {
                Outcome o = hooks.on_nbands(NB);
                if (!o.ok) return o;
            }
            // Every per-band table holds 7 entries.
            if (NB < 1 || NB > kMaxBands)
                return Outcome::bad({fftext("ERROR: no. of bands must be 1 to 7; found", NB)});
        } else if (line.find("Total_Merged_Number") != std::string::npos) {
            if (!header_value(line, NSrc)) return Outcome::bad({fftext(texts.count_read)});
            got_count = true;
            // A count below 0 would load no source and pass for a file without any.
            if (NSrc < 0) return Outcome::bad({fftext(texts.count_below, NSrc)});
            if (hooks.on_count) {
                Outcome o = hooks.on_count(NSrc);
                if (!o.ok) return o;
            }
            // Clipping waits until the hook has seen the real count: for 120000 the hook gets
            // 120000 and the caller 100000.
            if (NSrc > kMaxSources) NSrc = kMaxSources;
        } else if (at(line, 1) == '|') {
            break;
        }
    }
    if (!got_count) return Outcome::bad({fftext(texts.no_count)});
    if (!got_nb) return Outcome::bad({fftext(texts.no_nbands)});
    return Outcome::good();
}

Outcome getidb(const std::string &line, int NB, int bandnum[])
{
    std::string copy = line;
    for (int i = 1; i <= NB; ++i) {
        size_t k = copy.find("srcid");
        if (k == std::string::npos)
            return Outcome::bad({fftext("ERROR: can't find srcid for ordinal band #", i,
                                           " in header line:"),
                                 fftext(trimmed(line))});
        // k counts from 0 and at() from 1, so the five letters fill k+1 to k+5 and the suffix
        // starts at k+6. "srcid12" gives 1 here, then 12 from the second digit.
        char d1 = at(copy, static_cast<int>(k) + 6);
        if (d1 < '1' || d1 > '9')
            return Outcome::bad({fftext("ERROR: non-numeric srcid suffix for ordinal band #", i,
                                           " in header line:"),
                                 fftext(trimmed(line))});
        bandnum[i - 1] = d1 - '0';
        char d2 = at(copy, static_cast<int>(k) + 7);
        if (d2 >= '0' && d2 <= '9') bandnum[i - 1] = bandnum[i - 1] * 10 + (d2 - '0');
        // Blanking the 's' makes the next find() move on to the following srcid column; the error
        // texts still quote the untouched line.
        copy[k] = ' ';
    }
    return Outcome::good();
}

Outcome loadids(IdTable &t, LineFile &in, std::string &line)
{
    Outcome o = getidb(line, t.NB, t.bandnum);
    if (!o.ok) return o;

    // IDNum runs from position 1 to just before the first '|' at position 7 or later.
    std::string name_line = line;
    int L = static_cast<int>(trimmed(name_line).size());
    int idright = 0;
    for (int p = 7; p <= L; ++p)
        if (name_line[p - 1] == '|') {
            idright = p - 1;
            break;
        }
    if (idright == 0)
        return Outcome::bad({fftext("ERROR: can't find pipe symbol after IDNum in header line:"),
                             fftext(trimmed(name_line))});

    for (int j = 0; j < t.NB; ++j) {
        char name[32];
        std::snprintf(name, sizeof name, "srcid%d", t.bandnum[j]);
        toolrec::Span s;
        std::vector<std::string> msg;
        if (!mrec::findcol(name_line, toolrec::padded(name, 11), s, msg)) return Outcome::bad(msg);
        t.left[j] = s.left;
        t.right[j] = s.right;
    }

    // Skips the remaining header lines that start with '|'. The loop ends with the first data line
    // already in `line`, which is why the load loop below reads only from j = 2 on.
    do {
        if (!in.next(line)) return Outcome::bad({fftext("ERROR: EoF before finding data")});
    } while (at(line, 1) == '|');

    t.IDNum.assign(static_cast<size_t>(t.NSrc), 0);
    t.srcid.assign(static_cast<size_t>(t.NSrc) * t.NB, 0);
    for (int j = 1; j <= t.NSrc; ++j) {
        if (j > 1 && !in.next(line))
            return Outcome::bad(
                {fftext("ERROR: EoF before reading ", t.NSrc, " source records")});
        if (toolrec::readfield(line, toolrec::Span{1, idright}, t.IDNum[j - 1]) != toolrec::RecStatus::ok)
            return Outcome::bad({fftext("ERROR reading IDnum for source no.", j)});
        // With NB = 4, source 3 starts at index 8 and its band 2 lands at 9, the element
        // IdTable::id(2, 3) returns.
        int *row = &t.srcid[static_cast<size_t>(j - 1) * t.NB];
        for (int b = 1; b <= t.NB; ++b)
            if (toolrec::readfield(line, toolrec::Span{t.left[b - 1], t.right[b - 1]}, row[b - 1]) !=
                toolrec::RecStatus::ok)
                return Outcome::bad(
                    {fftext("ERROR reading srcid #", b, " for source no.", j)});
    }
    return Outcome::good();
}

void KeyIndex::build(const int *keys, size_t n, size_t stride)
{
    // The remembered slot number belongs to the previous table and would be wrong in the new one.
    last_set_ = false;
    long long lo = 0, hi = -1;
    for (size_t i = 0; i < n; ++i) {
        long long k = keys[i * stride];
        if (i == 0 || k < lo) lo = k;
        if (i == 0 || k > hi) hi = k;
    }
    // Direct indexing is chosen while the slots stay within about four per key: 1000 keys from 1
    // to 4000 give 3999 < 4016, hence 4000 slots. The long long difference cannot overflow for int
    // keys.
    direct_ = n > 0 && hi - lo < 4 * static_cast<long long>(n) + 16;
    size_t size = 16;
    if (direct_) {
        base_ = lo;
        size = static_cast<size_t>(hi - lo + 1);
    } else {
        // size stays equal to 2^(32 - shift_), starting at 16 and 28; 1000 keys end at 2048 and
        // 21. At most half the slots fill, so probing always meets an unused one.
        shift_ = 28;
        while (size < 2 * n) {
            size *= 2;
            --shift_;
        }
    }
    slots_.assign(size, Slot());
    // Count each key's positions (in `end`), then lay the runs out one after another.
    std::vector<int> slot_at(n);
    for (size_t i = 0; i < n; ++i) {
        int key = keys[i * stride];
        size_t h = find_slot(key);
        slots_[h].key = key;
        // A nonzero count also marks the slot as used for find_slot while begin is still 0.
        ++slots_[h].end;
        slot_at[i] = static_cast<int>(h);
    }
    int start = 0;
    for (Slot &sl : slots_) {
        int count = sl.end;
        // This empties every run until it is refilled, so find_slot cannot be used in the last
        // pass; slot_at supplies the slots instead. Keys 5, 7, 5 end with pos_ = 1, 3, 2.
        sl.begin = sl.end = start;
        start += count;
    }
    pos_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Slot &sl = slots_[static_cast<size_t>(slot_at[i])];
        // i ascends, so the first position put into a run is its lowest.
        if (sl.end == sl.begin) sl.first = static_cast<int>(i) + 1;
        pos_[static_cast<size_t>(sl.end++)] = static_cast<int>(i) + 1;
    }
}

size_t KeyIndex::slot_of(int key) const
{
    // Fibonacci hashing onto the table's 32 - shift_ bits.
    return static_cast<size_t>((static_cast<uint32_t>(key) * 2654435769u) >> shift_) & (slots_.size() - 1);
}

// For an absent hashed key this returns the unused slot where probing stopped, so callers must
// check the slot before trusting it.
size_t KeyIndex::find_slot(int key) const
{
    if (direct_) return static_cast<size_t>(key - base_);  // callers keep key within the range
    size_t h = slot_of(key);
    while (slots_[h].end > slots_[h].begin && slots_[h].key != key) h = (h + 1) & (slots_.size() - 1);
    return h;
}

int KeyIndex::lookup(int key, long long lo, long long hi) const
{
    if (slots_.empty()) return -1;
    // Must come before find_slot, which does no range check in direct mode.
    if (direct_ && (key < base_ || key - base_ >= static_cast<long long>(slots_.size()))) return -1;
    // This const method writes the remembered slot, so threads must not share one index without
    // locking.
    if (!last_set_ || key != last_key_) {
        last_slot_ = find_slot(key);
        last_key_ = key;
        last_set_ = true;
    }
    const Slot &sl = slots_[last_slot_];
    if (sl.end == sl.begin || sl.key != key) return -1;
    // The lowest position overall is the answer if it is the only one, if the window is empty or
    // if it lies inside the window.
    if (sl.end - sl.begin == 1 || lo > hi || (sl.first >= lo && sl.first <= hi)) return sl.first;
    const int *first = pos_.data() + sl.begin, *last = pos_.data() + sl.end;
    // For positions 5, 300, 900, the window 250..450 gives 300, while 400..600 reaches 900, too
    // far, and falls back to 5.
    const int *in = std::lower_bound(first, last, static_cast<int>(std::max(lo, 0LL)));
    if (in != last && *in <= hi) return *in;
    return sl.first;
}

void KeyIndex::prefetch(int key) const
{
    if (slots_.empty()) return;
    size_t h;
    if (direct_) {
        if (key < base_ || key - base_ >= static_cast<long long>(slots_.size())) return;
        h = static_cast<size_t>(key - base_);
    } else {
        h = slot_of(key);
    }
    // Only the key's home slot is fetched; a probe that moves on may still wait for memory.
    __builtin_prefetch(&slots_[h]);
}

void BandIndex::build(const IdTable &t, int band)
{
    nsrc_ = t.NSrc;
    // Starting at band - 1 and stepping by NB picks one value per source: band 2 of 3 reads
    // indices 1, 4, 7.
    index_.build(t.srcid.data() + (band - 1), static_cast<size_t>(t.NSrc), static_cast<size_t>(t.NB));
    built_ = true;
}

int BandIndex::find(int id, int guess) const
{
    // The 100LL widens the sum before it can overflow. With 300 sources, guess 250 gives 150..300;
    // guess 500 gives an empty window, so the lowest position overall is used.
    long long lo = guess - 100LL > 0 ? guess - 100LL : 1;
    long long hi = std::min(guess + 100LL, static_cast<long long>(nsrc_));
    return index_.lookup(id, lo, hi);
}

int Finder::findet(int id, int guess, int band)
{
    BandIndex &ix = index_[band - 1];
    if (!ix.built()) ix.build(t_, band);
    return ix.find(id, guess);
}

void Finder::prefetch(int id, int band)
{
    BandIndex &ix = index_[band - 1];
    // The first call for a band builds its whole index here, so it costs far more than a fetch.
    if (!ix.built()) ix.build(t_, band);
    ix.prefetch(id);
}

IdNumFinder::IdNumFinder(const IdTable &t) : t_(t) { index_.build(t.IDNum.data(), static_cast<size_t>(t.NSrc), 1); }

int IdNumFinder::findid(int v) const
{
    // This shortcut wins even over a lower match nearby: if positions 40 and 42 both hold 42, the
    // result is 42.
    if (v >= 1 && v <= t_.NSrc && t_.IDNum[v - 1] == v) return v;
    long long lo = std::max(v - 10LL, 1LL);
    long long hi = std::min(v + 10LL, static_cast<long long>(t_.NSrc));
    return index_.lookup(v, lo, hi);
}

}  // namespace merged
