/*
 * Gives tests of command-line steps their surroundings: redirected standard output, input nodes of
 * unusual kinds, and records of what a run left behind. The capture swaps file descriptor targets,
 * so it acts on the whole process, and captures that overlap must end in reverse order. Snapshots
 * and node makers share one set of marker texts, which lets a test compare the two directly. The
 * pipe and the listener each run a thread from constructor to destructor, and their destructors
 * first unblock that thread, then join it.
 */
#include "modulefixture.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace modulefixture {

StdoutCapture::StdoutCapture()
{
    // Text already buffered must go to the old target before the descriptor changes, or it would
    // turn up in the capture.
    std::fflush(stdout);
    file_ = std::tmpfile();
    if (!file_) throw std::runtime_error("tmpfile failed");
    saved_ = dup(fileno(stdout));
    dup2(fileno(file_), fileno(stdout));
}

StdoutCapture::~StdoutCapture()
{
    if (file_) finish();
}

std::string StdoutCapture::finish()
{
    // Flushing comes before the switch back, so that text still in the buffer lands in the
    // temporary file and not on the restored output.
    std::fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    std::string text;
    // The duplicated descriptor shares its file offset with `file_`, which therefore stands at the
    // end of what was printed.
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::fclose(file_);
    // Marks the capture as finished, so the destructor does not restore and close a second time.
    file_ = nullptr;
    return text;
}

std::string capture_stdout(const std::function<void()> &fn)
{
    // If `fn` throws, the destructor of `capture` still restores standard output.
    StdoutCapture capture;
    fn();
    return capture.finish();
}

std::string mask_times(const std::string &out)
{
    // The time must be exactly 24 characters up to the line feed, the length of ctime's text
    // without its own; only the first such line is masked, while processor times are masked
    // wherever they occur.
    static const std::regex banner_time("Processing time [^\n]{24}\n");
    static const std::regex cpu_time("Time = [ 0-9]+\\.[0-9]{3} seconds\n");
    std::string s = std::regex_replace(out, banner_time, "Processing time <TIME>\n",
                                       std::regex_constants::format_first_only);
    return std::regex_replace(s, cpu_time, "Time = <T> seconds\n");
}

bool ends_with(const std::string &text, const std::string &tail)
{
    // The size test comes first because the unsigned difference would wrap for a tail longer than
    // the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string geometry_table(const char *id_column, const std::vector<std::vector<std::string>> &rows)
{
    const char *const names[] = {id_column, "ImageX", "ImageY", "OffsetX", "OffsetY", "filename"};
    const size_t width[] = {8, 12, 12, 12, 12, 40};
    std::string t;
    for (size_t i = 0; i < 6; ++i)
        t += "|" + std::string(names[i]) + std::string(width[i] - std::strlen(names[i]), ' ');
    t += "|\n";
    for (const auto &row : rows) {
        for (size_t i = 0; i < 6; ++i) {
            // A cell may not be longer than its column, since the difference is unsigned. With
            // width 8, "1" becomes a blank, seven blanks and "1", nine characters like "|image_id"
            // above it. Only the file name is left-justified.
            const std::string pad(width[i] - row[i].size(), ' ');
            t += " " + (i == 5 ? row[i] + pad : pad + row[i]);
        }
        t += "\n";
    }
    return t;
}

std::map<std::string, std::string> folder_snapshot(const std::string &dir)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string path = e.path().lexically_relative(dir).string();
        // Looks at the entry itself, so a link is recorded as a link even when its target is a
        // folder or is missing.
        const fs::file_status kind = e.symlink_status();
        if (fs::is_directory(kind)) {
            out[path] = "<folder>";
            continue;
        }
        if (fs::is_symlink(kind)) {
            out[path] = "<link to " + fs::read_symlink(e.path()).string() + ">";
            continue;
        }
        // Must come before the open below, which would block on a FIFO that has no writer.
        if (!fs::is_regular_file(kind)) {
            struct stat st {};
            lstat(e.path().c_str(), &st);
            out[path] = S_ISCHR(st.st_mode)    ? "<character device " + std::to_string(major(st.st_rdev)) + "," +
                                                  std::to_string(minor(st.st_rdev)) + ">"
                        : S_ISFIFO(st.st_mode) ? "<FIFO>"
                        : S_ISSOCK(st.st_mode) ? "<socket>"
                                               : "<other>";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        out[path] = std::to_string(std::hash<std::string>{}(bytes.str()));
    }
    return out;
}

std::string make_device_node(const std::string &path)
{
    // The returned texts must stay the same as those folder_snapshot builds for these kinds.
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return "<character device 1,3>";
    if (mkfifo(path.c_str(), 0666) == 0) return "<FIFO>";
    return "";
}

bool is_fits_file(const std::string &path)
{
    struct stat st {};
    // Zero is a multiple of 2880, so an empty file needs its own test; 5760 bytes pass, 5761 do
    // not. Checking the kind first keeps the open below away from FIFOs and devices.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || st.st_size % 2880 != 0)
        return false;
    std::ifstream in(path, std::ios::binary);
    char head[9] = {};
    in.read(head, sizeof head);
    return in && std::string(head, sizeof head) == "SIMPLE  =";
}

bool make_socket_node(const std::string &path)
{
    sockaddr_un addr{};
    // A path as long as the array is refused too, as the terminating null needs the last byte.
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

std::vector<std::string> shared_memory_segments()
{
    std::vector<std::string> segments;
    // If this cannot be opened, both reads fail and the list is empty.
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key, id;
        if (fields >> key >> id) segments.push_back(key + " " + id);
    }
    return segments;
}

EndlessPipe::EndlessPipe(std::string path, std::string head) : path_(std::move(path))
{
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_);
    // `head` is captured by copy because the thread outlives the constructor's parameter.
    writer_ = std::thread([this, head] {
        // With no reader a write fails with EPIPE (SIGPIPE is held off in this thread) and is
        // tried again: the head and then the zeros wait in the pipe for the next reader.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        const int fd = open(path_.c_str(), O_WRONLY);  // waits for a first reader
        if (fd < 0) return;
        const std::string zeros(1 << 16, '\0');
        const std::string *piece = &head;
        size_t done = 0;
        while (!stop_) {
            const ssize_t n = write(fd, piece->data() + done, piece->size() - done);
            if (n < 0) {
                if (errno == EPIPE) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // A write may take only part of the piece, so the next one resumes at `done`; after a
            // failed write nothing moves and the same bytes are offered again.
            done += static_cast<size_t>(n);
            if (done == piece->size()) {
                piece = &zeros;
                done = 0;
            }
        }
        close(fd);
    });
}

EndlessPipe::~EndlessPipe()
{
    // Set before the pipe is opened, so a writer released from its own open finds the stop at its
    // first loop test.
    stop_ = true;
    // A reader of our own frees a writer still waiting for its first one; what the writer
    // then writes is read away until it sees the stop and closes its end.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    // Opening without blocking returns even when no writer is there; clearing the flag then makes
    // read wait for data, so the loop ends at the writer's close and not at a momentarily empty
    // pipe.
    if (fd >= 0) {
        fcntl(fd, F_SETFL, 0);
        char sink[1 << 16];
        while (read(fd, sink, sizeof sink) > 0) {
        }
    }
    // The read end stays open until the join, since a writer that had not yet opened the pipe
    // still needs a reader to get through.
    writer_.join();
    if (fd >= 0) close(fd);
    unlink(path_.c_str());
}

LoopbackListener::LoopbackListener()
{
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname then reads back into `addr`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        // The destructor does not run for a constructor that throws, so the socket is closed here.
        close(fd_);
        throw std::runtime_error("loopback listener failed");
    }
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
        int c;
        while ((c = accept(fd_, nullptr, nullptr)) >= 0) {
            // Counted before the close, so a client that has seen its connection end finds it
            // already recorded.
            ++connections_;
            close(c);
        }
    });
}

LoopbackListener::~LoopbackListener()
{
    shutdown(fd_, SHUT_RDWR);  // ends the waiting accept
    acceptor_.join();
    // Closed only after the join, so the thread cannot call accept on a descriptor number that has
    // been reused.
    close(fd_);
}

std::vector<NonLocalPath> non_local_paths(const LoopbackListener &listener, const std::string &image,
                                          const std::string &guess, const std::string &folder)
{
    // The listener must outlive the use of this path, as its port is fixed into the text here.
    return {{"URL", "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.fits"},
            {"filter", image + "[0]"},
            {"memory file", "mem://" + image},
            {"compressed-name guess", guess},
            {"folder", folder}};
}

}  // namespace modulefixture
