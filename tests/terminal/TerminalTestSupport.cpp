#include "TerminalTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace vellmar::test {

PtyPort::PtyPort()
{
    char name[256] = {};
    if (::openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    m_Path = name;
    termios raw{};
    ::tcgetattr(m_Slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_Slave, TCSANOW, &raw);
    ::fcntl(m_Master, F_SETFL, ::fcntl(m_Master, F_GETFL) | O_NONBLOCK);
}

PtyPort::~PtyPort()
{
    ::close(m_Slave);
    ::close(m_Master);
}

void PtyPort::send(const std::string& bytes) const
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(m_Master, bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else {
            pollfd watched{m_Master, POLLOUT, 0};
            ::poll(&watched, 1, 100);
        }
    }
}

std::string PtyPort::receive(std::size_t count, std::chrono::milliseconds deadline) const
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd watched{m_Master, POLLIN, 0};
        ::poll(&watched, 1, 20);
        got += drain();
    }
    return got;
}

std::string PtyPort::drain() const
{
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(m_Master, buffer, sizeof buffer);
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PtyPort::lockIsFree() const
{
    const int fd = ::open(m_Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void unmapPort(int number)
{
    const std::string name = "DASHKIN_COM" + std::to_string(number);
    const std::string path = "/nonexistent/vellmar-test/com" + std::to_string(number);
    ::setenv(name.c_str(), path.c_str(), 1);
}

void mapPorts(const std::map<int, const PtyPort*>& ports)
{
    for (int number = 1; number <= 5; ++number) {
        unmapPort(number);
    }
    for (const auto& [number, port] : ports) {
        ::setenv(("DASHKIN_COM" + std::to_string(number)).c_str(), port->path().c_str(), 1);
    }
}

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    m_File = std::filesystem::temp_directory_path() /
             ("vellmar-stdout-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    const int fd = ::open(m_File.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    m_Saved = ::dup(STDOUT_FILENO);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    restore();
    std::error_code ignored;
    std::filesystem::remove(m_File, ignored);
}

void StdoutCapture::restore()
{
    if (m_Saved >= 0) {
        std::fflush(stdout);
        ::dup2(m_Saved, STDOUT_FILENO);
        ::close(m_Saved);
        m_Saved = -1;
    }
}

std::vector<std::string> StdoutCapture::lines()
{
    std::fflush(stdout);
    std::ifstream in(m_File);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

ScratchFolder::ScratchFolder() : m_Previous(std::filesystem::current_path())
{
    m_Path = std::filesystem::temp_directory_path() /
             ("vellmar-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(m_Path);
    std::filesystem::current_path(m_Path);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::current_path(m_Previous, ignored);
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_Path, ignored);
}

void ScratchFolder::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream(m_Path / name, std::ios::binary) << bytes;
}

std::optional<std::string> ScratchFolder::read(const std::string& name) const
{
    std::ifstream in(m_Path / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::string bytes(std::initializer_list<int> values)
{
    std::string result;
    for (const int value : values) {
        result += static_cast<char>(value);
    }
    return result;
}

std::string hex(const std::string& bytes)
{
    std::string result;
    char digits[4];
    for (const char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(byte));
        result += digits;
    }
    if (!result.empty()) {
        result.pop_back();
    }
    return result;
}

std::vector<std::string> openFailureLines()
{
    return {"###ERROR:  You can't get input stream because serial port wasn't opened",
            "###ERROR:  You can't get input stream because serial port wasn't opened",
            "###ERROR:  Couldn't open requested port "};
}

} // namespace vellmar::test
