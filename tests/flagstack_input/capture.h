// Standard output of a piece of code, for tests of steps that print.
#pragma once

#include "modulefixture.h"

namespace flagstack_test {

using modulefixture::capture_stdout;

}  // namespace flagstack_test
