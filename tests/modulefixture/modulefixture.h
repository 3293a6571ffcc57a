// Helpers for tests that call the image modules' steps in-process.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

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

}  // namespace modulefixture
