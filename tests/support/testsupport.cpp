/*
 * Runs built programs as child processes and gives tests disposable folders and whole-file I/O to
 * feed and inspect them. A run forks and sets up the child's descriptors, folder and limits before
 * exec, while the parent drains a pipe to its end and then collects the exit status. A failed pipe
 * or fork throws; a folder, memory or descriptor limit or exec that fails in the child becomes
 * exit status 127.
 */
#include "testsupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessel_test {

std::string program(const std::string &name)
{
    return std::string(TESSEL_BIN_DIR) + "/" + name;
}

RunResult run(const std::string &exe, const std::vector<std::string> &args, const std::string &cwd,
              const Limits &limits)
{
    int pipefd[2];
    if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(pipefd[1], STDOUT_FILENO);
        close(pipefd[0]);
        close(pipefd[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        // With standard input closed in the parent, open may return 0 itself, and closing that
        // would undo the redirection.
        if (devnull > STDERR_FILENO) close(devnull);
        // _exit skips the exit handlers and unflushed stdio buffers that the child inherited from
        // the test process.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        if (limits.mbytes > 0) {
            rlimit as{static_cast<rlim_t>(limits.mbytes) << 20, static_cast<rlim_t>(limits.mbytes) << 20};
            if (setrlimit(RLIMIT_AS, &as) != 0) _exit(127);
        }
        if (limits.files > 0) {
            // Whatever the test process holds open stays behind.
            for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) close(fd);
            rlimit nofile{static_cast<rlim_t>(limits.files), static_cast<rlim_t>(limits.files)};
            if (setrlimit(RLIMIT_NOFILE, &nofile) != 0) _exit(127);
        }
        if (limits.seconds > 0) {
            // The timer outlives exec and ends a run that never stops.
            itimerval t{};
            // Splits the time into whole seconds and microseconds: 2.25 gives tv_sec 2 and tv_usec
            // 250000. With it_interval left zero the timer fires once.
            double whole = static_cast<double>(static_cast<time_t>(limits.seconds));
            t.it_value.tv_sec = static_cast<time_t>(whole);
            t.it_value.tv_usec = static_cast<suseconds_t>((limits.seconds - whole) * 1e6);
            setitimer(ITIMER_REAL, &t, nullptr);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(exe.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held this write end, read would never see end of file.
    close(pipefd[1]);
    RunResult result;
    char buf[65536];
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.out.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int wstatus = 0;
    // Waiting comes after draining: a child blocked on a full pipe would never exit.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    return result;
}

ScratchDir::ScratchDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessel_test_XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // An empty file inserts nothing and sets failbit on ss, but str() still gives an empty string.
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

}  // namespace tessel_test
