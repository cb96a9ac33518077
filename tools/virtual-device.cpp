// SPDX-License-Identifier: MIT
// vellmar-device: a serial device made of a pseudo-terminal, to try the
// terminal without hardware. It prints the path a terminal should open,
// greets, and answers every line it receives. Runs until it is stopped
// (SIGINT, SIGTERM) or its standard input closes.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_Stop = 0;

void stop(int) { g_Stop = 1; }

void say(int master, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(master, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        written += static_cast<std::size_t>(n);
    }
}

// What a line sent by the terminal gets as an answer.
std::string answer(const std::string& line)
{
    if (line.empty()) {
        return "";
    }
    if (line == "help") {
        return "vellmar-device: I answer every line; try \"time\" or \"bytes\".\r\n";
    }
    if (line == "time") {
        char stamp[64];
        const std::time_t now = std::time(nullptr);
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));
        return std::string("vellmar-device: it is ") + stamp + "\r\n";
    }
    if (line == "bytes") {
        // Control bytes and Latin-1, to see how the terminal shows them.
        return std::string("vellmar-device: tab\there, bell \a, escape \x1b, caf\xe9, \xb5s\r\n");
    }
    return "vellmar-device heard: " + line + "\r\n";
}

} // namespace

int main()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::printf("vellmar-device: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const char* path = ::ptsname(master);
    // Held open for the device's whole life: the terminal may close and
    // reopen its end (a port switch) without the line hanging up, and raw
    // mode from the start keeps the greeting from being echoed back.
    const int slave = ::open(path, O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
        std::printf("vellmar-device: cannot open %s: %s\n", path, std::strerror(errno));
        return 1;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::signal(SIGPIPE, SIG_IGN);

    std::printf("%s\n", path);
    std::fflush(stdout);
    say(master, "Hello from vellmar-device, a virtual serial device.\r\n"
                "Type a line and press Enter; \"help\" lists what I know.\r\n");

    std::string line;
    while (g_Stop == 0) {
        pollfd watched[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(watched, 2, 500) < 0) {
            continue;
        }
        if ((watched[1].revents & (POLLIN | POLLHUP)) != 0) {
            char ignored[256];
            if (::read(STDIN_FILENO, ignored, sizeof ignored) <= 0) {
                break;
            }
        }
        if ((watched[0].revents & POLLIN) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            const char byte = buffer[i];
            if (byte == '\r' || byte == '\n') {
                say(master, answer(line));
                line.clear();
            } else if (byte == '\b' || byte == 0x7F) {
                if (!line.empty()) {
                    line.pop_back();
                }
            } else {
                line += byte;
            }
        }
    }
    ::close(slave);
    ::close(master);
    return 0;
}
