// SPDX-License-Identifier: MIT
// The kernel's side: termios2 through ioctl, the rules and the log.
#include "KeepingDriver.h"

#include <asm/termbits.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace keeping {

namespace {

// Remembers the framing a program asks for and applies the rate rules from the environment. A set
// saves the old settings, reaches the kernel, then goes through afterSet, which reads the result
// back, refuses or replaces the rate, and logs what holds. The framing kept there is shared state
// under one mutex, and keptCflag merges it into what later gets report. Kernel calls here go
// through realIoctl, so they do not come back into the ioctl wrapper below.
static_assert(sizeof(termios2) <= sizeof(Saved::bytes));

// What the pty driver rewrites.
constexpr std::uint32_t kFraming = CSIZE | PARENB;

using RealIoctl = int (*)(int, unsigned long, ...);

RealIoctl realIoctl()
{
    // RTLD_NEXT skips the ioctl defined in this library; a plain call would re-enter it.
    static const auto real = reinterpret_cast<RealIoctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real;
}

std::mutex& mutex()
{
    static std::mutex m;
    return m;
}

// Empty until a first set is accepted, and until then gets pass the flags through unchanged. It is
// one value for the device, not one per descriptor, and is touched only with mutex() held.
std::optional<std::uint32_t> keptFraming;

std::uint32_t rateVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
}

void log(const std::string& line)
{
    const char* path = std::getenv("VELLMAR_DRIVER_LOG");
    if (path == nullptr) {
        return;
    }
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const std::string text = line + "\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

std::string framing(std::uint32_t cflag)
{
    // The size field starts at bit 4, so CS5 to CS8 shift down to 0 to 3: CS7 is 0x20, which gives
    // 2 and so '7'.
    const char bits = static_cast<char>('5' + ((cflag & CSIZE) >> 4));
    char parity = 'N';
    if ((cflag & PARENB) != 0) {
        // With CMSPAR the parity bit is constant, and PARODD then picks mark or space instead of
        // odd or even.
        if ((cflag & CMSPAR) != 0) {
            parity = (cflag & PARODD) != 0 ? 'M' : 'S';
        } else {
            parity = (cflag & PARODD) != 0 ? 'O' : 'E';
        }
    }
    return std::string{bits, parity, (cflag & CSTOPB) != 0 ? '2' : '1'};
}

// The settings just set, the framing as asked.
int afterSetLocked(int fd, std::uint32_t askedCflag, const termios2& before)
{
    // Read back because the caller passes only its flags; the rate comes from what the kernel now
    // holds.
    termios2 now{};
    if (realIoctl()(fd, TCGETS2, &now) != 0) {
        return -1;
    }
    if (now.c_ospeed == rateVariable("VELLMAR_DRIVER_REFUSES")) {
        // Returns before keptFraming is assigned, so a refused set leaves the framing of the last
        // accepted one in force.
        realIoctl()(fd, TCSETS2, &before);
        log("refused " + std::to_string(now.c_ospeed));
        // Set last, since the ioctl and the log's file calls before it may change errno.
        errno = EINVAL;
        return -1;
    }
    if (const char* makes = std::getenv("VELLMAR_DRIVER_MAKES")) {
        char* rest = nullptr;
        const auto asked = static_cast<std::uint32_t>(std::strtoul(makes, &rest, 10));
        // For "115200=9600" the parse stops at '=', so asked is 115200 and the text after it gives
        // 9600. A value without '=' right after the number changes nothing.
        if (now.c_ospeed == asked && *rest == '=') {
            // BOTHER tells the kernel to take the rate from the numeric speed fields rather than
            // from a rate code in the flags.
            now.c_cflag = (now.c_cflag & ~static_cast<std::uint32_t>(CBAUD | CIBAUD)) | BOTHER;
            now.c_ispeed = now.c_ospeed = static_cast<std::uint32_t>(std::strtoul(rest + 1, nullptr, 10));
            realIoctl()(fd, TCSETS2, &now);
        }
    }
    keptFraming = askedCflag & kFraming;
    // Only the size and the parity enable bit come from the request; odd or mark parity, stop bits
    // and rate are the kernel's own.
    log(std::to_string(now.c_ospeed) + " " + framing((now.c_cflag & ~kFraming) | *keptFraming));
    return 0;
}

} // namespace

bool isDevice(int fd)
{
    const char* device = std::getenv("VELLMAR_DRIVER_DEVICE");
    if (device == nullptr) {
        return false;
    }
    char path[256] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // readlink adds no terminator; holding back one byte of the zeroed buffer keeps the path
    // terminated for strcmp.
    const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
    return length > 0 && std::strcmp(path, device) == 0;
}

Saved save(int fd)
{
    Saved saved{};
    termios2 now{};
    realIoctl()(fd, TCGETS2, &now);
    std::memcpy(saved.bytes, &now, sizeof now);
    return saved;
}

int afterSet(int fd, std::uint32_t askedCflag, const Saved& before)
{
    termios2 settings{};
    std::memcpy(&settings, before.bytes, sizeof settings);
    // Held over the read-back, the rate rules and the log, so two sets cannot interleave these
    // steps.
    const std::lock_guard lock(mutex());
    return afterSetLocked(fd, askedCflag, settings);
}

std::uint32_t keptCflag(std::uint32_t actualCflag)
{
    const std::lock_guard lock(mutex());
    return keptFraming ? (actualCflag & ~kFraming) | *keptFraming : actualCflag;
}

} // namespace keeping

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (!keeping::isDevice(fd) || (request != TCSETS2 && request != TCGETS2)) {
        return keeping::realIoctl()(fd, request, argument);
    }
    auto* settings = static_cast<termios2*>(argument);
    if (request == TCGETS2) {
        const int result = keeping::realIoctl()(fd, request, argument);
        if (result == 0) {
            settings->c_cflag = keeping::keptCflag(settings->c_cflag);
        }
        return result;
    }
    // As in tcsetattr, this must precede the real set, or there would be no old settings to
    // restore.
    const keeping::Saved before = keeping::save(fd);
    if (const int result = keeping::realIoctl()(fd, request, argument); result != 0) {
        return result;
    }
    return keeping::afterSet(fd, settings->c_cflag, before);
}
