// Run conventions shared by the tools: format builders, start and end lines,
// arguments and the file tests made before anything is written.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "toolrec.h"

namespace toolrec {

namespace {
// n right-justified in w characters; asterisks when it does not fit.
void put_width(std::string &s, int n, int w)
{
    std::string d = std::to_string(n);
    if (static_cast<int>(d.size()) > w)
        s.append(static_cast<std::size_t>(w), '*');
    else
        s.append(static_cast<std::size_t>(w) - d.size(), ' ').append(d);
}

void pad_to(std::string &s, std::size_t size)
{
    if (s.size() < size) s.append(size - s.size(), ' ');
}
}  // namespace

void makefmt(std::string &fmt, int n)
{
    fmt = "('\\ ',A";
    put_width(fmt, n, 4);
    fmt += ')';
    pad_to(fmt, 14);
}

void makefmta(std::string &fmt, int n, std::size_t size)
{
    fmt = "(A";
    put_width(fmt, n, 4);
    fmt += ')';
    pad_to(fmt, size);
}

void makefmti(std::string &fmt, int n)
{
    fmt = "(I";
    put_width(fmt, n, 4);
    fmt += ')';
    pad_to(fmt, 11);
}

void makefmtf(std::string &fmt, int n, char d)
{
    fmt = "(1pE";
    put_width(fmt, n, 2);
    fmt += "  .";
    fmt += d;
    fmt += ')';
    pad_to(fmt, 11);
}

void stop(int status)
{
    bool console_ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    std::fflush(nullptr);
    if (status == kStatusOk && !console_ok) status = kStatusFault;
    std::exit(status);
}

void require_file(std::string_view name, const char *text)
{
    if (file_exists(name)) return;
    message(text, trimmed(name));
    stop(kStatusError);
}

void startline(std::string_view tool, std::string_view vsn)
{
    message(tool, " vsn ", vsn, " execution begun ", trimmed(datetext()));
}

void endline(std::string_view tool, std::string_view vsn)
{
    message(tool, " vsn ", vsn, " execution ended ", trimmed(datetext()));
}

std::string getarg(int argc, char **argv, int i, std::size_t size)
{
    if (i < 1 || i >= argc || !argv[i]) return std::string(size, ' ');
    return padded(argv[i], size);
}

bool optmatch(std::string_view arg, std::string_view opt, std::size_t len)
{
    return padded(arg, len) == padded(opt, len);
}

bool file_exists(std::string_view name)
{
    std::string t(trimmed(name));
    if (t.empty()) return false;
    struct stat st;
    return ::stat(t.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool name_too_long(std::string_view arg) { return trimlen(arg) > kNameSize; }

namespace {

// What a name stands for: an existing file by its device and inode (links
// followed); a file not made yet by its folder's device and inode and its last
// component, so that ./v.tbl and v.tbl are one file before either exists; a name
// whose folder cannot be found by the name itself.
struct FileId {
    enum { file, new_file, unresolved } kind = unresolved;
    dev_t dev = 0;
    ino_t ino = 0;
    bool stream = false;  // a character device such as /dev/null, or a FIFO
    std::string leaf;     // new_file: last component; unresolved: the name

    bool operator==(const FileId &o) const
    {
        if (kind != o.kind) return false;
        if (kind == unresolved) return leaf == o.leaf;
        return dev == o.dev && ino == o.ino && (kind == file || leaf == o.leaf);
    }
};

FileId file_id(std::string name)
{
    FileId id;
    struct stat st;
    // A dangling link is followed by hand: writing to it creates its target.
    for (int hops = 0; hops < 16; ++hops) {
        if (::stat(name.c_str(), &st) == 0) {
            id.kind = FileId::file;
            id.dev = st.st_dev;
            id.ino = st.st_ino;
            id.stream = S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
            return id;
        }
        char target[4096];
        ssize_t n = ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)
                        ? ::readlink(name.c_str(), target, sizeof target - 1)
                        : -1;
        if (n <= 0) break;
        std::string t(target, static_cast<std::size_t>(n));
        std::size_t slash = name.rfind('/');
        name = t[0] == '/' || slash == std::string::npos ? t : name.substr(0, slash + 1) + t;
    }
    std::size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    id.leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!id.leaf.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        id.kind = FileId::new_file;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
    } else {
        id.leaf = name;
    }
    return id;
}

}  // namespace

bool output_is_input(std::string_view output, const std::vector<std::string_view> &inputs)
{
    std::string out(trimmed(output));
    if (out.empty()) return false;
    FileId o = file_id(out);
    for (std::string_view in : inputs) {
        std::string name(trimmed(in));
        if (!name.empty() && file_id(name) == o) return true;
    }
    return false;
}

bool same_output(std::string_view a, std::string_view b)
{
    std::string x(trimmed(a)), y(trimmed(b));
    if (x.empty() || y.empty()) return false;
    FileId ia = file_id(x);
    return !ia.stream && ia == file_id(y);
}

}  // namespace toolrec
