// The merged-source loader: header scan, band numbers, spans, rows, and the
// lookups findet and findid with their window rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loadids.h"

namespace {

using merged::IdTable;
using merged::Outcome;

// Runs scan and load over `text`; returns the records of the failure, or "" on success.
std::string load(const std::string &text, IdTable &t, std::vector<int> *nb_seen = nullptr,
                 std::vector<int> *count_seen = nullptr)
{
    // The stream reads straight from this copy, so buf has to stay alive and unchanged until
    // fclose.
    std::string buf = text;
    // An empty text has no bytes to point at, and fmemopen may refuse a size of zero; the empty
    // temporary file on the next line then stands in, so that the "empty file" case still reaches
    // the scan.
    std::FILE *f = fmemopen(buf.empty() ? nullptr : &buf[0], buf.size(), "rb");
    if (!f) f = std::tmpfile();
    merged::LineFile in;
    in.attach(f);
    merged::ScanTexts texts = {"EOF", "BAD NB", "BAD COUNT", "NO COUNT", "NO NB", "NEGATIVE COUNT"};
    merged::ScanHooks hooks;
    // Both hooks note the number they are given and accept it, so a failure seen by a test comes
    // from the loader's own checks and not from a hook.
    hooks.on_nbands = [&](int nb) {
        if (nb_seen) nb_seen->push_back(nb);
        return Outcome::good();
    };
    hooks.on_count = [&](int n) {
        if (count_seen) count_seen->push_back(n);
        return Outcome::good();
    };
    std::string line;
    Outcome o = merged::scanhdr(in, texts, hooks, t.NB, t.NSrc, line);
    // The same line variable goes through both calls, so loadids picks up from the text where
    // scanhdr stopped. After a failed scan it is not called, and o still holds the records of the
    // scan.
    if (o.ok) o = merged::loadids(t, in, line);
    in.close();
    std::fclose(f);
    std::string out;
    // Each record gets its own newline, which is why the expected texts below end in one.
    for (const std::string &r : o.fail.records) out += r + "\n";
    return out;
}

// The suffixes 3, 1, 12 are neither sorted nor consecutive, so bandnum must come from the header
// from left to right. The count stands before NBands here and after it in most other tests: either
// order loads.
TEST(LoadIds, BandNumbersFollowTheColumnOrder)
{
    IdTable t;
    std::vector<int> nbs, counts;
    std::string err = load("\\ header mentions nothing\n"
                           "\\int Total_Merged_Number = 2\n"
                           "\\int NBands = 3\n"
                           "| IDNum |srcid3|srcid1|srcid12|\n"
                           "| int   | int  | int  |  int  |\n"
                           "|       |      |      |       |\n"
                           "      5     30     10     120\n"
                           "      6      0     -2       7\n"
                           "      7  (not read)\n",
                           t, &nbs, &counts);
    ASSERT_EQ(err, "");
    // A vector of one element checks the number of calls too: the hook ran exactly once.
    EXPECT_EQ(nbs, std::vector<int>{3});
    EXPECT_EQ(counts, std::vector<int>{2});
    EXPECT_EQ(t.NSrc, 2);
    EXPECT_EQ(t.NB, 3);
    EXPECT_EQ((std::vector<int>(t.bandnum, t.bandnum + 3)), (std::vector<int>{3, 1, 12}));
    EXPECT_EQ(t.IDNum, (std::vector<int>{5, 6}));
    // Values are stored row by row, NB to a row: band b of position p is at (p-1)*NB + b-1, so the
    // -2 of row 2, band 2 is at index 4. The third data line would fail as numbers, but the count
    // of 2 ends reading before it.
    EXPECT_EQ(t.srcid, (std::vector<int>{30, 10, 120, 0, -2, 7}));
}

TEST(LoadIds, FailuresGiveTheirRecords)
{
    // A valid start for two bands and one row; the cases that use it add a column line, and some a
    // data line, so that the fault under test is the first one met.
    const std::string head = "\\int NBands = 2\n\\int Total_Merged_Number = 1\n";
    struct Case {
        const char *name;
        std::string text, records;
    } cases[] = {
        {"empty file", "", " EOF\n"},
        {"header only", "\\int NBands = 2\n", " EOF\n"},
        {"keyword in a comment", "\\ the NBands keyword follows\n", " BAD NB\n"},
        {"letters in count", "\\int Total_Merged_Number = 1x\n", " BAD COUNT\n"},
        {"count missing", "\\int NBands = 2\n|IDNum |srcid1|\n", " NO COUNT\n"},
        {"bands missing", "\\int Total_Merged_Number = 1\n|IDNum |srcid1|\n", " NO NB\n"},
        {"both keywords in one line count as NBands",
         "\\ NBands = 1 Total_Merged_Number = 1\n|IDNum |srcid1|\n", " NO COUNT\n"},
        {"zero bands", "\\int NBands = 0\n", " ERROR: no. of bands must be 1 to 7; found 0\n"},
        {"eight bands", "\\int NBands = 8\n", " ERROR: no. of bands must be 1 to 7; found 8\n"},
        {"srcid missing", head + "| IDNum |srcid1| flux |\n",
         " ERROR: can't find srcid for ordinal band # 2  in header line:\n | IDNum |srcid1| flux |\n"},
        {"srcid0", head + "| IDNum |srcid1|srcid0|\n",
         " ERROR: non-numeric srcid suffix for ordinal band # 2  in header line:\n | IDNum |srcid1|srcid0|\n"},
        {"no bar after IDNum", head + "|IDNum srcid1 srcid2\n",
         " ERROR: can't find pipe symbol after IDNum in header line:\n |IDNum srcid1 srcid2\n"},
        {"last column open", head + "| IDNum |srcid1|srcid2\n",
         " ERROR: can't find pipe symbol after srcid2      in header line:\n | IDNum |srcid1|srcid2\n"},
        {"no data", head + "| IDNum |srcid1|srcid2|\n|int|\n", " ERROR: EoF before finding data\n"},
        {"too few rows", "\\int NBands = 1\n\\int Total_Merged_Number = 3\n| IDNum |srcid1|\n     1      2\n",
         " ERROR: EoF before reading  3  source records\n"},
        {"letters in IDNum", head + "| IDNum |srcid1|srcid2|\n    1a      2      3\n",
         " ERROR reading IDnum for source no. 1\n"},
        {"blank srcid", head + "| IDNum |srcid1|srcid2|\n     1      2\n", " ERROR reading srcid # 2  for source no. 1\n"},
        {"point in srcid", head + "| IDNum |srcid1|srcid2|\n     1      2    3.0\n",
         " ERROR reading srcid # 2  for source no. 1\n"},
    };
    // A new table for each case keeps values loaded by one text from reaching the next.
    for (const Case &c : cases) {
        IdTable t;
        EXPECT_EQ(load(c.text, t), c.records) << c.name;
    }
}

TEST(LoadIds, ColumnFoundAtItsFirstOccurrence)
{
    // srcid1 stands inside srcid12, which comes first: both read the srcid12 column.
    IdTable t;
    ASSERT_EQ(load("\\int NBands = 2\n\\int Total_Merged_Number = 1\n"
                   "|IDNum |srcid12|srcid1|\n"
                   "     9       4      5\n",
                   t),
              "");
    // The suffixes are still told apart as 12 and 1; what the two bands share is the column they
    // read, hence 4 twice and the 5 unused.
    EXPECT_EQ((std::vector<int>(t.bandnum, t.bandnum + 2)), (std::vector<int>{12, 1}));
    EXPECT_EQ(t.srcid, (std::vector<int>{4, 4}));
}

// One row more than the table takes: the hook sees the count as written, 100001, while NSrc
// becomes 100000 and the last row is left out without an error.
TEST(LoadIds, CountAboveCapacityIsClipped)
{
    IdTable t;
    std::vector<int> counts;
    std::string text = "\\int NBands = 1\n\\int Total_Merged_Number = 100001\n|IDNum |srcid1|\n";
    char buf[32];
    for (int i = 1; i <= 100001; ++i) {
        // Seven characters per field match the bars of the header, and leave a blank before even
        // the six digits of 100001.
        std::snprintf(buf, sizeof buf, "%7d%7d\n", i, i);
        text += buf;
    }
    ASSERT_EQ(load(text, t, nullptr, &counts), "");
    EXPECT_EQ(counts, std::vector<int>{100001});
    EXPECT_EQ(t.NSrc, 100000);
    EXPECT_EQ(t.IDNum.back(), 100000);
}

TEST(LoadIds, FindetPrefersTheWindowThenTheLowestPosition)
{
    // srcid of band 1 by position: 7 at 3 and at 300, 9 at 150 only.
    IdTable t;
    t.NB = 1;
    t.NSrc = 400;
    t.srcid.assign(400, 0);
    t.IDNum.assign(400, 0);
    // Positions count from 1 and indexes from 0, so index 2 is position 3.
    t.srcid[2] = 7;
    t.srcid[299] = 7;
    t.srcid[149] = 9;
    merged::Finder f(t);
    struct Case {
        int id, guess, want;
    } cases[] = {
        {7, 1, 3},      // window 1..101
        {7, 300, 300},  // window 200..400 holds 300
        {7, 103, 3},    // window 3..203: 3 is its first position
        {7, 104, 3},    // window 4..204 has none: lowest in the file
        {7, 250, 300},  //
        {9, 400, 150},  // outside the window
        {5, 1, -1},     //
        {0, 150, 50},   // lowest position of the window 50..250
    };
    for (const Case &c : cases) EXPECT_EQ(f.findet(c.id, c.guess, 1), c.want) << c.id << " " << c.guess;
}

TEST(LoadIds, FindetWithSparseIdentifiers)
{
    // Identifiers spread over the whole integer range: same answers as dense ones.
    IdTable t;
    t.NB = 2;
    t.NSrc = 300;
    for (int p = 1; p <= 300; ++p) {
        t.IDNum.push_back(p);
        // The product peaks at 2100000900 for p = 300, still within int, so the values run from
        // -2092999997 to 900 without overflow.
        t.srcid.push_back(p * 7000003 - 2100000000);
        // The smallest int is written as a difference because 2147483648 does not fit in an int.
        // Band 2 thus holds just the two extremes, the smallest at multiples of 3.
        t.srcid.push_back(p % 3 == 0 ? -2147483647 - 1 : 2147483647);
    }
    merged::Finder f(t);
    for (int p : {1, 150, 300}) EXPECT_EQ(f.findet(p * 7000003 - 2100000000, 1, 1), p);
    EXPECT_EQ(f.findet(12345, 1, 1), -1);
    EXPECT_EQ(f.findet(2147483647, 1, 2), 1);
    // The window is 150..300, cut at NSrc; 150 is a multiple of 3 and holds the other extreme, so
    // 151 is the first match.
    EXPECT_EQ(f.findet(2147483647, 250, 2), 151);
    EXPECT_EQ(f.findet(-2147483647 - 1, 1, 2), 3);
    // The window starts at 200, and 201 is the first multiple of 3 in it.
    EXPECT_EQ(f.findet(-2147483647 - 1, 300, 2), 201);
    EXPECT_EQ(f.findet(0, 1, 2), -1);
}

TEST(LoadIds, FindidTriesTheValueItselfFirst)
{
    IdTable t;
    t.NB = 1;
    t.NSrc = 50;
    t.srcid.assign(50, 0);
    for (int p = 1; p <= 50; ++p) t.IDNum.push_back(p);
    // This also removes 40 from the list, as the next line removes 20, so looking up either gives
    // -1 although the position exists.
    t.IDNum[39] = 5;   // IDNum 5 also at 40
    t.IDNum[19] = 45;  // IDNum 45 also at 20
    merged::IdNumFinder f(t);
    struct Case {
        int v, want;
    } cases[] = {{5, 5}, {45, 45}, {20, -1}, {40, -1}, {1, 1}, {0, -1}, {-2147483647 - 1, -1}, {2147483647, -1}};
    // For 45 a plain search from the start would give 20; the answer 45 shows that the position
    // equal to the value goes first. Zero and the two extremes of int are no valid positions and
    // must give -1.
    for (const Case &c : cases) EXPECT_EQ(f.findid(c.v), c.want) << c.v;
    t.IDNum[4] = 99;  // 5 now only at 40: beyond the window 1..15, found by the full search
    // A second finder is built because the table has changed since f was made.
    merged::IdNumFinder g(t);
    EXPECT_EQ(g.findid(5), 40);
}

// The count "1" followed by a carriage return must pass, although "1x" is refused above. The 9
// lies some 6000 characters past the last bar, outside the srcid1 column, so it must neither
// change the 4 nor cause an error.
TEST(LoadIds, CrLfAndLongLines)
{
    IdTable t;
    std::string text = "\\int NBands = 1\r\n\\int Total_Merged_Number = 1\r\n|IDNum |srcid1|\r\n     3      4" +
                       std::string(6000, ' ') + "9\r\n";
    ASSERT_EQ(load(text, t), "");
    EXPECT_EQ(t.srcid, std::vector<int>{4});
}

}  // namespace
