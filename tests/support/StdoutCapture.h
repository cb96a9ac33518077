// SPDX-License-Identifier: MIT
// What this process prints on standard output (descriptor 1, so the native
// library's and Qt's lines too), taken off the console for a test to check.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vellmar::test {

// Captures from construction to destruction, also when an exception ends
// the capture early.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything printed since construction; the capture goes on.
    std::string text() const;
    std::vector<std::string> lines() const;

private:
    std::FILE* m_File = nullptr;
    int m_Saved = -1;
};

// Runs body with standard output captured and returns what it printed.
std::string captureStdout(const std::function<void()>& body);

} // namespace vellmar::test
