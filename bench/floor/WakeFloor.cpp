// SPDX-License-Identifier: MIT
// The least a 50 ms poll can cost on this machine: wake up, one read on the
// device that finds nothing, sleep 50 ms again; for ever. The bench runs it
// beside the terminals while they idle, as the floor of the idle-CPU figure.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return 1;
    }
    char buffer[4096];
    const timespec pause{0, 50 * 1000 * 1000};
    for (;;) {
        if (::read(fd, buffer, sizeof buffer) < 0) {
            // Nothing waiting: the usual case.
        }
        nanosleep(&pause, nullptr);
    }
}
