// SPDX-License-Identifier: MIT
#include "Preferences.h"

#include "FileAccess.h"
#include "io/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

namespace vellmar {

using dashkin::io::IOException;

namespace {

constexpr std::size_t kSize = 4;

bool isRegular(const struct stat& st) { return (st.st_mode & S_IFMT) == S_IFREG; }

// The file at fd is the regular file that name showed before the open.
bool openedWhatWasSeen(int fd, const struct stat& seen)
{
    struct stat opened {};
    return ::fstat(fd, &opened) == 0 && isRegular(opened) && file::sameFile(seen, opened);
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
    const int fd = file::open(fileName.c_str(), O_RDONLY);
    if (fd < 0) {
        throw IOException(fileName + ": cannot open for reading");
    }
    std::array<unsigned char, kSize> bytes{};
    std::size_t got = 0;
    if (openedWhatWasSeen(fd, seen)) {
        while (got < bytes.size()) {
            const long n = file::read(fd, bytes.data() + got, bytes.size() - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
    }
    file::close(fd);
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
    const int fd = file::open(fileName.c_str(), O_WRONLY | O_CREAT);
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
        const long n = file::write(fd, bytes.data() + put, bytes.size() - put);
        if (n > 0) {
            put += static_cast<std::size_t>(n);
        } else if (n == 0 || errno != EINTR) {
            ok = false;
        }
    }
    ok = ok && file::truncate(fd, static_cast<long>(kSize));
    ok = file::close(fd) && ok;
    if (!ok) {
        throw IOException(fileName + ": cannot write");
    }
}

} // namespace vellmar
