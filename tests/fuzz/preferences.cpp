// SPDX-License-Identifier: MIT
// Any bytes as the preferences file: the reader gives the big-endian value
// of the first four bytes, or an I/O error when there are fewer; it never
// crashes and never gives anything else.
#include "Preferences.h"

#include "io/Streams.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string& fileName()
{
    static const std::string name = "vellmar-fuzz-prefs-" + std::to_string(getpid());
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = std::fopen(fileName().c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::abort();
    }
    try {
        const std::int32_t port = vellmar::readPreferredPort(fileName());
        if (size < 4) {
            std::abort();
        }
        const auto expected = static_cast<std::int32_t>(
            (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) | data[3]);
        if (port != expected) {
            std::abort();
        }
    } catch (const dashkin::io::IOException&) {
        if (size >= 4) {
            std::abort();
        }
    }
    return 0;
}
