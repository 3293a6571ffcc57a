#include "tessel_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <tuple>
#include <utility>

namespace {

// Which file a name stands for: an existing file by device and inode; a file still to be
// created by the device and inode of its folder and its own name; a name whose folder does
// not exist (it cannot be created) by its text.
enum KeyKind { EXISTING, NEW_IN_FOLDER, NO_FOLDER };
using FileKey = std::tuple<int, unsigned long long, unsigned long long, std::string>;

// stat follows links, so a symbolic or hard link gives the same key as the file it leads to.
FileKey existing_key(const struct stat &st)
{
    return FileKey{EXISTING, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                   std::string()};
}

// A name that holds no file yet: a dangling link is followed by hand, since writing through it
// creates its target; then the folder and last name of what would be made.
FileKey new_file_key(std::string name)
{
    for (int hops = 0; hops < 16; ++hops) {
        struct stat ls {};
        char target[4096];
        const ssize_t n = ::lstat(name.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode)
                              ? ::readlink(name.c_str(), target, sizeof target - 1)
                              : -1;
        if (n <= 0) break;
        const std::string link(target, static_cast<size_t>(n));
        const size_t slash = name.rfind('/');
        name = link[0] == '/' || slash == std::string::npos ? link : name.substr(0, slash + 1) + link;
    }
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return FileKey{NEW_IN_FOLDER, static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino), base};
    return FileKey{NO_FOLDER, 0, 0, name};
}

// Prints the fault of a refused run as a line and stores `refused`; false.
__attribute__((format(printf, 3, 4))) bool refuse(int refused, int *status_word, const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    *status_word = refused;
    return false;
}

}  // namespace

// Skips spaces but not tabs; a path of nothing but spaces gives an empty name.
const char *tessel_local_name(const char *path)
{
    while (*path == ' ') ++path;
    return path;
}

std::string tessel_library_name(const char *name)
{
    return name[0] == '/' ? std::string(name) : "./" + std::string(name);
}

std::string tessel_local_path(const char *path)
{
    std::string name = tessel_local_name(path);
    const size_t end = name.find_last_not_of(' ');
    name.erase(end == std::string::npos ? 0 : end + 1);
    return name;
}

int tessel_open_local(fitsfile **fptr, const char *path, int *status)
{
    if (*status > 0) return *status;
    const std::string name = tessel_local_path(path);
    // The disk-file open still tries a compressed name (name.gz) when the name itself is
    // missing, so the file must be there as named.
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *status = FILE_NOT_OPENED;
        return *status;
    }
    return fits_open_diskfile(fptr, tessel_library_name(name.c_str()).c_str(), READONLY, status);
}

bool tessel_open_header_records(int fd, long long size, std::unique_ptr<char[]> &keep, fitsfile **fptr)
{
    // Two FITS records make 5760 bytes. A smaller file is read to its size, and a size of 0 or
    // less makes n 0 and the result false.
    constexpr long long kHeadBytes = 2 * 2880;
    const size_t n = static_cast<size_t>(std::min(kHeadBytes, std::max(size, 0LL)));
    std::unique_ptr<char[]> head(new (std::nothrow) char[kHeadBytes]);
    if (n == 0 || !head) return false;
    // pread may deliver fewer bytes than asked, so the loop goes on from got. It retries after a
    // signal and gives up on an error or when the file ends early.
    for (size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd, head.get() + got, n - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    void *mem = head.get();
    size_t mem_size = n;
    // The status of this attempt stays local, so a failure here does not keep the caller from
    // trying the file open.
    int st = 0;
    fitsfile *raw = nullptr;
    // Without its END card in these records the open fails.
    if (fits_open_memfile(&raw, "header", READONLY, &mem, &mem_size, 0, nullptr, &st) != 0) return false;
    // Ownership passes only after the open has succeeded, so a failure leaves keep as it was; the
    // move does not change the address of the bytes.
    keep = std::move(head);
    *fptr = raw;
    return true;
}

int tessel_open_local_header(fitsfile **fptr, const char *path, std::unique_ptr<char[]> &keep, int *status)
{
    if (*status > 0) return *status;
    const int fd = ::open(tessel_local_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st {};
        const bool opened = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                            tessel_open_header_records(fd, static_cast<long long>(st.st_size), keep, fptr);
        ::close(fd);
        if (opened) return *status;
    }
    // Otherwise the file open decides, with its own failures.
    return tessel_open_local(fptr, path, status);
}

const tcolumn *tessel_image_column(const fitsfile *f)
{
    const FITSfile *file = f->Fptr;
    if (file->hdutype != IMAGE_HDU || file->tableptr == nullptr || file->tfield < 2) return nullptr;
    return &file->tableptr[1];
}

// For " ! a.fits" the result is "a.fits". Only one "!" is taken off, so "!!a.fits" gives
// "!a.fits".
std::string tessel_fits_disk_name(const char *name)
{
    name = tessel_local_name(name);
    if (*name == '!') ++name;
    return tessel_local_name(name);
}

int tessel_create_local(fitsfile **fptr, const char *name, TesselMadeFile *made, int *status)
{
    if (*status > 0) return *status;
    const bool replace = *tessel_local_name(name) == '!';
    const std::string disk = tessel_fits_disk_name(name);
    struct stat st {};
    if (disk.empty()) return *status = FILE_NOT_CREATED;
    if (::lstat(disk.c_str(), &st) == 0) {
        if (!replace || !S_ISREG(st.st_mode) || ::unlink(disk.c_str()) != 0) return *status = FILE_NOT_CREATED;
    } else if (errno != ENOENT) {
        return *status = FILE_NOT_CREATED;
    }
    // The disk-file create refuses a name that holds anything, and makes a regular file.
    if (fits_create_diskfile(fptr, tessel_library_name(disk.c_str()).c_str(), status) != 0) return *status;
    made->disk = disk;
    made->dev = 0;
    made->ino = 0;
    if (::lstat(disk.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        made->dev = st.st_dev;
        made->ino = st.st_ino;
    }
    return *status;
}

void tessel_remove_made(const TesselMadeFile &made)
{
    struct stat st {};
    if (made.ino != 0 && ::lstat(made.disk.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == made.dev &&
        st.st_ino == made.ino)
        ::unlink(made.disk.c_str());
}

void TesselDiscard::operator()(fitsfile *f) const
{
    tessel_remove_made(made);
    int st = 0;
    fits_close_file(f, &st);
}

std::vector<std::string> tessel_run_inputs(const char *namelist, const char *fif, const char *geom,
                                           const char *const *images, int n)
{
    std::vector<std::string> inputs = {namelist, fif, geom};
    for (int k = 0; k < n; ++k) inputs.emplace_back(tessel_local_path(images[k]));
    return inputs;
}

bool tessel_check_outputs(const std::vector<std::string> &inputs, const std::vector<std::string> &text_outputs,
                          const std::vector<std::string> &fits_outputs, int refused, int *status_word)
{
    std::vector<std::pair<FileKey, size_t>> in_keys;
    in_keys.reserve(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        struct stat st {};
        if (!inputs[i].empty() && ::stat(inputs[i].c_str(), &st) == 0) in_keys.emplace_back(existing_key(st), i);
    }
    std::sort(in_keys.begin(), in_keys.end());

    std::map<FileKey, const std::string *> seen;
    const auto check = [&](const std::string &name, bool fits) {
        if (name.empty()) return true;
        struct stat st {};
        // A FITS output is created anew: only a regular file may stand under its name.
        if (fits && ::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return refuse(refused, status_word, "Error: output file %s is not a regular file\n", name.c_str());
        FileKey key;
        if (::stat(name.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode))
                return refuse(refused, status_word, "Error: output file %s is a folder\n", name.c_str());
            key = existing_key(st);
            auto in = std::lower_bound(in_keys.begin(), in_keys.end(), std::make_pair(key, size_t{0}));
            if (in != in_keys.end() && in->first == key)
                return refuse(refused, status_word, "Error: output file %s is the input file %s\n", name.c_str(),
                              inputs[in->second].c_str());
            if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return true;
        } else {
            key = new_file_key(name);
        }
        auto [at, fresh] = seen.emplace(key, &name);
        if (!fresh)
            return refuse(refused, status_word, "Error: output files %s and %s are the same file\n",
                          at->second->c_str(), name.c_str());
        return true;
    };
    for (const std::string &name : text_outputs)
        if (!check(name, false)) return false;
    for (const std::string &name : fits_outputs)
        if (!check(name, true)) return false;
    return true;
}
