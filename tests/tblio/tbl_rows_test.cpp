// Row access, fixed-length tables, handles and reader slots, failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tbl_fixture.h"

using tbl_test::Cell;
using tbl_test::cell;
using tbl_test::OpenTable;

namespace {

// Holds one keyword, a name line, a type line and three data rows. The backslash line sits between
// rows 1 and 2, so reaching r2 as row 2 proves that such a line is passed over and not counted.
const char THREE_ROWS[] = "\\k = 1\n|a |b |\n|i |r |\n r0 x0\n r1 x1\n\\ between\n r2 x2\n";

// A fixed-length table of 1000 bytes: 200 header bytes, eight rows of 100.
std::string fixed_table()
{
    // This line is 12 bytes with its line feed. The keyword line below adds 7 + 80 + 1 = 88, which
    // brings the keywords to exactly 100 bytes.
    std::string head = "\\fixlen = T\n";
    head += "\\pad = " + std::string(88 - 8, 'p') + "\n";
    std::string names = "|id";
    // 98 characters, the closing bar and a line feed make 100 bytes, the same length as a data
    // row. The row offsets depend on that equality.
    names.resize(98, ' ');
    names += "|";
    std::string text = head + names + "\n";
    for (int r = 0; r < 8; ++r) {
        std::string row = " row" + std::to_string(r);
        // 99 characters and the line feed give 100 bytes, so row r begins at byte 200 + 100 * r;
        // row 7 begins at 900 and ends the file at 1000.
        row.resize(99, ' ');
        text += row + "\n";
    }
    return text;
}

}  // namespace

TEST(TblRows, CountThenReadFromStart)
{
    OpenTable t(THREE_ROWS);
    ASSERT_EQ(t.handle(), 0);
    int rows = -1;
    // A sequential table has to be read to its end to be counted, and the call reports this by
    // returning TBL_EOF. That is the normal result here, not a failure.
    EXPECT_EQ(tbl_numcheck(t.handle(), &rows), TBL_EOF);
    EXPECT_EQ(rows, 3);
    // The count goes only to the caller's variable; the record keeps 0 for a sequential table even
    // after counting.
    EXPECT_EQ(t.info()->nrows, 0);
    // Counting has moved the file position to the end, so this read works only if the reader goes
    // back to the start first.
    EXPECT_EQ(cell(t.handle(), 0, 1), (Cell{"x0", 0}));
    EXPECT_EQ(cell(t.handle(), 3, 0), (Cell{"TBL_EOF", TBL_EOF}));
}

// Each case is a sequence of requests on a fresh open of THREE_ROWS.
TEST(TblRows, RequestOrders)
{
    // One call to cell() with the text and status it must give.
    struct Request {
        int row, col;
        Cell want;
    };
    struct Case {
        const char *label;
        std::vector<Request> requests;
    };
    // The row is judged before the column: row 3 with column 9 gives TBL_EOF, while row 0 with
    // column 2 gives the column error. A negative row carries the text "TBL_EOF" but the status
    // TBL_ERR, so callers can't tell the two apart by text alone.
    const Case cases[] = {
        {"FirstRequestRowTwo", {{2, 0, {"r2", 0}}}},
        {"SameRowEveryColumn", {{1, 0, {"r1", 0}}, {1, 1, {"x1", 0}}, {1, 0, {"r1", 0}}}},
        {"EarlierRowRewinds", {{2, 1, {"x2", 0}}, {1, 1, {"x1", 0}}, {0, 0, {"r0", 0}}, {2, 0, {"r2", 0}}}},
        {"PastEndThenEarlierRow", {{7, 0, {"TBL_EOF", TBL_EOF}}, {0, 0, {"r0", 0}}, {1, 1, {"x1", 0}}}},
        {"SkipPastEndThenPrevious", {{0, 0, {"r0", 0}}, {5, 0, {"TBL_EOF", TBL_EOF}}, {2, 1, {"x2", 0}},
                                     {1, 0, {"r1", 0}}}},
        {"NegativeRow", {{-1, 0, {"TBL_EOF", TBL_ERR}}, {0, 0, {"r0", 0}}}},
        {"BadColumnOnRealRow", {{0, 2, {"NO such column.", TBL_ERR}}, {0, -1, {"NO such column.", TBL_ERR}}}},
        {"BadColumnPastEnd", {{3, 9, {"TBL_EOF", TBL_EOF}}}},
    };
    for (const Case &c : cases) {
        // Opened anew for each case, because the answer to a request may depend on where the
        // previous request left the file.
        OpenTable t(THREE_ROWS);
        for (const Request &q : c.requests) EXPECT_EQ(cell(t.handle(), q.row, q.col), q.want) << c.label << " row " << q.row;
    }
}

TEST(TblRows, DataRowFollowedByBackslashLineSurvivesCount)
{
    // Both lines after the data row must be left out of the count: one starts with a backslash,
    // the other with a bar although it stands below the data.
    OpenTable t("|a|\n 7\n\\ trailing comment\n|bar|\n");
    int rows = -1;
    EXPECT_EQ(tbl_numcheck(t.handle(), &rows), TBL_EOF);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(cell(t.handle(), 0, 0), (Cell{"7", 0}));
    EXPECT_EQ(cell(t.handle(), 1, 0), (Cell{"TBL_EOF", TBL_EOF}));
}

TEST(TblRows, TableWithoutRows)
{
    // Names only, names with types, a keyword with no column line, and an empty file. Each must
    // open normally and count zero rows.
    for (const char *text : {"|a|\n", "|a|\n|i|\n", "\\k = 1\n", ""}) {
        OpenTable t(text);
        ASSERT_EQ(t.handle(), 0) << text;
        int rows = -1;
        EXPECT_EQ(tbl_numcheck(t.handle(), &rows), TBL_EOF) << text;
        EXPECT_EQ(rows, 0) << text;
        EXPECT_EQ(cell(t.handle(), 0, 0).text, "TBL_EOF") << text;
    }
}

TEST(TblRows, EveryOpenRestartsRowCounting)
{
    tessel_test::ScratchDir dir;
    tessel_test::write_file(dir.file("a.tbl"), THREE_ROWS);
    tessel_test::write_file(dir.file("b.tbl"), "|z|\n q\n");
    tbl_filinfo *info = nullptr;
    tbl_owner a(tbl_open(dir.file("a.tbl").c_str(), &info));
    ASSERT_EQ(a.get(), 0);
    // Leaves the reader positioned inside the first table, so that the opens below have a row
    // position to disturb.
    EXPECT_EQ(cell(a.get(), 1, 0), (Cell{"r1", 0}));
    {
        tbl_owner b(tbl_open(dir.file("b.tbl").c_str(), &info));
        // Handle 1 is free again once the owner goes out of scope, which is why the later open of
        // the same file gets 1 too.
        ASSERT_EQ(b.get(), 1);
        EXPECT_EQ(cell(b.get(), 0, 0), (Cell{"q", 0}));
    }
    // The counter now belongs to the closed table; row 0 of the first is read afresh.
    tbl_filinfo *again = nullptr;
    tbl_owner c(tbl_open(dir.file("b.tbl").c_str(), &again));
    EXPECT_EQ(c.get(), 1);
    c.reset();
    // Row 0 lies before the row last read from this table. The read must go back to the start of
    // this file and not carry on from a position counted for another table.
    EXPECT_EQ(cell(a.get(), 0, 0), (Cell{"r0", 0}));
    EXPECT_EQ(cell(a.get(), 2, 1), (Cell{"x2", 0}));
}

TEST(TblRows, FixedLengthRowsByOffset)
{
    const std::string text = fixed_table();
    // The row count and the offsets follow from the file size, so a helper text of another length
    // would make the checks below meaningless.
    ASSERT_EQ(text.size(), 1000u);
    OpenTable t(text);
    ASSERT_EQ(t.handle(), 0);
    // Known at open without reading the rows: (1000 - 200) / 100 = 8.
    EXPECT_EQ(t.info()->nrows, 8);
    int rows = -1;
    // Returns 0 and not TBL_EOF, since the count of a fixed-length table comes without running to
    // the end of the file.
    EXPECT_EQ(tbl_numcheck(t.handle(), &rows), 0);
    EXPECT_EQ(rows, 8);
    // The last row is asked for first, then row 0, so neither answer can come from reading on in
    // sequence.
    EXPECT_EQ(cell(t.handle(), 7, 0), (Cell{"row7", 0}));
    EXPECT_EQ(cell(t.handle(), 0, 0), (Cell{"row0", 0}));
    EXPECT_EQ(cell(t.handle(), 8, 0), (Cell{"TBL_EOF", TBL_EOF}));
    EXPECT_EQ(cell(t.handle(), 3, 1), (Cell{"NO such column.", TBL_ERR}));
}

TEST(TblRows, FixedLengthPartialLastRow)
{
    // 20 header bytes ("\fixlen=T" and the bar line), rows of 10 bytes, a last row of 5.
    OpenTable t("\\fixlen=T\n|a  |b  |\n 1   2   \n 3   4   \n 5  6");
    ASSERT_EQ(t.handle(), 0);
    // The file has 45 bytes, and (45 - 20) / 10 gives 2 whole rows. The last 5 bytes don't enter
    // the count, yet they can still be read as row 2 below.
    EXPECT_EQ(t.info()->nrows, 2);
    EXPECT_EQ(cell(t.handle(), 1, 1), (Cell{"4", 0}));
    EXPECT_EQ(cell(t.handle(), 2, 0), (Cell{"5", 0}));
    // The 6 stands at offset 4, under the bar between the columns. That position therefore belongs
    // to the column on its right, and the cell ends where the file ends.
    EXPECT_EQ(cell(t.handle(), 2, 1), (Cell{"6", 0}));
    EXPECT_EQ(cell(t.handle(), 3, 0), (Cell{"TBL_EOF", TBL_EOF}));
}

// The line feed closing a fixed-length row is no part of its last cell.
TEST(TblRows, FixedLengthWordFormLastCell)
{
    OpenTable t("\\fixlen = T\n1 2\n3 4\n");
    // With no bar line the columns come from the words of the first data line, which is itself row
    // 0. After 12 header bytes, the remaining 8 bytes make two rows of 4.
    ASSERT_EQ(t.ncols(), 2);
    EXPECT_EQ(t.info()->nrows, 2);
    EXPECT_EQ(cell(t.handle(), 0, 1), (Cell{"2", 0}));
    EXPECT_EQ(cell(t.handle(), 1, 1), (Cell{"4", 0}));
}

TEST(TblRows, FixlenOnlyTSelectsFixedLength)
{
    // The bar line and both rows are 4 bytes long, so the text is valid under either reading and
    // the row count is 2 in both. Only the return value and the record's row count show which
    // reading was chosen.
    for (const char *flag : {"F", "t", "", "True"}) {
        OpenTable t(std::string("\\fixlen = ") + flag + "\n|a|\n 1 \n 2 \n");
        int rows = -1;
        // Of these values only "True" starts with a capital T and is treated as fixed-length; the
        // lower case "t" is not.
        if (flag[0] == 'T') {
            EXPECT_EQ(tbl_numcheck(t.handle(), &rows), 0) << flag;
        } else {
            EXPECT_EQ(tbl_numcheck(t.handle(), &rows), TBL_EOF) << flag;
            EXPECT_EQ(t.info()->nrows, 0) << flag;
        }
        EXPECT_EQ(rows, 2) << flag;
    }
}

TEST(TblRows, FixedLengthWithoutColumnLine)
{
    // Without a column line or data there is no row length to divide by; the open must still
    // succeed, with zero rows.
    OpenTable t("\\fixlen = T\n");
    ASSERT_EQ(t.handle(), 0);
    EXPECT_EQ(t.info()->nrows, 0);
    EXPECT_EQ(cell(t.handle(), 0, 0).stat, TBL_EOF);
}

TEST(TblRows, OpenFillsRecord)
{
    // The line with a blank after the backslash is a comment, so the keyword count is 2 and not 3.
    OpenTable t("\\A = 1\n\\ c\n\\B = 2\n|a|b|\n");
    ASSERT_EQ(t.handle(), 0);
    const tbl_filinfo &info = *t.info();
    EXPECT_EQ(std::string(info.file_name), t.path());
    // This is the slot of the reader layer, numbered separately from the table handle. Both are 0
    // here only because nothing else is open.
    EXPECT_EQ(info.file_handle, 0);
    EXPECT_NE(info.fileptr, nullptr);
    EXPECT_EQ(info.table_type, TBL_TYPE);
    EXPECT_EQ(info.link_handle, -1);
    EXPECT_EQ(info.nrows, 0);
    EXPECT_EQ(info.ncols, 2);
    EXPECT_EQ(info.nkeywords, 2);
}

TEST(TblRows, BadInputOpens)
{
    tessel_test::ScratchDir dir;
    struct Case {
        const char *label;
        std::string path;
        int result;
        const char *out;
    };
    // The directory case prints nothing: its open as a stream succeeds and only the read fails, so
    // the message about opening doesn't apply.
    const Case cases[] = {
        {"Missing", dir.file("none.tbl"), TBL_ERR, "Error in opening input file \n"},
        {"Directory", dir.path(), TBL_ERR, ""},
        {"EmptyName", "", TBL_ERR, "Error in opening input file \n"},
    };
    for (const Case &c : cases) {
        tbl_filinfo *info = nullptr;
        testing::internal::CaptureStdout();
        int h = tbl_open(c.path.c_str(), &info);
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.label;
        EXPECT_EQ(h, c.result) << c.label;
        // A failed open must leave the caller's pointer as it was.
        EXPECT_EQ(info, nullptr) << c.label;
    }
    // Failed opens leave no handle or reader slot taken.
    OpenTable t("|a|\n 1\n");
    // Handles and slots are given out from the lowest free number, so a 0 in both places shows
    // that the three failures gave back what they took.
    EXPECT_EQ(t.handle(), 0);
    EXPECT_EQ(t.info()->file_handle, 0);
    testing::internal::CaptureStdout();
    // A null name is reported like a missing file, and a null place for the record is accepted.
    EXPECT_EQ(tbl_open(nullptr, nullptr), TBL_ERR);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in opening input file \n");
}

TEST(TblRows, BinaryFileOpensSafely)
{
    std::string bytes;
    // 37 is odd, so the sequence runs through all 256 byte values before it repeats. Line feeds,
    // bars, backslashes and bytes above 127 therefore all occur.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 37 + 11) % 256);
    // A null byte within the first few characters, for code that would take it as the end of the
    // line.
    bytes[3] = '\0';
    OpenTable t(bytes);
    ASSERT_GE(t.handle(), 0);
    int rows = -1;
    tbl_numcheck(t.handle(), &rows);
    for (int r = 0; r <= rows; ++r)
        for (int c = 0; c < t.ncols(); ++c) EXPECT_NE(tbl_colstr(t.handle(), r, c, &rows), nullptr);
}

TEST(TblRows, UnreadableFile)
{
    // File permissions don't stop root from reading, so the open would succeed and the test would
    // fail for no fault of the library.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    tessel_test::ScratchDir dir;
    std::string path = dir.file("locked.tbl");
    tessel_test::write_file(path, "|a|\n 1\n");
    chmod(path.c_str(), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tbl_open(path.c_str(), nullptr), TBL_ERR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in opening input file \n");
}

TEST(TblRows, HandleErrors)
{
    OpenTable t("|a|\n 1\n");
    ASSERT_EQ(t.handle(), 0);
    // 12 and -1 lie outside the handle range, while 3 lies inside it but has no table. The two
    // situations have different texts and statuses.
    EXPECT_EQ(cell(12, 0, 0), (Cell{"NO such file", TBL_NOTABLE}));
    EXPECT_EQ(cell(-1, 0, 0), (Cell{"NO such file", TBL_NOTABLE}));
    EXPECT_EQ(cell(3, 0, 0), (Cell{"File not open", TBL_NOTOPEN}));
    EXPECT_EQ(tbl_close(3), TBL_ERR);
    EXPECT_EQ(tbl_close(10), TBL_ERR);
    int rows = 5;
    EXPECT_EQ(tbl_numcheck(3, &rows), TBL_ERR);
    // Both buffers start with a letter, so the blank expected in val shows that a failed lookup
    // overwrites it with a single blank.
    char key[TBL_KEY_LEN] = "k", val[TBL_KEY_LEN] = "v";
    int indx = 0;
    EXPECT_EQ(tbl_keyval(3, "A", val, &indx), TBL_ERR);
    EXPECT_STREQ(val, " ");
    EXPECT_EQ(tbl_keyinfo(3, 0, key, val), TBL_ERR);
    // The struct keyword is required: a function has the same name and would otherwise hide the
    // type.
    struct tbl_colinfo ci {};
    EXPECT_EQ(tbl_colinfo(3, 0, &ci), TBL_ERR);
}

TEST(TblRows, ReaderLayerErrorTexts)
{
    OpenTable t("|a|\n 1\n");  // makes ten reader slots, slot 1 free
    struct Case {
        const char *label;
        // The lambdas capture nothing, so they convert to plain function pointers and fit in the
        // table.
        int (*call)();
        const char *text;
    };
    // The texts differ slightly between calls in capitals, full stops and a trailing blank. They
    // are compared exactly, so making them uniform would break this test.
    const Case cases[] = {
        {"gets out of range", [] { return tavel_gets(1000); }, "NO such file reference."},
        {"gets not open", [] { return tavel_gets(1); }, "File not open"},
        {"close out of range", [] { return tavel_close(-2); }, "NO such file reference. "},
        {"close not open", [] { return tavel_close(1); }, "File not open."},
        {"rewind out of range", [] { return tavel_rewind(1000); }, "No such file reference."},
        {"rewind not open", [] { return tavel_rewind(1); }, "File not open."},
    };
    for (const Case &c : cases) {
        // Cleared first, so that a text left by the previous case can't satisfy the comparison.
        tblerror[0] = '\0';
        EXPECT_EQ(c.call(), TBL_ERR) << c.label;
        EXPECT_STREQ(tblerror, c.text) << c.label;
    }
}

TEST(TblRows, ReadErrorOnDirectoryStream)
{
    // A directory opens as a stream but cannot be read.
    tessel_test::ScratchDir dir;
    int ncols = -1;
    EXPECT_EQ(tavel_open(dir.path().c_str(), &ncols), TBL_ERR);
    EXPECT_STREQ(tblerror, " ERROR on read");
}

TEST(TblRows, TenTablesAtOnce)
{
    // Held by pointer so that a single table can be closed in the middle without moving or closing
    // the others.
    std::vector<std::unique_ptr<OpenTable>> open;
    for (int i = 0; i < TBL_MAXTABLES; ++i) {
        open.push_back(std::make_unique<OpenTable>("|a|\n " + std::to_string(i) + "\n"));
        ASSERT_EQ(open.back()->handle(), i);
    }
    OpenTable extra("|a|\n");
    EXPECT_EQ(extra.handle(), TBL_ERR);
    // The refused open must not have disturbed the tables already open; each one holds its own
    // number as data.
    EXPECT_EQ(cell(9, 0, 0), (Cell{"9", 0}));
    open[4].reset();
    OpenTable reuse("|a|\n x\n");
    // Handle 4 is the only free one at this point. Reading "x" from it, not "4", shows that
    // nothing of the earlier table remains.
    EXPECT_EQ(reuse.handle(), 4);
    EXPECT_EQ(cell(4, 0, 0), (Cell{"x", 0}));
}

// Reader slots grow past ten; the eleventh slot keeps its own layout values.
TEST(TblRows, EleventhReaderSlot)
{
    tessel_test::ScratchDir dir;
    tessel_test::write_file(dir.file("plain.tbl"), "|a|\n");
    std::vector<int> slots;
    // Opening through the reader layer takes slots 0 to 9 without taking table handles, so the
    // next table gets handle 0 but slot 10.
    for (int i = 0; i < 10; ++i) {
        int ncols = -1;
        slots.push_back(tavel_open(dir.file("plain.tbl").c_str(), &ncols));
        ASSERT_EQ(slots.back(), i);
        EXPECT_EQ(ncols, 1);
    }
    OpenTable fixed(fixed_table());
    ASSERT_EQ(fixed.handle(), 0);
    EXPECT_EQ(fixed.info()->file_handle, 10);
    EXPECT_EQ(fixed.info()->nrows, 8);
    EXPECT_EQ(cell(fixed.handle(), 5, 0), (Cell{"row5", 0}));
    EXPECT_EQ(cell(fixed.handle(), 8, 0), (Cell{"TBL_EOF", TBL_EOF}));

    OpenTable seq(THREE_ROWS);
    EXPECT_EQ(seq.info()->file_handle, 11);
    EXPECT_EQ(cell(seq.handle(), 2, 1), (Cell{"x2", 0}));
    // Slots opened directly have no owner object and must be closed by hand.
    for (int s : slots) EXPECT_EQ(tavel_close(s), 0);
    // Slot 10 is still the fixed-length table's.
    EXPECT_EQ(cell(fixed.handle(), 1, 0), (Cell{"row1", 0}));
}

TEST(TblRows, ReaderLayerKeywordsAndRows)
{
    tessel_test::ScratchDir dir;
    tessel_test::write_file(dir.file("t.tbl"), THREE_ROWS);
    int ncols = -1;
    int slot = tavel_open(dir.file("t.tbl").c_str(), &ncols);
    ASSERT_EQ(slot, 0);
    EXPECT_EQ(ncols, 2);
    char key[TBL_KEY_LEN] = {}, val[TBL_KEY_LEN] = {};
    int numkey = -1;
    EXPECT_EQ(tavel_keyinfo(slot, 0, &numkey, key, val), 0);
    // The count of keywords comes back with every successful lookup; valid indexes run from 0 to
    // one less than it.
    EXPECT_EQ(numkey, 1);
    EXPECT_STREQ(key, "k");
    EXPECT_STREQ(val, "1");
    EXPECT_EQ(tavel_keyinfo(slot, 1, &numkey, key, val), TBL_ERR);
    EXPECT_EQ(tavel_read(slot, 1), 0);
    // Starts at a value that isn't a success code, so the 0 below must have been stored by the
    // call.
    int stat = 9;
    EXPECT_STREQ(tavel_colstr(slot, 0, &stat), "r1");
    EXPECT_EQ(stat, 0);
    EXPECT_EQ(tavel_rewind(slot), 6);  // length of " r0 x0"
    EXPECT_EQ(tavel_read(slot, 0), 0);
    EXPECT_STREQ(tavel_colstr(slot, 1, &stat), "x0");
    EXPECT_EQ(tavel_read(slot, 3), TBL_EOF);
    EXPECT_EQ(tavel_close(slot), 0);
    // The first close frees the slot, so closing it again is an error and not a silent success.
    EXPECT_EQ(tavel_close(slot), TBL_ERR);
}

// Rows of any length, longer than every header line.
TEST(TblRows, LongDataRows)
{
    const std::string big(20000, 'z');
    // The second column has a blank name and lies between bars at offsets 2 and 20003. The value
    // fills offsets 3 to 20002, so every character between the bars is used.
    OpenTable t("|a|" + std::string(big.size(), ' ') + "|\n 1 " + big + "\n 2 y\n");
    EXPECT_EQ(cell(t.handle(), 0, 1), (Cell{big, 0}));
    // A short row straight after the long one must show nothing left over from it.
    EXPECT_EQ(cell(t.handle(), 1, 1), (Cell{"y", 0}));
}
