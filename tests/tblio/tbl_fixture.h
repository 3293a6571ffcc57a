// Tables written as text into a scratch folder and opened through tbl_open.
#pragma once

#include <string>
#include <vector>

#include "tbl.h"
#include "testsupport.h"

namespace tbl_test {

struct Cell {
    std::string text;
    int stat;
};

// The status starts at 99 so that a call which never sets it shows up in a comparison. A null text
// becomes "<null>", as a std::string cannot be built from a null pointer.
inline Cell cell(int handle, int row, int col)
{
    int stat = 99;
    const char *text = tbl_colstr(handle, row, col, &stat);
    return {text ? text : "<null>", stat};
}

inline bool operator==(const Cell &a, const Cell &b) { return a.text == b.text && a.stat == b.stat; }
inline std::ostream &operator<<(std::ostream &os, const Cell &c) { return os << "{\"" << c.text << "\", " << c.stat << "}"; }

// Every cell of row `row`, in column order.
inline std::vector<std::string> row_texts(int handle, int row, int ncols)
{
    std::vector<std::string> out;
    for (int c = 0; c < ncols; ++c) out.push_back(cell(handle, row, c).text);
    return out;
}

// endcol is the zero-based index of the closing bar, and width reaches back to just after the
// previous bar. In "|ra|dec|" ra has 3 and 4, the first column also counting index 0, and dec has
// 7 and 4.
struct Column {
    std::string name;
    int endcol;
    int width;
    bool operator==(const Column &o) const { return name == o.name && endcol == o.endcol && width == o.width; }
};
inline std::ostream &operator<<(std::ostream &os, const Column &c)
{
    return os << "{" << c.name << " endcol " << c.endcol << " width " << c.width << "}";
}

// A table file in its own scratch folder, open for the life of the object.
class OpenTable {
public:
    // A failed open does not throw; tests check handle() first.
    explicit OpenTable(const std::string &text, const std::string &name = "t.tbl") : path_(dir_.file(name))
    {
        tessel_test::write_file(path_, text);
        handle_ = tbl_open(path_.c_str(), &info_);
        if (handle_ >= 0) owner_.reset(handle_);
    }
    int handle() const { return handle_; }
    tbl_filinfo *info() const { return info_; }
    const std::string &path() const { return path_; }
    int ncols() const { return info_ ? info_->ncols : 0; }

    std::vector<Column> columns() const
    {
        std::vector<Column> out;
        for (int c = 0; c < ncols(); ++c) {
            // The word struct is needed because a function has the same name.
            struct tbl_colinfo ci {};
            if (tbl_colinfo(handle_, c, &ci) != 0) break;
            out.push_back({ci.name, ci.endcol, ci.byte_width});
        }
        return out;
    }

    std::vector<std::pair<std::string, std::string>> keywords() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (int i = 0; info_ && i < info_->nkeywords; ++i) {
            // Cleared on each pass, so an entry that is not filled in reads as empty and not as
            // the one before.
            char key[TBL_KEY_LEN] = {}, val[TBL_KEY_LEN] = {};
            tbl_keyinfo(handle_, i, key, val);
            out.emplace_back(key, val);
        }
        return out;
    }

    // All data rows read in order until the end status.
    std::vector<std::vector<std::string>> rows() const
    {
        std::vector<std::vector<std::string>> out;
        for (int r = 0;; ++r) {
            // Without columns there is no cell whose status could end the loop, so the table
            // counts as having no rows.
            if (ncols() == 0) break;
            if (cell(handle_, r, 0).stat != 0) break;
            out.push_back(row_texts(handle_, r, ncols()));
        }
        return out;
    }

private:
    // Members are built in this order and destroyed in reverse: path_ needs dir_, and owner_ goes
    // before dir_ removes the folder.
    tessel_test::ScratchDir dir_;
    std::string path_;
    tbl_filinfo *info_ = nullptr;
    int handle_ = -1;
    tbl_owner owner_;
};

}  // namespace tbl_test
