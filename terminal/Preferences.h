// SPDX-License-Identifier: MIT
// The preferences file: the port number as one big-endian 32-bit signed
// integer, nothing else. Both operations deal only with a regular file of
// that name (through a link as well) and never open anything else; both
// raise dashkin::io::IOException and nothing else, and callers never show
// its message.
#pragma once

#include <cstdint>
#include <string>

namespace vellmar {

// The first four bytes of the file; whatever follows them is ignored.
std::int32_t readPreferredPort(const std::string& fileName);

// Writes the file in place, as an ordinary open for writing would: through
// a link, only where the file's own permissions allow, creating it when
// absent. The four bytes go over the start of the file before it is cut to
// four bytes, so an interrupted save never leaves it shorter than that.
void writePreferredPort(const std::string& fileName, std::int32_t port);

} // namespace vellmar
