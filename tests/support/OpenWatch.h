// SPDX-License-Identifier: MIT
// Whether anything opens a file, a device above all: a test that expects
// a port not to be opened at all asks this once the open has returned.
#pragma once

#include <string>

namespace vellmar::test {

class OpenWatch {
public:
    explicit OpenWatch(const std::string& path);
    ~OpenWatch();
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    // Whether the file was opened since the watch began; the events of an
    // open that has returned are all queued already.
    bool opened() const;

private:
    int m_Fd;
};

} // namespace vellmar::test
