// Table grammar as seen through the public reader: lines, keywords, columns and
// attribute lines.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tbl_fixture.h"

using tbl_test::Column;
using tbl_test::OpenTable;
using Rows = std::vector<std::vector<std::string>>;
using Keys = std::vector<std::pair<std::string, std::string>>;

// The label becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
struct ColumnCase {
    const char *label;
    std::string text;
    std::vector<Column> columns;
    Rows rows;
};

// GoogleTest finds this by its name and prints the label in place of the raw bytes of the struct.
void PrintTo(const ColumnCase &c, std::ostream *os) { *os << c.label; }

class ColumnLine : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(ColumnLine, GivesColumnsAndRows)
{
    const ColumnCase &c = GetParam();
    OpenTable t(c.text);
    // Stops on a table that did not open, as the comparisons below would then only report empty
    // lists.
    ASSERT_GE(t.handle(), 0);
    EXPECT_EQ(t.columns(), c.columns);
    EXPECT_EQ(t.rows(), c.rows);
}

// A cell runs through the character under its closing bar. For "|  a b |" the bar is at index 7,
// so the row " 12345678" gives 1234567 and drops the 8 at index 8. Outer blanks are removed, but a
// tab or a lone carriage return stays. A first line that does not start with a bar, backslash or
// minus is both the source of the columns and row 0. Later lines starting with one of those three
// are skipped, while an empty line is a row. A last line without a line feed is ignored.
INSTANTIATE_TEST_SUITE_P(
    Tbl, ColumnLine,
    ::testing::Values(
        ColumnCase{"BarsAroundNames", "|ra|dec|\n  1   2 \n", {{"ra", 3, 4}, {"dec", 7, 4}}, {{"1", "2"}}},
        ColumnCase{"NoLeadingBarIsDataRowZero",
                   "ra|dec|\n 5 | 6 |\n",
                   {{"ra", 2, 3}, {"dec", 6, 4}},
                   {{"ra", "|dec|"}, {"5", "| 6"}}},
        ColumnCase{"BlanksDroppedFromName", "|  a b |\n 12345678\n", {{"ab", 7, 8}}, {{"1234567"}}},
        ColumnCase{"EmptyNameIsNumbered", "||x|\n a b\n", {{"field.0", 1, 2}, {"x", 3, 2}}, {{"", "a b"}}},
        ColumnCase{"TextAfterLastBarIsNoColumn", "|a|b\n xyz\n", {{"a", 2, 3}}, {{"xy"}}},
        ColumnCase{"BackslashEndsNameLine", "|a|b\\|c|\n 1 2 3\n", {{"a", 2, 3}}, {{"1"}}},
        ColumnCase{"WordForm",
                   "12.5   7  abc\n1      8  de\n",
                   {{"field.0", 6, 7}, {"field.1", 9, 3}, {"field.2", 13, 4}},
                   {{"12.5", "7", "abc"}, {"1", "8", "de"}}},
        ColumnCase{"WordFormStartingWithMinusIsBarLine",
                   "-1 2\n3 4\n",
                   {{"field.0", 2, 3}, {"field.1", 4, 2}},
                   {{"3", "4"}}},
        ColumnCase{"ShortRowLastColumnEndsAtRowEnd",
                   "|a  |b  |c  |\n 1   2\n",
                   {{"a", 4, 5}, {"b", 8, 4}, {"c", 12, 4}},
                   {{"1", "2", ""}}},
        ColumnCase{"BlankCellEmptyTabKept", "|a  |b  |\n    \t2\n", {{"a", 4, 5}, {"b", 8, 4}}, {{"", "\t2"}}},
        ColumnCase{"LinesAfterHeaderSkipped",
                   "|a|\n|t|\n 1\n\\ note\n|x|\n-y\n 2\n",
                   {{"a", 2, 3}},
                   {{"1"}, {"2"}}},
        ColumnCase{"EmptyLineIsDataRow", "|a|\n 1\n\n 3\n", {{"a", 2, 3}}, {{"1"}, {""}, {"3"}}},
        ColumnCase{"CarriageReturnLineEnds",
                   "\\k = v\r\n|a |b |\r\n|i |r |\r\n 1  2 \r\n x\ry\r\n",
                   {{"a", 3, 4}, {"b", 6, 3}},
                   {{"1", "2"}, {"x\r", "y"}}},
        ColumnCase{"FinalDataRowWithoutLineFeedIgnored", "|a|\n 1\n 2", {{"a", 2, 3}}, {{"1"}}},
        ColumnCase{"FinalNameLineWithoutLineFeedIgnored", "\\k = 1\n|a|", {}, {}},
        ColumnCase{"FinalAttributeLineWithoutLineFeedIgnored", "|a|\n|int|", {{"a", 2, 3}}, {}}),
    [](const auto &info) { return std::string(info.param.label); });

// The empty line ends the keywords and is taken as the name line, which gives no columns. It also
// counts as row 0, so with " 2" the table has two rows.
TEST(Tbl, EmptyLineAfterKeywordsIsNameLineAndRowZero)
{
    OpenTable t("\\k = 1\n\n 2\n");
    ASSERT_GE(t.handle(), 0);
    EXPECT_EQ(t.ncols(), 0);
    int rows = -1;
    // TBL_EOF is the normal result of a full count here, not a failure; the number comes back
    // through the pointer.
    EXPECT_EQ(tbl_numcheck(t.handle(), &rows), TBL_EOF);
    EXPECT_EQ(rows, 2);
    // A cell of a missing column carries a message as its text, so callers must look at the status
    // before using it.
    EXPECT_EQ(tbl_test::cell(t.handle(), 0, 0), (tbl_test::Cell{"NO such column.", TBL_ERR}));
}

// Here lines may hold several keyword lines, each with its own line feed, because the test appends
// the name line directly.
struct KeywordCase {
    const char *label;
    std::string lines;
    Keys keys;
};

void PrintTo(const KeywordCase &c, std::ostream *os) { *os << c.label; }

class KeywordLine : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(KeywordLine, GivesNameAndValue)
{
    const KeywordCase &c = GetParam();
    // The name line ends the keyword block, so every keyword line in the case is a finished one.
    OpenTable t(c.lines + "|a|\n");
    ASSERT_GE(t.handle(), 0);
    EXPECT_EQ(t.keywords(), c.keys);
    // Compared separately because keywords() itself loops up to nkeywords.
    EXPECT_EQ(t.info()->nkeywords, static_cast<int>(c.keys.size()));
}

// A lower-case type word such as char, int, real or float is dropped from the name, but Char is
// kept, giving "Char X". A slash ends int and real values, so 4000/x gives 4000, while an untyped
// 1 / c stays whole. A quoted value ends at the next quote, so 'it''s' gives it. COMMENT and
// HISTORY in any case need no equals sign and keep the blank before their text. A backslash
// followed by a blank or by nothing is a comment and is not counted.
INSTANTIATE_TEST_SUITE_P(
    Tbl, KeywordLine,
    ::testing::Values(
        KeywordCase{"CharQuoted", "\\char OUTPUT_DIR = 'x'\n", {{"OUTPUT_DIR", "x"}}},
        KeywordCase{"IntTyped", "\\int NumTiles = 4\n", {{"NumTiles", "4"}}},
        KeywordCase{"Untyped", "\\CRVAL1 = 10.5\n", {{"CRVAL1", "10.5"}}},
        KeywordCase{"UppercaseIntPrefixOfName", "\\INTTIME = 5\n", {{"INTTIME", "5"}}},
        KeywordCase{"RealCommentAfterSlash", "\\real PIXSCALE = 1.2 / arcsec\n", {{"PIXSCALE", "1.2"}}},
        KeywordCase{"IntNoSlashKeepsValue", "\\int NAXIS1 = 4000 5\n", {{"NAXIS1", "4000 5"}}},
        KeywordCase{"IntSlashCutsValue", "\\int NAXIS1 = 4000/x\n", {{"NAXIS1", "4000"}}},
        KeywordCase{"IntValueStartingWithSlash", "\\int N = /x\n", {{"N", ""}}},
        KeywordCase{"UntypedKeepsSlash", "\\CTYPE1 = 1 / c\n", {{"CTYPE1", "1 / c"}}},
        KeywordCase{"FloatWithTab", "\\float\tA = 2.5\n", {{"A", "2.5"}}},
        KeywordCase{"CharacterWord", "\\character B = 'v w'\n", {{"B", "v w"}}},
        KeywordCase{"MixedCaseTypeWordIsName", "\\Char X = 1\n", {{"Char X", "1"}}},
        KeywordCase{"CommentWithoutEquals", "\\char COMMENT made by hand\n", {{"COMMENT", " made by hand"}}},
        KeywordCase{"HistoryAnyCase", "\\char History of it\n", {{"History", " of it"}}},
        KeywordCase{"QuoteEndsValue", "\\char NAME = 'it''s'\n", {{"NAME", "it"}}},
        KeywordCase{"DoubleQuotesDroppedFromName", "\\\"Q\" = \"z\"\n", {{"Q", "z"}}},
        KeywordCase{"BackslashEndsValue", "\\A = 1 \\ 2\n", {{"A", "1"}}},
        KeywordCase{"BlanksOnlyValue", "\\A =    \n", {{"A", ""}}},
        KeywordCase{"LeadingTabOfValueDropped", "\\A = \t7\n", {{"A", "7"}}},
        KeywordCase{"NoEquals", "\\x\n", {{"x", ""}}},
        KeywordCase{"CommentLinesNotCounted", "\\ a comment\n\\\n\\B=2\n", {{"B", "2"}}},
        KeywordCase{"FixlenIsAKeyword", "\\fixlen = F\n", {{"fixlen", "F"}}},
        KeywordCase{"CarriageReturnBeforeLineFeedDropped", "\\A = v\r\n\\B = 'w'\rx\r\n", {{"A", "v"}, {"B", "w"}}},
        KeywordCase{"DuplicatesKeptInOrder", "\\A = 1\n\\A = 2\n", {{"A", "1"}, {"A", "2"}}}),
    [](const auto &info) { return std::string(info.param.label); });

// Positions count from 0 at the backslash, so a name can use 1 to 255, which is 255 characters.
// The m name has its equals sign at position 261, past the limit, and so gets an empty value. The
// C and R values end well before the limit, so their long comments change nothing.
TEST(Tbl, KeywordTextsComeFromFirst255Positions)
{
    const std::string long_name(300, 'n');
    const std::string long_value(300, 'v');
    OpenTable t("\\" + long_name + "\n\\K = " + long_value + "\n\\" + std::string(260, 'm') + "= 1\n"
                "\\char C = 'x' " + std::string(500, 'c') + "\n\\real R = 2 /" + std::string(400, 'r') + "\n|a|\n");
    ASSERT_GE(t.handle(), 0);
    Keys want = {{std::string(255, 'n'), ""},
                 {"K", std::string(251, 'v')},  // value from position 5 to 255
                 {std::string(255, 'm'), ""},
                 {"C", "x"},
                 {"R", "2"}};
    EXPECT_EQ(t.keywords(), want);
}

// A keyword shortened by the 255-position limit is reported as cut, so a caller
// never takes a shortened directory for the whole one.
TEST(Tbl, KeywordCutAtLimitIsReported)
{
    // At 307 characters, longer than any value the limit leaves room for.
    const std::string dir = "/data/" + std::string(300, 'd') + "/";
    struct Case {
        const char *label;
        std::string line;
        int cut;
    };
    // The flag tells of lost name or value text, not of a long line. With the quote at position 5,
    // 250 characters fill 6 to 255 and the closing quote falls on 256, yet nothing is lost, so the
    // result is 0. In ValueStartsPastLimit the 7 stands at position 264 and is lost whole, so an
    // empty value can also be a cut one.
    const Case cases[] = {
        {"Short", "\\A = 1", 0},
        {"LongValue", "\\char OUTPUT_DIR = '" + dir + "'", 1},
        {"ValueEndsAtLastPositionBlanksAfter", "\\K = " + std::string(251, 'v') + std::string(50, ' '), 0},
        {"ValueEndsAtLastPositionQuoteAfter", "\\K = '" + std::string(250, 'v') + "'" + std::string(50, 'c'), 0},
        {"LongCommentAfterValue", "\\char C = 'x' " + std::string(500, 'c'), 0},
        {"LongCommentAfterSlash", "\\real R = 2 /" + std::string(400, 'r'), 0},
        {"LongNameWithoutEquals", "\\" + std::string(300, 'n'), 1},
        {"EqualsPastLimit", "\\" + std::string(260, 'm') + "= 1", 1},
        {"ValueStartsPastLimit", "\\K =" + std::string(260, ' ') + "7", 1},
    };
    // All lines go into one table in the order of cases, so the keyword index is also the case
    // index.
    std::string text;
    for (const Case &c : cases) text += c.line + "\n";
    OpenTable t(text + "|a|\n");
    ASSERT_GE(t.handle(), 0);
    // The loop below indexes cases by keyword number, so a wrong count has to stop the test here.
    ASSERT_EQ(t.info()->nkeywords, static_cast<int>(std::size(cases)));
    for (int i = 0; i < t.info()->nkeywords; ++i) EXPECT_EQ(tbl_keycut(t.handle(), i), cases[i].cut) << cases[i].label;
    // The count itself is the first index out of range. That, a negative index and a handle this
    // test did not open all give TBL_ERR, which must not be read as a cut flag.
    EXPECT_EQ(tbl_keycut(t.handle(), t.info()->nkeywords), TBL_ERR);
    EXPECT_EQ(tbl_keycut(t.handle(), -1), TBL_ERR);
    EXPECT_EQ(tbl_keycut(t.handle() + 1, 0), TBL_ERR);

    char val[TBL_KEY_LEN];
    int indx = 0;
    ASSERT_EQ(tbl_keyval(t.handle(), "OUTPUT_DIR", val, &indx), 0);
    // The text before the value, through the opening quote, takes positions 0 to 19. That leaves
    // 236 characters: "/data/" and 230 of the d characters.
    EXPECT_EQ(std::string(val), dir.substr(0, 256 - 20));  // positions 20 to 255
    // tbl_keyval counts from 1 and tbl_keycut from 0. OUTPUT_DIR is the second keyword, so indx is
    // 2 and the index to pass is 1.
    EXPECT_EQ(tbl_keycut(t.handle(), indx - 1), 1);
}

// The unfinished line for B is dropped, and no name line follows. The table still opens, with one
// keyword and no columns, so a valid handle does not promise any columns.
TEST(Tbl, FinalKeywordLineWithoutLineFeedIgnored)
{
    OpenTable t("\\A = 1\n\\B = 2");
    ASSERT_GE(t.handle(), 0);
    EXPECT_EQ(t.keywords(), (Keys{{"A", "1"}}));
    EXPECT_EQ(t.ncols(), 0);
}

TEST(Tbl, KeywordLookup)
{
    OpenTable t("\\char OUTPUT_DIR = '/data/'\n\\A = 1\n\\A = 2\n|a|\n");
    ASSERT_GE(t.handle(), 0);
    struct Case {
        const char *asked;
        int result;
        const char *value;
        int indx;
    };
    // Leading blanks of the name asked for are skipped, but a trailing blank or another letter
    // case makes it a different name. Of two keywords named A the first wins, with index 2 as the
    // index counts from 1.
    const Case cases[] = {
        {"OUTPUT_DIR", 0, "/data/", 1},
        {"   OUTPUT_DIR", 0, "/data/", 1},
        {"OUTPUT_DIR ", -1, " ", -1},
        {"output_dir", -1, " ", -1},
        {"A", 0, "1", 2},
        {"B", -1, " ", -1},
    };
    for (const Case &c : cases) {
        // Filled beforehand to show that a failed lookup overwrites the buffer too, with a single
        // blank and not an empty string.
        char val[TBL_KEY_LEN] = "unchanged";
        int indx = 0;
        EXPECT_EQ(tbl_keyval(t.handle(), c.asked, val, &indx), c.result) << c.asked;
        EXPECT_STREQ(val, c.value) << c.asked;
        EXPECT_EQ(indx, c.indx) << c.asked;
    }
}

// A table without keywords answers as for an unknown name: a blank value and index -1.
TEST(Tbl, KeywordLookupWithoutKeywords)
{
    OpenTable t("|a|\n");
    char val[TBL_KEY_LEN] = "x";
    int indx = 0;
    EXPECT_EQ(tbl_keyval(t.handle(), "A", val, &indx), TBL_ERR);
    EXPECT_STREQ(val, " ");
    EXPECT_EQ(indx, -1);
}

TEST(Tbl, KeywordByIndexBeyondCountLeavesBuffers)
{
    OpenTable t("\\A = 1\n|a|\n");
    char key[TBL_KEY_LEN] = "k", val[TBL_KEY_LEN] = "v";
    // With one keyword, 0 is the only valid index. For the others the result is still 0 and the
    // buffers stay as they were, so a caller must compare the index with nkeywords and not rely on
    // the result.
    for (int ith : {1, 5, -1}) {
        EXPECT_EQ(tbl_keyinfo(t.handle(), ith, key, val), 0);
        EXPECT_STREQ(key, "k");
        EXPECT_STREQ(val, "v");
    }
}

TEST(Tbl, AttributeLines)
{
    // The bar lines after the names give type, unit, null text, scale and offset, told apart by
    // their order alone. The seventh bar line adds nothing and is not a row either.
    OpenTable t("|ra  |dec |n|\n"
                "|real|int |c|\n"
                "|deg |    |-|\n"
                "|null|-99 | |\n"
                "|1.5 |2   |x|\n"
                "|0   |--1 |y|\n"
                "|bar six is a data-less line|\n"
                " 1.0  2   a\n");
    ASSERT_GE(t.handle(), 0);
    struct Want {
        const char *name, *type, *unit, *null, *scale, *offset;
        int endcol, width;
    };
    // A blank attribute comes back as a single blank, as for the unit of dec, while an attribute
    // line that is absent altogether gives an empty text. The bars at 5, 10 and 12 give widths 6,
    // 5 and 2.
    const Want want[] = {{"ra", "real", "deg", "null", "1.5", "0", 5, 6},
                         {"dec", "int", " ", "-99", "2", "--1", 10, 5},
                         {"n", "c", "-", " ", "x", "y", 12, 2}};
    ASSERT_EQ(t.ncols(), 3);
    for (int c = 0; c < 3; ++c) {
        struct tbl_colinfo ci {};
        // A marker value: tbl_colinfo must leave precis as the caller set it, so it carries no
        // information about the table.
        ci.precis = 1234;
        ASSERT_EQ(tbl_colinfo(t.handle(), c, &ci), 0);
        EXPECT_STREQ(ci.name, want[c].name);
        EXPECT_STREQ(ci.data_type, want[c].type);
        EXPECT_STREQ(ci.unit, want[c].unit);
        EXPECT_STREQ(ci.null_string, want[c].null);
        EXPECT_STREQ(ci.scale, want[c].scale);
        EXPECT_STREQ(ci.offset, want[c].offset);
        EXPECT_STREQ(ci.display, " ");
        EXPECT_EQ(ci.precis, 1234);
        EXPECT_EQ(ci.endcol, want[c].endcol);
        EXPECT_EQ(ci.byte_width, want[c].width);
    }
    EXPECT_EQ(t.rows(), (Rows{{"1.0", "2", "a"}}));
}

// The table stops after its type line, so the four later attributes are empty and not blank.
TEST(Tbl, MissingAttributeLinesGiveEmptyTexts)
{
    OpenTable t("|a|b|\n|i|r|\n 1 2\n");
    struct tbl_colinfo ci {};
    ASSERT_EQ(tbl_colinfo(t.handle(), 1, &ci), 0);
    EXPECT_STREQ(ci.data_type, "r");
    EXPECT_STREQ(ci.unit, "");
    EXPECT_STREQ(ci.null_string, "");
    EXPECT_STREQ(ci.scale, "");
    EXPECT_STREQ(ci.offset, "");
    // With two columns, index 2 is the first one out of range.
    EXPECT_EQ(tbl_colinfo(t.handle(), 2, &ci), TBL_ERR);
    EXPECT_EQ(tbl_colinfo(t.handle(), -1, &ci), TBL_ERR);
}

// Texts longer than their fields are cut at the field's limit.
TEST(Tbl, LongTextsCutAtTheirLimits)
{
    const std::string name(1000, 'n');
    const std::string unit(200, 'u');
    // The unit is padded to 1000 characters to keep its closing bar under that of the long name;
    // otherwise the m of the second column would fall in the wrong span.
    OpenTable t("|" + name + "|b|\n|" + std::string(1000, 't') + "|i|\n|" + unit + std::string(800, ' ') + "|m|\n 1\n");
    ASSERT_GE(t.handle(), 0);
    struct tbl_colinfo ci {};
    ASSERT_EQ(tbl_colinfo(t.handle(), 0, &ci), 0);
    // Names keep 799 characters, types and units 79.
    EXPECT_EQ(std::string(ci.name), std::string(799, 'n'));
    EXPECT_EQ(std::string(ci.data_type), std::string(79, 't'));
    EXPECT_EQ(std::string(ci.unit), std::string(79, 'u'));
    ASSERT_EQ(tbl_colinfo(t.handle(), 1, &ci), 0);
    EXPECT_STREQ(ci.name, "b");
    EXPECT_STREQ(ci.unit, "m");
    // Cutting the stored name does not move the columns: the long name fills indexes 1 to 1000,
    // its bar is at 1001, b at 1002 and the closing bar at 1003.
    EXPECT_EQ(ci.endcol, 1003);
}

TEST(Tbl, ManyColumnsKeywordsAndLongLines)
{
    // Large counts, to show that tables, keyword lists and lines grow as needed. Each column takes
    // 7 characters, so the name line has 1 + 1234 * 7 = 8639.
    const int ncols = 1234, nkeys = 2500;
    std::string text;
    for (int k = 0; k < nkeys; ++k) text += "\\int K" + std::to_string(k) + " = " + std::to_string(k) + "\n";
    std::string names = "|", row = " ";
    for (int c = 0; c < ncols; ++c) {
        std::string n = "c" + std::to_string(c);
        // Names and values are both padded to 6 characters plus a separator, which keeps every
        // value under its name. The longest, c1233 and 8631, still fit; a longer one would be cut
        // by resize.
        n.resize(6, ' ');
        names += n + "|";
        std::string v = std::to_string(c * 7);
        v.resize(6, ' ');
        row += v + " ";
    }
    text += names + "\n" + row + "\n" + row + "\n";
    // Guards the test itself: with fewer columns the line would no longer be longer than 8192
    // characters.
    ASSERT_GT(names.size(), 8192u);
    OpenTable t(text);
    ASSERT_GE(t.handle(), 0);
    ASSERT_EQ(t.ncols(), ncols);
    ASSERT_EQ(t.info()->nkeywords, nkeys);
    char val[TBL_KEY_LEN];
    int indx;
    ASSERT_EQ(tbl_keyval(t.handle(), "K2499", val, &indx), 0);
    EXPECT_STREQ(val, "2499");
    // K2499 is the last keyword and, counting from 1, number 2500.
    EXPECT_EQ(indx, 2500);
    struct tbl_colinfo ci {};
    ASSERT_EQ(tbl_colinfo(t.handle(), ncols - 1, &ci), 0);
    EXPECT_EQ(std::string(ci.name), "c" + std::to_string(ncols - 1));
    // Row 1 is read before row 0, so this also covers going back in the file. Column 1233 holds
    // 1233 * 7 = 8631.
    EXPECT_EQ(tbl_test::cell(t.handle(), 1, ncols - 1), (tbl_test::Cell{std::to_string((ncols - 1) * 7), 0}));
    EXPECT_EQ(tbl_test::cell(t.handle(), 0, 600), (tbl_test::Cell{"4200", 0}));
    int rows = 0;
    EXPECT_EQ(tbl_numcheck(t.handle(), &rows), TBL_EOF);
    EXPECT_EQ(rows, 2);
}

// Without bars the words of the first line define the columns, and the same line is row 0. One
// line is thus enough to check 700 columns and their values, from the last cell back to the first.
TEST(Tbl, WordFormWithManyColumns)
{
    std::string line;
    for (int c = 0; c < 700; ++c) line += std::to_string(c) + " ";
    OpenTable t(line + "\n");
    ASSERT_EQ(t.ncols(), 700);
    EXPECT_EQ(tbl_test::cell(t.handle(), 0, 699), (tbl_test::Cell{"699", 0}));
    EXPECT_EQ(tbl_test::cell(t.handle(), 0, 0), (tbl_test::Cell{"0", 0}));
}
