// Long and endless lines: the reader holds the first TBL_LINE_MAX bytes of a line, which
// then reads as the line cut there; a line that never ends fails the read without being held.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modulefixture.h"
#include "tbl_fixture.h"

using modulefixture::EndlessPipe;
using modulefixture::kEndlessLine;
using tbl_test::OpenTable;

namespace {

constexpr std::size_t L = TBL_LINE_MAX;

// Everything a table tells its reader: keywords with their cut flags, columns with their
// attribute texts, the row count with its status, and every cell.
struct Answer {
    std::vector<std::string> keywords;
    std::vector<std::string> columns;
    int count = -1, count_status = 0;
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Answer &o) const
    {
        return keywords == o.keywords && columns == o.columns && count == o.count &&
               count_status == o.count_status && rows == o.rows;
    }
};

// The answer of `text` as a table of its own (the reader's row counter is shared, so one
// table is read at a time).
Answer answer_of(const std::string &text)
{
    OpenTable t(text);
    Answer a;
    EXPECT_GE(t.handle(), 0);
    if (t.handle() < 0) return a;
    for (int i = 0; i < t.info()->nkeywords; ++i) {
        char key[TBL_KEY_LEN] = {}, val[TBL_KEY_LEN] = {};
        tbl_keyinfo(t.handle(), i, key, val);
        a.keywords.push_back(std::string(key) + "=" + val + " cut " + std::to_string(tbl_keycut(t.handle(), i)));
    }
    for (int c = 0; c < t.ncols(); ++c) {
        struct tbl_colinfo ci {};
        EXPECT_EQ(tbl_colinfo(t.handle(), c, &ci), TBL_OK);
        a.columns.push_back(std::string(ci.name) + "|" + ci.data_type + "|" + ci.unit + "|" +
                            std::to_string(ci.endcol) + "|" + std::to_string(ci.byte_width));
    }
    a.count_status = tbl_numcheck(t.handle(), &a.count);
    a.rows = t.rows();
    return a;
}

// A table of `lines` (each written with its line feed) in which line `at` is `line`.
std::string table(std::vector<std::string> lines, std::size_t at, const std::string &line)
{
    lines[at] = line;
    std::string text;
    for (const std::string &l : lines) text += l + "\n";
    return text;
}

}  // namespace

TEST(TblLines, ALongLineReadsAsTheLineCutAtTheLimit)
{
    // Column-name line, type line, two rows; each case makes one of the lines (or one more
    // line) longer than the limit.
    const std::vector<std::string> base = {"\\int K = 1", "\\ note", "|a   |b   |", "|int |char|", " 1    x", " 2    y"};
    std::string many_columns;
    for (int c = 0; many_columns.size() < 2 * L; ++c) many_columns += "|c" + std::to_string(c) + "  ";
    many_columns += "|";
    struct Case {
        const char *label;
        std::size_t at;  // line of `base` replaced
        std::string line;
    } cases[] = {
        {"comment line", 1, "\\ " + std::string(3 * L, 'c')},
        {"keyword value past the limit", 0, "\\char K = '" + std::string(2 * L, 'v') + "'"},
        {"keyword whose equals sign lies past the limit", 0, "\\" + std::string(L + 10, 'n') + "= 1"},
        {"keyword line one byte past the limit", 0, "\\int K = 1" + std::string(L + 1 - 10, ' ')},
        {"column-name line of columns past the limit", 2, many_columns},
        {"type line past the limit", 3, "|int |char|" + std::string(2 * L, ' ') + "|"},
        {"data row past the limit", 4, " 1    x" + std::string(3 * L, ' ') + "tail"},
        {"data row with a carriage return at the limit", 5, " 2    y" + std::string(L - 8, ' ') + "\r" + "more"},
        {"data row of exactly the limit", 5, " 2    y" + std::string(L - 7, 'z')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Answer whole = answer_of(table(base, c.at, c.line));
        const Answer cut = answer_of(table(base, c.at, c.line.substr(0, L)));
        EXPECT_TRUE(whole == cut);
        EXPECT_EQ(whole.keywords, cut.keywords);
        EXPECT_EQ(whole.columns, cut.columns);
        EXPECT_EQ(whole.rows, cut.rows);
    }

    // A last line without its line feed is no line, however long.
    const Answer whole = answer_of("|a|\n 1\n" + std::string(3 * L, 'x'));
    EXPECT_TRUE(whole == answer_of("|a|\n 1\n" + std::string(L, 'x')));
    EXPECT_EQ(whole.count, 1);
}

TEST(TblLines, ALineThatNeverEndsFailsTheOpen)
{
    int result = 0;
    tbl_filinfo *info = nullptr;
    const std::string out = modulefixture::capture_stdout([&] { result = tbl_open("/dev/zero", &info); });
    EXPECT_EQ(result, TBL_ERR);
    EXPECT_EQ(out, kEndlessLine + "\n");
    EXPECT_STREQ(tblerror, TBL_ENDLESS_TEXT);

    // The same for a table whose bar lines run into such a line.
    tessel_test::ScratchDir dir;
    EndlessPipe pipe(dir.file("t.tbl"), "\\k = 1\n|a|\n|i|\n");
    const std::string again = modulefixture::capture_stdout([&] { result = tbl_open(pipe.path().c_str(), &info); });
    EXPECT_EQ(result, TBL_ERR);
    EXPECT_EQ(again, kEndlessLine + "\n");
}

TEST(TblLines, ALineThatNeverEndsEndsTheRowsWithAReadError)
{
    tessel_test::ScratchDir dir;
    EndlessPipe pipe(dir.file("t.tbl"), "|a |\n|i |\n 1\n 2\n");
    tbl_filinfo *info = nullptr;
    const int handle = tbl_open(pipe.path().c_str(), &info);
    ASSERT_GE(handle, 0);
    tbl_owner owner(handle);
    int rows = -1, counted = 0;
    const std::string out = modulefixture::capture_stdout([&] { counted = tbl_numcheck(handle, &rows); });
    EXPECT_EQ(counted, TBL_RDERR);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(out, kEndlessLine + "\n");
    // The table stays unreadable: what follows is still that line, never a row of its own.
    std::string later = modulefixture::capture_stdout([&] {
        EXPECT_EQ(tbl_test::cell(handle, 2, 0), (tbl_test::Cell{"TBL_EOF", TBL_RDERR}));
        EXPECT_EQ(tbl_test::cell(handle, 0, 0), (tbl_test::Cell{"TBL_EOF", TBL_RDERR}));
    });
    EXPECT_EQ(later, "");
}

TEST(TblLines, SkipLinePassesOverTheRestOfALine)
{
    tessel_test::ScratchDir dir;
    const std::size_t piece = 65535;  // what one read of the skip takes at most
    struct Case {
        const char *label;
        std::string text;
        int result;
        int next;  // the byte read after the skip (EOF for none)
    } cases[] = {
        {"line feed", "abc\nz", TBL_OK, 'z'},
        {"end of file", "abc", TBL_EOF, EOF},
        {"empty rest", "\nz", TBL_OK, 'z'},
        {"line feed last in a full piece", std::string(piece - 1, 'a') + "\nz", TBL_OK, 'z'},
        {"line feed first after a full piece", std::string(piece, 'a') + "\nz", TBL_OK, 'z'},
        {"NUL bytes", std::string("a\0b\0", 4) + "\nz", TBL_OK, 'z'},
        {"end of file after full pieces", std::string(3 * piece + 7, 'a'), TBL_EOF, EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        tessel_test::write_file(dir.file("f"), c.text);
        std::FILE *f = std::fopen(dir.file("f").c_str(), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(tbl_skip_line(f, 0), c.result);
        EXPECT_EQ(std::fgetc(f), c.next);
        std::fclose(f);
    }
    std::FILE *zero = std::fopen("/dev/zero", "r");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(tbl_skip_line(zero, 0), TBL_ENDLESS);
    std::fclose(zero);
}
