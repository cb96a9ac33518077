// SPDX-License-Identifier: MIT
// The line settings an open asks for, as the exported open takes them.
#pragma once

#include <cstdint>

namespace dashkin::native {

struct LineSettings {
    std::int32_t baud;
    std::int32_t dataBits;
    std::int32_t stopBits; // a DASHKIN_STOPBITS_ code
    std::int32_t parity;   // a DASHKIN_PARITY_ code
};

} // namespace dashkin::native
