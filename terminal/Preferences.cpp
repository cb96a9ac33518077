// SPDX-License-Identifier: MIT
#include "Preferences.h"

#include "io/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vellmar {

using dashkin::io::IOException;

namespace {

// The little that differs between platforms; everything else is one form.
#if defined(_WIN32)
// Binary, or the C library would alter line-end bytes.
constexpr int kOpenFlags = O_BINARY | O_NOINHERIT;
constexpr int kCreateMode = _S_IREAD | _S_IWRITE;
bool truncateTo(int fd, long size) { return _chsize_s(fd, size) == 0; }
// No inode numbers, and device numbers that differ between a name and an
// open file: being a regular file is all that can be checked.
bool sameFile(const struct stat&, const struct stat&) { return true; }
#else
// Non-blocking: a FIFO or terminal put at the name after it was looked at
// cannot hold up the program in the open.
constexpr int kOpenFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kCreateMode = 0666;
bool truncateTo(int fd, long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
#endif

constexpr std::size_t kSize = 4;

bool isRegular(const struct stat& st) { return (st.st_mode & S_IFMT) == S_IFREG; }

// The file at fd is the regular file that name showed before the open.
bool openedWhatWasSeen(int fd, const struct stat& seen)
{
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 && isRegular(opened) && sameFile(seen, opened);
}

} // namespace

std::int32_t readPreferredPort(const std::string& fileName)
{
    // Only a regular file is opened: a FIFO, a terminal or another device of
    // that name would hold up the start-up in the open or the read, and
    // opening a device can act on it.
    struct stat seen {};
    if (::stat(fileName.c_str(), &seen) != 0 || !isRegular(seen)) {
        throw IOException(fileName + ": not a file");
    }
    const int fd = ::open(fileName.c_str(), O_RDONLY | kOpenFlags);
    if (fd < 0) {
        throw IOException(fileName + ": cannot open for reading");
    }
    std::array<unsigned char, kSize> bytes{};
    std::size_t got = 0;
    if (openedWhatWasSeen(fd, seen)) {
        while (got < bytes.size()) {
            const auto n = ::read(fd, bytes.data() + got, static_cast<unsigned>(bytes.size() - got));
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(fd);
    if (got < bytes.size()) {
        throw IOException(fileName + ": not a file holding a port number");
    }
    return static_cast<std::int32_t>(std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                     std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]});
}

void writePreferredPort(const std::string& fileName, std::int32_t port)
{
    const auto value = static_cast<std::uint32_t>(port);
    const std::array<unsigned char, kSize> bytes{
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};

    // The file is written where it is: through a link, under its own
    // permissions, created when absent. But only a regular file.
    struct stat seen {};
    const bool existed = ::stat(fileName.c_str(), &seen) == 0;
    if (existed && !isRegular(seen)) {
        throw IOException(fileName + ": not a file");
    }
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | kOpenFlags, kCreateMode);
    if (fd < 0) {
        throw IOException(fileName + ": cannot open for writing");
    }
    struct stat opened {};
    bool ok = existed ? openedWhatWasSeen(fd, seen) : (::fstat(fd, &opened) == 0 && isRegular(opened));
    // The number over the first four bytes first, the cut after: stopped in
    // between, the file holds the new number and old bytes behind it, which
    // reading ignores; never fewer than four bytes.
    std::size_t put = 0;
    while (ok && put < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + put, static_cast<unsigned>(bytes.size() - put));
        if (n > 0) {
            put += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            ok = false;
        }
    }
    ok = ok && truncateTo(fd, static_cast<long>(kSize));
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        throw IOException(fileName + ": cannot write");
    }
}

} // namespace vellmar
