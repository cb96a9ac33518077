// SPDX-License-Identifier: MIT
// The C library's side: tcsetattr and tcgetattr.
#include "KeepingDriver.h"

#include <dlfcn.h>
#include <termios.h>

extern "C" {

// Wraps the C library's two termios calls, each forwarding to the next definition in load order,
// looked up once. For the chosen device a successful set goes on to afterSet, and a successful get
// has its framing flags replaced through keptCflag.
int tcsetattr(int fd, int when, const struct termios* settings) noexcept
{
    using Real = int (*)(int, int, const struct termios*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (!keeping::isDevice(fd)) {
        return real(fd, when, settings);
    }
    // Taken before the real set, which overwrites the settings that a refusal has to put back.
    const keeping::Saved before = keeping::save(fd);
    if (const int result = real(fd, when, settings); result != 0) {
        return result;
    }
    return keeping::afterSet(fd, settings->c_cflag, before);
}

int tcgetattr(int fd, struct termios* settings) noexcept
{
    using Real = int (*)(int, struct termios*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcgetattr"));
    const int result = real(fd, settings);
    if (result == 0 && keeping::isDevice(fd)) {
        settings->c_cflag = keeping::keptCflag(settings->c_cflag);
    }
    return result;
}

} // extern "C"
