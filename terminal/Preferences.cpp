// SPDX-License-Identifier: MIT
#include "Preferences.h"

#include "io/Streams.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#if !defined(_WIN32)
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vellmar {

using dashkin::io::IOException;

#if defined(_WIN32)

std::int32_t readPreferredPort(const std::string& fileName)
{
    dashkin::io::DataInputStream prefs(std::make_unique<dashkin::io::FileInputStream>(fileName));
    return prefs.readInt();
}

#else

std::int32_t readPreferredPort(const std::string& fileName)
{
    // Only a regular file is read. A FIFO, a terminal or another device of
    // that name would block the start-up for good, in the open or the read.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw IOException(fileName + ": cannot open for reading");
    }
    struct stat st {};
    std::array<unsigned char, 4> bytes{};
    std::size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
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

#endif

namespace {

std::filesystem::path temporaryBeside(const std::filesystem::path& target)
{
    std::random_device random;
    const auto tag = std::to_string(random()) + std::to_string(random());
    return target.parent_path() / (target.filename().string() + "." + tag + ".tmp");
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

void writePreferredPort(const std::string& fileName, std::int32_t port)
{
    const std::filesystem::path target(fileName);
    const std::filesystem::path temporary = temporaryBeside(target);
    const auto value = static_cast<std::uint32_t>(port);
    const std::array<unsigned char, 4> bytes{
        static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
        static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};

    // "x": never write through whatever might already sit at that name.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.string().c_str(), "wbx"));
    if (!file) {
        throw IOException(temporary.string() + ": cannot create");
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    const bool closed = std::fclose(file.release()) == 0;
    std::error_code error;
    if (written && closed) {
        std::filesystem::rename(temporary, target, error);
        if (!error) {
            return;
        }
    }
    std::filesystem::remove(temporary, error);
    throw IOException(fileName + ": cannot write");
}

} // namespace vellmar
