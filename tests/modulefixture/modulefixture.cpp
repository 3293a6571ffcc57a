#include "modulefixture.h"

#include <regex>
#include <stdexcept>
#include <unistd.h>

namespace modulefixture {

StdoutCapture::StdoutCapture()
{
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
    std::fflush(stdout);
    dup2(saved_, fileno(stdout));
    close(saved_);
    std::string text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

std::string capture_stdout(const std::function<void()> &fn)
{
    StdoutCapture capture;
    fn();
    return capture.finish();
}

std::string mask_times(const std::string &out)
{
    static const std::regex banner_time("Processing time [^\n]{24}\n");
    static const std::regex cpu_time("Time = [ 0-9]+\\.[0-9]{3} seconds\n");
    std::string s = std::regex_replace(out, banner_time, "Processing time <TIME>\n",
                                       std::regex_constants::format_first_only);
    return std::regex_replace(s, cpu_time, "Time = <T> seconds\n");
}

}  // namespace modulefixture
