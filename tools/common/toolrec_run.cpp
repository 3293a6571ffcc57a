// Run conventions shared by the tools: format builders, start and end lines,
// arguments and the file tests made before anything is written.
#include <sys/stat.h>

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

bool output_is_input(std::string_view output, const std::vector<std::string_view> &inputs)
{
    std::string out(trimmed(output));
    struct stat so;
    // stat resolves the folders and links of the name: a file that does not
    // exist yet cannot be one of the inputs.
    if (out.empty() || ::stat(out.c_str(), &so) != 0) return false;
    for (std::string_view in : inputs) {
        std::string name(trimmed(in));
        struct stat si;
        if (!name.empty() && ::stat(name.c_str(), &si) == 0 && si.st_dev == so.st_dev && si.st_ino == so.st_ino)
            return true;
    }
    return false;
}

}  // namespace toolrec
