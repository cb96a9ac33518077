// SPDX-License-Identifier: MIT
#include "StdoutCapture.h"

#include "Text.h"

#include <unistd.h>

namespace vellmar::test {

// Points descriptor 1 at a temporary file and, at the end, back at a saved duplicate. Flushing
// before each switch sends buffered text to where it was printed.
StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    m_File = std::tmpfile();
    m_Saved = ::dup(STDOUT_FILENO);
    ::dup2(fileno(m_File), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    std::fflush(stdout);
    ::dup2(m_Saved, STDOUT_FILENO);
    ::close(m_Saved);
    std::fclose(m_File);
}

std::string StdoutCapture::text() const
{
    std::fflush(stdout);
    // pread leaves the offset alone, which descriptor 1 shares.
    std::string text;
    char buffer[4096];
    // The length gathered so far is the offset, so each call reads from the start.
    for (ssize_t n; (n = ::pread(fileno(m_File), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::vector<std::string> StdoutCapture::lines() const { return splitLines(text()); }

std::string captureStdout(const std::function<void()>& body)
{
    const StdoutCapture capture;
    body();
    // Read while the capture still stands; its destructor closes the file.
    return capture.text();
}

} // namespace vellmar::test
