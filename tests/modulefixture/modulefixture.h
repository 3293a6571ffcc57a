// Helpers for tests that call the image modules' steps in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace modulefixture {

// Collects what is printed on standard output from construction until finish()
// (or destruction, which restores standard output and drops the text).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Restores standard output and returns what was printed; call once.
    std::string finish();

private:
    FILE *file_ = nullptr;
    int saved_ = -1;
};

// Runs `fn` with standard output sent to a temporary file; returns what it printed.
std::string capture_stdout(const std::function<void()> &fn);

// `out` with the banner's local time shown as "<TIME>" and the error report's processor
// time as "<T>", so whole outputs of runs can be compared.
std::string mask_times(const std::string &out);

// Checksum of every file under folder `dir` (folders shown as "<folder>"), by path relative to
// it: two snapshots are equal when no file was changed, added, removed or replaced. What is no
// regular file is shown by its kind and never opened: "<link to TARGET>", "<character device
// MAJOR,MINOR>", "<FIFO>", "<socket>".
std::map<std::string, std::string> folder_snapshot(const std::string &dir);

// Makes at `path` a node that stands for a device: a character device like /dev/null where
// mknod is permitted (as root), else a FIFO. Returns the snapshot text of what it made, or ""
// when it could make neither.
std::string make_device_node(const std::string &path);

// Whether `path`, read by its literal name (a link is not followed), is a regular file laid out
// as FITS: whole records of 2880 bytes, the first beginning with the SIMPLE card.
bool is_fits_file(const std::string &path);

// Binds a local socket at `path` and closes it, so that the node stays; false when it cannot.
bool make_socket_node(const std::string &path);

// The keys and ids of the System V shared memory segments there are now ("key id" each).
std::vector<std::string> shared_memory_segments();

// What the table reader prints for a line that never ends.
inline const std::string kEndlessLine =
    "Error in reading input file: a line runs on past 2147483647 bytes without a line feed";

// Whether `text` ends with `tail`.
bool ends_with(const std::string &text, const std::string &tail);

// A geometry or tile table without keywords (so its paths are the file names as written):
// the identifier column `id_column` (image_id or Tile_id), then ImageX, ImageY, OffsetX,
// OffsetY and filename, one row of six cells per image.
std::string geometry_table(const char *id_column, const std::vector<std::vector<std::string>> &rows);

// A listening TCP socket on the loopback address that takes every connection and closes it
// at once (so a client that reaches it fails fast), closed when the object dies; for runs
// that must make no connection.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;
    int port() const { return port_; }
    // Whether any connection came in so far.
    bool connected() const { return connections_ > 0; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

// A named pipe at `path` that serves `head` and then zeros without end (a line that never
// ends, past any size a file could have) to its readers until the object dies. A reader that
// opens and closes it unread (a program that only tests a file before it reads it) leaves
// the stream to the next reader whole: the writer keeps its end open throughout.
class EndlessPipe {
public:
    EndlessPipe(std::string path, std::string head);
    ~EndlessPipe();
    EndlessPipe(const EndlessPipe &) = delete;
    EndlessPipe &operator=(const EndlessPipe &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// A table or list path that names no plain local file, with the name of its case.
struct NonLocalPath {
    const char *name;
    std::string path;
};

// The paths a module must not open from a table or list: a URL to `listener`, a filter and a
// memory file on the local image `image`, a compressed-name guess `guess` (whose ".gz" copy
// the caller writes, the name itself being no file) and the folder `folder`.
std::vector<NonLocalPath> non_local_paths(const LoopbackListener &listener, const std::string &image,
                                          const std::string &guess, const std::string &folder);

// A module's run records, set to their defaults by the module's init step.
template <class Fnames, class Lists, class Fits, class Constants, class Status,
          void (*Init)(Fnames *, Lists *, Fits *, Constants *, Status *)>
struct Records {
    Fnames fnames{};
    Lists lists{};
    Fits fits{};
    Constants constants{};
    Status status{};
    Records() { Init(&fnames, &lists, &fits, &constants, &status); }
};

// A command line: `program` followed by `args`, as argc and a null-ended argv.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    Argv(const char *program, std::vector<std::string> args) : words(std::move(args))
    {
        words.insert(words.begin(), program);
        for (auto &w : words) ptrs.push_back(&w[0]);
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char **argv() { return ptrs.data(); }
};

// Runs a module's geometry step on fresh records and keeps what it stored and printed;
// frees whatever the step allocated.
template <class Constants, class Fnames, class Lists, class Status,
          void (*Step)(Constants *, Fnames *, Lists *, Status *)>
struct GeomRun {
    Constants c{};
    Fnames f{};
    Lists l{};
    Status s{};
    std::string out;

    ~GeomRun()
    {
        for (int k = 0; l.Images && k < l.Num_Images; ++k) std::free(l.Images[k]);
        std::free(l.Images);
        for (int *a : {c.Img_Id, c.Img_Xsize, c.Img_Ysize, c.Img_Xoff, c.Img_Yoff}) std::free(a);
    }
    void run(const std::string &name, int verbose = 0)
    {
        ASSERT_LT(name.size(), sizeof f.CP_Fname_Geom_In);
        std::memcpy(f.CP_Fname_Geom_In, name.c_str(), name.size() + 1);
        s.I_Verbose = verbose;
        out = capture_stdout([&] { Step(&c, &f, &l, &s); });
    }
    std::vector<std::string> paths() const
    {
        std::vector<std::string> v;
        for (int k = 0; k < l.Num_Images; ++k) v.emplace_back(l.Images[k]);
        return v;
    }
    // Width, height, x offset, y offset of every image.
    std::vector<std::vector<int>> boxes() const
    {
        std::vector<std::vector<int>> v;
        for (int k = 0; k < l.Num_Images; ++k)
            v.push_back({c.Img_Xsize[k], c.Img_Ysize[k], c.Img_Xoff[k], c.Img_Yoff[k]});
        return v;
    }
};

}  // namespace modulefixture
