// SPDX-License-Identifier: MIT
// Paths that do not exist, one for every port number the native library
// maps, for the ports a test does not use: a port mapped to one fails to
// open and never reaches a real device. The folder comes from the build
// (VELLMAR_MISSING_PORTS in tests/CMakeLists.txt), which maps the same
// paths in ctest's own environment.
#pragma once

#include "dashkin.h"

#include <string>

namespace vellmar::test {

constexpr int kHighestPort = DASHKIN_HIGHEST_PORT;

inline std::string missingPortPath(int number)
{
    return std::string(VELLMAR_MISSING_PORTS) + "/com" + std::to_string(number);
}

} // namespace vellmar::test
