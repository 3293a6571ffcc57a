/*
 * Points the descriptor behind stdout at a temporary file while a callable runs, then restores it
 * and returns the bytes written.
 */
#include "capture.h"

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace flagstack_test {

std::string capture_stdout(const std::function<void()> &fn)
{
    std::fflush(stdout);
    FILE *tmp = std::tmpfile();
    if (!tmp) throw std::runtime_error("tmpfile failed");
    int saved = dup(fileno(stdout));
    dup2(fileno(tmp), fileno(stdout));
    fn();
    // Still-buffered text must reach the temporary file before the descriptor is switched back.
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string out;
    std::rewind(tmp);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0) out.append(buf, n);
    std::fclose(tmp);
    return out;
}

}  // namespace flagstack_test
