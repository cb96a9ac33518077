// SPDX-License-Identifier: MIT
// Linked into every test program (the Windows ones, whose runner maps
// every port itself, aside): before any test runs, each port that the test
// run has not mapped is mapped to a path that does not exist, so that no
// test can ever reach a real serial device.
#include "MissingPorts.h"

#include <cstdlib>
#include <string>

namespace {

const bool portsMapped = [] {
    for (int number = 1; number <= vellmar::test::kHighestPort; ++number) {
        const std::string variable = "DASHKIN_COM" + std::to_string(number);
        const std::string missing = vellmar::test::missingPortPath(number);
        ::setenv(variable.c_str(), missing.c_str(), 0);
    }
    return true;
}();

} // namespace
