// SPDX-License-Identifier: MIT
// POSIX backend of the native serial library (termios), for Linux: it
// takes termios2 from the kernel's headers and the terminal checks read
// /proc.
//
// Open sequence: open non-blocking without becoming the controlling
// terminal, refuse anything that is not a terminal, take an exclusive flock
// so that a port another program holds counts as busy, then apply raw line
// settings once and read them back to catch a setting the driver dropped.
// A rate with a symbolic speed goes through termios; any other (74880,
// 250000) through Linux's termios2, as a number, read back the same way.
// The settings found at open are put back at close, and the locks let go,
// by the process that opened the device only.
//
// Before all that a lock file is taken (LockFile.h): flock keeps out the
// programs that use flock, the lock file those that use lock files.
//
// Reads never wait. Writes wait for room in the driver's output buffer, but
// only up to kWriteBound per call.
//
// A device that hangs up or fails as a removed device does (EIO, ENXIO,
// ENODEV) is gone: the port lets it go and opens it again by its name as
// mapped, before links are resolved, so that a /dev/serial/by-id link or a
// DASHKIN_COM<N> link that now points to another ttyUSB<k> is followed
// (ReconnectingPort.h). Never a terminal that is not ours to take
// (TerminalChecks.h): a session's controlling terminal is refused at every
// open, and a pseudo-terminal mapped by its own /dev/pts/N is not opened
// again.
#include "Device.h"
#include "LockFile.h"
#include "Port.h"
#include "ReconnectingPort.h"
#include "Settings.h"
#include "TerminalChecks.h"
#include "Termios2.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

using dashkin::native::LineSettings;
using dashkin::native::Termios2;
using dashkin::native::Transfer;

constexpr auto kWriteBound = std::chrono::seconds(2);

// The errors of a device that was removed or hung up.
bool goneError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

class PosixDevice : public dashkin::native::Device {
public:
    PosixDevice(int fd, const Termios2& original, dashkin::native::LockFile lock)
        : m_Fd(fd), m_Original(original), m_Lock(std::move(lock)), m_Owner(getpid())
    {
    }
    ~PosixDevice() override
    {
        // A forked child shares the device with the process that opened it,
        // which still uses it: the child only lets go of its descriptor.
        if (!m_LetGo && getpid() == m_Owner) {
            dashkin::native::setTermios2(m_Fd, m_Original);
            flock(m_Fd, LOCK_UN);
        }
        ::close(m_Fd);
    }

    Transfer read(char* buffer, std::int32_t capacity) override;
    Transfer write(const char* data, std::int32_t length) override;
    void letGo() override
    {
        // The device is gone, and its settings with it.
        m_LetGo = true;
        if (getpid() == m_Owner) {
            flock(m_Fd, LOCK_UN);
        }
        m_Lock.release();
    }

private:
    int m_Fd;
    Termios2 m_Original;
    // Destroyed after the body has closed the device, which removes our
    // lock file last.
    dashkin::native::LockFile m_Lock;
    pid_t m_Owner;
    bool m_LetGo = false;
};

// Closes the descriptor on every failed step of the open.
class FdGuard {
public:
    explicit FdGuard(int fd) : m_Fd(fd) {}
    ~FdGuard()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;

    int get() const { return m_Fd; }
    int release() { return std::exchange(m_Fd, -1); }

private:
    int m_Fd;
};

// Only a character device is worth a lock file, and never the
// pseudo-terminal multiplexer, each open of which makes a new terminal,
// /dev/tty, which is the opening process's own terminal, or any session's
// controlling terminal.
bool mayBePort(const char* path)
{
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) {
        return false;
    }
    for (const char* never : {"/dev/ptmx", "/dev/pts/ptmx", "/dev/tty"}) {
        struct stat other {};
        if (stat(never, &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == st.st_rdev) {
            return false;
        }
    }
    return !dashkin::native::isControllingTerminal(st.st_rdev);
}

// The two ways a line is set and read back, for std::visit.
bool setLine(int fd, const termios& line) { return tcsetattr(fd, TCSANOW, &line) == 0; }
bool getLine(int fd, termios& line) { return tcgetattr(fd, &line) == 0; }
bool setLine(int fd, const Termios2& line) { return dashkin::native::setTermios2(fd, line); }
bool getLine(int fd, Termios2& line) { return dashkin::native::getTermios2(fd, line); }

// The whole open sequence, for the first open and every later one.
std::shared_ptr<PosixDevice> openDevice(const std::string& path, const LineSettings& settings)
{
    // The name is resolved once: a symlink that changes between locking and
    // opening would leave us holding one device under another one's lock.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved || !mayBePort(resolved.get())) {
        return nullptr;
    }
    // Before the open, which would already disturb the modem lines of a port
    // that a lock-file user holds.
    auto lock = dashkin::native::lockDevice(resolved.get());
    if (!lock) {
        return nullptr;
    }
    FdGuard fd(::open(resolved.get(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || !isatty(fd.get()) || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return nullptr;
    }
    termios original{};
    // Put back as termios2: termios would lose a rate without a symbolic
    // speed that another program left.
    Termios2 found{};
    if (tcgetattr(fd.get(), &original) != 0 || !dashkin::native::getTermios2(fd.get(), found)) {
        return nullptr;
    }
    const auto wanted = dashkin::native::makeLine(original, settings);
    if (!wanted) {
        return nullptr;
    }
    // A driver may refuse a rate, or round it to one it can make: either
    // way the open fails.
    const bool kept = std::visit(
        [&fd](const auto& line) {
            std::remove_cvref_t<decltype(line)> applied{};
            return setLine(fd.get(), line) && getLine(fd.get(), applied)
                   && dashkin::native::sameLineSettings(line, applied);
        },
        *wanted);
    if (!kept) {
        dashkin::native::setTermios2(fd.get(), found);
        return nullptr;
    }
    return std::make_shared<PosixDevice>(fd.release(), found, std::move(*lock));
}

enum class Room { Ready, TimedOut, Gone, Failed };

// Waits for room in the output buffer until the deadline.
Room waitWritable(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return Room::TimedOut;
        }
        pollfd request{fd, POLLOUT, 0};
        const int ready = poll(&request, 1, static_cast<int>(left.count()));
        if (ready > 0) {
            if ((request.revents & POLLHUP) != 0) {
                return Room::Gone;
            }
            return (request.revents & (POLLERR | POLLNVAL)) == 0 ? Room::Ready : Room::Failed;
        }
        if (ready < 0 && errno != EINTR) {
            return Room::Failed;
        }
    }
}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] Transfer PosixDevice::read(char* buffer, std::int32_t capacity)
{
    std::int32_t total = 0;
    while (total < capacity) {
        const ssize_t n = ::read(m_Fd, buffer + total, static_cast<size_t>(capacity - total));
        if (n > 0) {
            total += static_cast<std::int32_t>(n);
        } else if (n == 0) {
            // Raw mode with VMIN 1: only a hung-up line reads as end of file.
            return {total, true};
        } else if (errno == EINTR) {
            continue;
        } else {
            // EAGAIN: drained.
            return {total, goneError(errno)};
        }
    }
    return {total, false};
}

Transfer PosixDevice::write(const char* data, std::int32_t length)
{
    const auto deadline = std::chrono::steady_clock::now() + kWriteBound;
    std::int32_t written = 0;
    const auto failed = [&written](bool gone) { return Transfer{written > 0 ? written : -1, gone}; };
    while (written < length) {
        const ssize_t n = ::write(m_Fd, data + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<std::int32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            switch (waitWritable(m_Fd, deadline)) {
            case Room::Ready:
                break;
            case Room::TimedOut:
                return {written, false};
            case Room::Gone:
                return failed(true);
            case Room::Failed:
                return failed(false);
            }
        } else {
            return failed(n < 0 && goneError(errno));
        }
    }
    return {written, false};
}

} // namespace

std::shared_ptr<dashkin::native::Port> dashkin::native::openSerialPort(const char* device,
                                                                       const LineSettings& settings)
{
    const auto path = devicePath(device, [](const char* name) { return std::getenv(name); });
    if (!path) {
        return nullptr;
    }
    auto first = openDevice(*path, settings);
    if (!first) {
        return nullptr;
    }
    const pid_t opener = getpid();
    const bool numberOnly = namesPseudoTerminal(*path);
    auto reopen = [path = *path, settings, opener, numberOnly]() -> std::shared_ptr<Device> {
        // A forked child shares the device with its opener, which looks for
        // it again by itself. A pseudo-terminal's number, once gone, is the
        // next one's.
        if (getpid() != opener || numberOnly) {
            return nullptr;
        }
        return openDevice(path, settings);
    };
    return std::make_shared<ReconnectingPort>(std::move(first), std::move(reopen));
}
