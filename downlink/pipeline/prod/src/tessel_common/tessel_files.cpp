#include "tessel_files.h"

#include <algorithm>
#include <cerrno>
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

FileKey existing_key(const struct stat &st)
{
    return FileKey{EXISTING, static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                   std::string()};
}

FileKey new_file_key(const std::string &name)
{
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return FileKey{NEW_IN_FOLDER, static_cast<unsigned long long>(st.st_dev),
                       static_cast<unsigned long long>(st.st_ino), base};
    return FileKey{NO_FOLDER, 0, 0, name};
}

}  // namespace

const char *tessel_local_name(const char *path)
{
    while (*path == ' ') ++path;
    return path;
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
    return fits_open_diskfile(fptr, name.c_str(), READONLY, status);
}

bool tessel_open_header_records(int fd, long long size, std::unique_ptr<char[]> &keep, fitsfile **fptr)
{
    constexpr long long kHeadBytes = 2 * 2880;
    const size_t n = static_cast<size_t>(std::min(kHeadBytes, std::max(size, 0LL)));
    std::unique_ptr<char[]> head(new (std::nothrow) char[kHeadBytes]);
    if (n == 0 || !head) return false;
    for (size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd, head.get() + got, n - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    void *mem = head.get();
    size_t mem_size = n;
    int st = 0;
    fitsfile *raw = nullptr;
    // Without its END card in these records the open fails.
    if (fits_open_memfile(&raw, "header", READONLY, &mem, &mem_size, 0, nullptr, &st) != 0) return false;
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

std::string tessel_fits_disk_name(const char *name)
{
    name = tessel_local_name(name);
    if (*name == '!') ++name;
    return tessel_local_name(name);
}

std::vector<std::string> tessel_run_inputs(const char *namelist, const char *fif, const char *geom,
                                           const char *const *images, int n)
{
    std::vector<std::string> inputs = {namelist, fif, geom};
    for (int k = 0; k < n; ++k) inputs.emplace_back(tessel_local_path(images[k]));
    return inputs;
}

bool tessel_check_outputs(const std::vector<std::string> &inputs, const std::vector<std::string> &outputs,
                          int refused, int *status_word)
{
    std::vector<std::pair<FileKey, size_t>> in_keys;
    in_keys.reserve(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        struct stat st {};
        if (!inputs[i].empty() && ::stat(inputs[i].c_str(), &st) == 0) in_keys.emplace_back(existing_key(st), i);
    }
    std::sort(in_keys.begin(), in_keys.end());

    std::map<FileKey, size_t> seen;
    for (size_t o = 0; o < outputs.size(); ++o) {
        const std::string &name = outputs[o];
        if (name.empty()) continue;
        struct stat st {};
        FileKey key;
        if (::stat(name.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                std::printf("Error: output file %s is a folder\n", name.c_str());
                *status_word = refused;
                return false;
            }
            key = existing_key(st);
            auto in = std::lower_bound(in_keys.begin(), in_keys.end(), std::make_pair(key, size_t{0}));
            if (in != in_keys.end() && in->first == key) {
                std::printf("Error: output file %s is the input file %s\n", name.c_str(),
                            inputs[in->second].c_str());
                *status_word = refused;
                return false;
            }
        } else {
            key = new_file_key(name);
        }
        auto [at, fresh] = seen.emplace(key, o);
        if (!fresh) {
            std::printf("Error: output files %s and %s are the same file\n", outputs[at->second].c_str(),
                        name.c_str());
            *status_word = refused;
            return false;
        }
    }
    return true;
}
