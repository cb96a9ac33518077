// SPDX-License-Identifier: MIT
// The preferences file: the port number as one big-endian 32-bit signed
// integer, nothing else. Both operations raise dashkin::io::IOException and
// nothing else; callers never show its message.
#pragma once

#include <cstdint>
#include <string>

namespace vellmar {

// The first four bytes of the file; whatever follows them is ignored.
std::int32_t readPreferredPort(const std::string& fileName);

// Writes a temporary file beside the target and renames it over the target,
// so a crash never leaves a short file and a symbolic link of that name is
// replaced rather than followed. On failure the target is left as it was.
void writePreferredPort(const std::string& fileName, std::int32_t port);

} // namespace vellmar
