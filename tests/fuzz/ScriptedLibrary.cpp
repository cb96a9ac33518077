// SPDX-License-Identifier: MIT
// A stand-in for the native serial library whose arrivals the fuzz input
// scripts: bytes handed to scripted_arrive() are what the next reads return.
#include "dashkin.h"

#include <algorithm>
#include <cstring>
#include <deque>

namespace {

std::deque<char>& pending()
{
    static std::deque<char> bytes;
    return bytes;
}

} // namespace

extern "C" {

DASHKIN_API void scripted_arrive(const char* data, int32_t length)
{
    pending().insert(pending().end(), data, data + length);
}

DASHKIN_API void scripted_reset() { pending().clear(); }

int32_t dashkin_open(const char*, int32_t, int32_t, int32_t, int32_t) { return 1; }

int32_t dashkin_write(int32_t, const char*, int32_t length) { return length; }

int32_t dashkin_read(int32_t port, char* buffer, int32_t capacity)
{
    if (port != 1 || capacity <= 0) {
        return 0;
    }
    const auto count = std::min<std::size_t>(pending().size(), static_cast<std::size_t>(capacity));
    std::copy_n(pending().begin(), count, buffer);
    pending().erase(pending().begin(), pending().begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int32_t>(count);
}

void dashkin_close(int32_t) {}

} // extern "C"
