// SPDX-License-Identifier: MIT
#include "TerminalTestSupport.h"

#include "MissingPorts.h"

#include <array>
#include <cstdio>
#include <iterator>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

namespace vellmar::test {

// Gives tests the surroundings of a terminal program: pseudo-terminals as serial ports,
// environment variables that point to them, a folder of its own, captured output and child
// processes. Much of this changes the whole process, namely its environment, current folder,
// standard output and capabilities, and the classes that change the last three put them back when
// destroyed. Order therefore matters: ports are mapped and the scratch folder entered before a
// program starts, since the child inherits both and its output files are created in the current
// folder.
PtyPort::PtyPort()
{
    char name[256] = {};
    // Both ends stay open here. With no port end open at all, reads on the master would fail once
    // the program closed its own.
    if (::openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    m_Path = name;
    // Raw mode passes bytes through unchanged, with no echo and no translated line ends. The
    // master is then made non-blocking, which drain() and sendSome() rely on to return when there
    // is nothing to read or no room.
    termios raw{};
    ::tcgetattr(m_Slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_Slave, TCSANOW, &raw);
    ::fcntl(m_Master, F_SETFL, ::fcntl(m_Master, F_GETFL) | O_NONBLOCK);
}

PtyPort::~PtyPort()
{
    // After closeFarEnd() both are -1 and must not be closed again, as their numbers may belong to
    // other files by then.
    if (m_Master >= 0) {
        ::close(m_Slave);
        ::close(m_Master);
    }
}

void PtyPort::send(const std::string& bytes) const
{
    std::size_t written = 0;
    // A write may take only part of the bytes, so the rest is retried after waiting up to 100 ms
    // for room. It returns only when all are written: more than the kernel buffers needs a reader
    // at the port end.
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

std::size_t PtyPort::sendSome(std::string_view bytes) const
{
    const ssize_t n = ::write(m_Master, bytes.data(), bytes.size());
    // A full buffer and a failed write both count as 0 bytes.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string PtyPort::receive(std::size_t count, std::chrono::milliseconds deadline) const
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + deadline;
    // May return more than count, because drain() takes whatever is there, or less once the
    // deadline has passed. The short poll keeps the deadline checked.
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
        // The master does not block, so "nothing there now" arrives as an error and ends the loop
        // like any other.
        if (n <= 0) {
            return got;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PtyPort::lockIsFree() const
{
    // A separate open gets its own flock, so a lock held through another open of the port is
    // noticed even within this process. Closing it drops a lock just taken.
    const int fd = ::open(m_Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void PtyPort::closeFarEnd()
{
    ::close(m_Master);
    ::close(m_Slave);
    // Tells the destructor that nothing is left to close.
    m_Master = -1;
    m_Slave = -1;
}

void unmapPort(int number)
{
    const std::string name = "DASHKIN_COM" + std::to_string(number);
    // The variable is pointed at this path rather than removed, so the port stays mapped.
    const std::string path = vellmar::test::missingPortPath(number);
    ::setenv(name.c_str(), path.c_str(), 1);
}

void mapPorts(const std::map<int, const PtyPort*>& ports)
{
    // All five are reset first, so mappings from an earlier call do not linger. An empty map
    // leaves just these.
    for (int number = 1; number <= 5; ++number) {
        unmapPort(number);
    }
    for (const auto& [number, port] : ports) {
        ::setenv(("DASHKIN_COM" + std::to_string(number)).c_str(), port->path().c_str(), 1);
    }
}

StdoutCapture::StdoutCapture()
{
    // Text still buffered belongs to the old output and must leave before the descriptor is
    // switched.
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
    // Standard output goes back before its file is removed.
    restore();
    std::error_code ignored;
    std::filesystem::remove(m_File, ignored);
}

void StdoutCapture::restore()
{
    // Runs once: the destructor calls it again after an explicit restore. The flush comes first,
    // so buffered text still lands in the file.
    if (m_Saved >= 0) {
        std::fflush(stdout);
        ::dup2(m_Saved, STDOUT_FILENO);
        ::close(m_Saved);
        m_Saved = -1;
    }
}

std::vector<std::string> StdoutCapture::lines()
{
    // Lines can be read while the capture is still running, but only what has left the buffer is
    // in the file.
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
    // The process leaves the folder before it is deleted. Access is then given back, in case a
    // test took it away, since the contents could not be removed without it. Errors are ignored,
    // as a destructor must not throw.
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
        // No value means the file could not be opened, while an empty file gives an empty string.
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

ProgramRun::ProgramRun(const std::string& program, const Environment& env, const std::vector<std::string>& args,
                       const std::string& tag)
    : m_Out(std::filesystem::current_path() / (tag + ".out")), m_Err(std::filesystem::current_path() / (tag + ".err"))
{
    // The child's copies made by dup2 survive execv, while these originals close there by
    // themselves.
    const int out = ::open(m_Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(m_Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers lead into words, which must not change after this. All of it is built before
    // the fork, so the child need not allocate for it.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    m_Pid = ::fork();
    if (m_Pid == 0) {
        // Only async-signal-safe calls from here on, apart from the
        // environment, which this copy of the process alone uses.
        for (const auto& [name, value] : env) {
            // An empty value removes the variable for the child instead of setting it to nothing.
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
}

ProgramRun::~ProgramRun()
{
    // A child still running is killed and collected, so none outlives its test.
    if (!m_Status) {
        kill();
    }
}

bool ProgramRun::running()
{
    if (!m_Status) {
        int status = 0;
        // A child can be collected only once, so its status is kept and later calls answer from
        // it.
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            // An exit with 1 gives 1, a death by SIGKILL (9) gives 128 + 9 = 137.
            m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    return !m_Status;
}

void ProgramRun::kill()
{
    if (m_Pid > 0 && !m_Status) {
        ::kill(m_Pid, SIGKILL);
        wait();
    }
}

int ProgramRun::wait(std::chrono::milliseconds deadline)
{
    if (m_Status) {
        return *m_Status;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (::waitpid(m_Pid, &status, WNOHANG) == 0) {
        // Past the deadline the child is killed and then waited for without a limit, so the caller
        // gets 137 instead of an error.
        if (std::chrono::steady_clock::now() > end) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return *m_Status;
}

std::vector<std::string> ProgramRun::lines() const
{
    std::ifstream in(m_Out, std::ios::binary);
    // Can be called while the child runs, in which case the last line may be incomplete.
    return splitLines(std::string(std::istreambuf_iterator<char>(in), {}));
}

std::string ProgramRun::errorText() const
{
    std::ifstream in(m_Err, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ProgramRun::waitForLine(const std::string& line, std::chrono::milliseconds deadline) const
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // The output is read afresh each round and looked at before the clock, so even a zero
        // deadline gets one look. The whole line must match.
        for (const std::string& printed : lines()) {
            if (printed == line) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Text after the last break counts as a line, but a final break adds none: "a\n\nb" gives "a",
    // "" and "b", and "a\n" just "a".
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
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
    // Two digits, a space and the closing zero.
    char digits[4];
    for (const char byte : bytes) {
        // Without the cast a byte such as 0xE9 could be widened as a negative number and print as
        // FFFFFFE9.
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

// Version 3 of the kernel's interface splits the capability sets into two 32-bit halves, hence two
// entries.
struct NoPermissionOverride::Saved {
    std::array<__user_cap_data_struct, 2> data{};
};

NoPermissionOverride::NoPermissionOverride()
{
    // Process id 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    auto saved = std::make_unique<Saved>();
    if (::syscall(SYS_capget, &header, saved->data.data()) != 0) {
        return;
    }
    std::array<__user_cap_data_struct, 2> reduced = saved->data;
    // Only the effective bits go. The permitted ones stay, which lets the destructor raise them
    // again. Without this step, a test run as root would pass file permission checks that should
    // stop it.
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    if (::syscall(SYS_capset, &header, reduced.data()) == 0) {
        // Kept only if the change took hold, so the destructor restores nothing that was not
        // changed.
        m_Saved = std::move(saved);
    }
}

NoPermissionOverride::~NoPermissionOverride()
{
    if (m_Saved) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_Saved->data.data());
    }
}

} // namespace vellmar::test
