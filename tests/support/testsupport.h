// Small helpers shared by the test suites: scratch folders, whole-file I/O and
// running a real program with its standard output captured.
#pragma once

#include <string>
#include <vector>

namespace tessel_test {

// Absolute path of a program built into build/bin.
std::string program(const std::string &name);

struct RunResult {
    std::string out;  // everything written to standard output
    int status = -1;  // exit status, or 128 + signal number when killed
};

// Limits of a run: its address space in megabytes, and its time in seconds,
// after which SIGALRM ends it (status 128 + 14); 0 leaves either unlimited. With `files`,
// the run may hold that many descriptors at once (RLIMIT_NOFILE) and starts with only its
// standard input, output and error open.
struct Limits {
    long mbytes = 0;
    double seconds = 0;
    long files = 0;
};

// Runs program `exe` with `args` in folder `cwd` (empty: current folder), with no
// standard input; standard error is passed through to the test log.
RunResult run(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd = "",
              const Limits &limits = {});

// A fresh folder under the system temporary folder, removed when the object dies.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &text);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

}  // namespace tessel_test
