// Standard output of a piece of code, for tests of steps that print.
#pragma once

#include <functional>
#include <string>

namespace flagstack_test {

// Runs `fn` with standard output sent to a temporary file; returns what it printed.
std::string capture_stdout(const std::function<void()> &fn);

}  // namespace flagstack_test
