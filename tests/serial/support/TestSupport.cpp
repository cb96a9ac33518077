// SPDX-License-Identifier: MIT
#include "TestSupport.h"

#include "MissingPorts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <thread>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so that 0.4 ms left gives 1 and not a poll that returns at once. A deadline in the
// past gives 0; a negative number would make poll wait for ever.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Appends what fd has to text, waiting at most until deadline; false at the
// end of the stream or when the deadline passed with nothing.
bool readSome(int fd, std::string& text, Clock::time_point deadline)
{
    pollfd request{fd, POLLIN, 0};
    const int ready = poll(&request, 1, msLeft(deadline));
    // Zero is the timeout and a negative value an error, such as a signal arriving; both end the
    // wait.
    if (ready <= 0) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // Zero is the end of the stream. A hang-up also makes poll return, and it is this read that
    // tells it from data.
    if (n <= 0) {
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string drain(int fd)
{
    std::string text;
    // One deadline for the whole drain, so a writer that keeps sending small pieces cannot extend
    // it.
    const auto deadline = Clock::now() + kDeadline;
    while (readSome(fd, text, deadline)) {
    }
    return text;
}

} // namespace

std::string captureStdout(const std::function<void()>& body)
{
    // Text still in the stdio buffer was printed before body, and would otherwise land in the
    // file.
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    try {
        body();
    } catch (...) {
        // The same clean-up as below, so that an exception from body does not leave the rest of
        // the program printing into a temporary file.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::fclose(file);
        throw;
    }
    // Must come before descriptor 1 is put back, or what body left in the buffer would go to the
    // real output and be missing from the result.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string text;
    // The duplicated descriptor shares its file offset with this stream, so after body has
    // written, reading would start at the end.
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    std::fclose(file);
    return text;
}

// A line end closes a line and does not start a new one: "a\n" is one line, "a\n\nb" is three with
// an empty one in the middle, and empty text has none.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so the condition is looked at at least once, even with a
        // timeout of zero.
        if (condition()) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
}

bool finishesWithin(std::function<void()> body, std::chrono::milliseconds timeout)
{
    // Shared with the thread, because the promise must outlive this function when the wait times
    // out. Whatever body refers to must outlive the thread for the same reason.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([body = std::move(body), done] {
        body();
        done->set_value();
    }).detach();
    return finished.wait_for(timeout) == std::future_status::ready;
}

Pty::Pty()
{
    char name[256] = {};
    // On failure both descriptors keep their -1 and the path stays empty. ADD_FAILURE is used
    // because GoogleTest's ASSERT macros cannot return from a constructor.
    if (openpty(&m_Master, &m_Slave, name, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed: errno " << errno;
        return;
    }
    // A child that inherited these would keep the terminal open after the test had closed its own
    // end.
    fcntl(m_Master, F_SETFD, FD_CLOEXEC);
    fcntl(m_Slave, F_SETFD, FD_CLOEXEC);
    m_SlavePath = name;
}

Pty::~Pty()
{
    // Does nothing when a test has already closed the master.
    closeMaster();
    if (m_Slave >= 0) {
        ::close(m_Slave);
    }
}

void Pty::send(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A write may take only part of the bytes, so the loop carries on from where it stopped.
        const ssize_t n = ::write(m_Master, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed ASSERT returns from this function only; the calling test goes on with the
        // failure recorded.
        ASSERT_GT(n, 0) << "write to the pty master failed: errno " << errno;
        sent += static_cast<std::size_t>(n);
    }
}

std::string Pty::receive(std::size_t count, std::chrono::milliseconds timeout)
{
    std::string text;
    const auto deadline = Clock::now() + timeout;
    while (text.size() < count) {
        pollfd request{m_Master, POLLIN, 0};
        if (poll(&request, 1, msLeft(deadline)) <= 0) {
            break;
        }
        char buffer[4096];
        // Never asks for more than is still missing, so later bytes stay in the terminal for the
        // next call. On a timeout or an error the caller gets the shorter text.
        const ssize_t n = ::read(m_Master, buffer, std::min(sizeof buffer, count - text.size()));
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

void Pty::closeMaster()
{
    if (m_Master >= 0) {
        ::close(m_Master);
        m_Master = -1;
    }
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_Name(std::move(name))
{
    // The old value is copied before setenv, which may invalidate the pointer. A variable that was
    // not set leaves m_Old empty and is removed again later, while one set to "" is restored as
    // such.
    if (const char* old = std::getenv(m_Name.c_str())) {
        m_Old = old;
    }
    setenv(m_Name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_Old) {
        setenv(m_Name.c_str(), m_Old->c_str(), 1);
    } else {
        unsetenv(m_Name.c_str());
    }
}

ChildProcess::ChildProcess(const std::string& program, const std::map<std::string, std::string>& environment,
                           const std::vector<std::string>& args)
{
    int out[2];
    int err[2];
    // The flag keeps the pipes' original descriptors out of the child. The copies that dup2 makes
    // as 1 and 2 do not carry it, so those stay open.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    // The child gets just these variables and our PATH; nothing else of this process's environment
    // reaches it.
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    if (const char* path = std::getenv("PATH")) {
        entries.push_back(std::string("PATH=") + path);
    }
    std::vector<char*> envp;
    // The pointers are taken once the list is complete, as a growing vector moves its strings and
    // would leave them dangling.
    for (auto& entry : entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Handlers are reset by exec anyway, but an ignored signal stays ignored, so the defaults have
    // to be asked for.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // We keep the read ends only. With a write end still open in this process, a read would not
    // see the end of the output when the child exits.
    m_Stdout = out[0];
    m_Stderr = err[0];
    // posix_spawn returns the error number itself and does not report it through errno.
    if (failed != 0) {
        ADD_FAILURE() << "cannot start " << program << ": error " << failed;
        m_Exited = true;
        return;
    }
    m_Pid = pid;
}

ChildProcess::~ChildProcess()
{
    // Once waitExit has reaped the child, its number may belong to another process and must not be
    // signalled.
    if (m_Pid > 0 && !m_Exited) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_Stdout >= 0) {
        ::close(m_Stdout);
    }
    if (m_Stderr >= 0) {
        ::close(m_Stderr);
    }
}

void ChildProcess::closeStdout()
{
    if (m_Stdout >= 0) {
        ::close(m_Stdout);
        m_Stdout = -1;
    }
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Looks at what is already held first, as one read can bring several lines. From "a\nbc"
        // the call returns "a" and leaves "bc" for later; a partial line also stays there when the
        // time runs out.
        if (const auto end = m_Pending.find('\n'); end != std::string::npos) {
            std::string line = m_Pending.substr(0, end);
            m_Pending.erase(0, end + 1);
            return line;
        }
        if (!readSome(m_Stdout, m_Pending, deadline)) {
            return std::nullopt;
        }
    }
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    if (m_Pid <= 0) {
        return std::nullopt;
    }
    int status = 0;
    // A successful wait also reaps the child, so only the first one can give its status.
    const bool ended = waitUntil([&] { return waitpid(m_Pid, &status, WNOHANG) == m_Pid; }, timeout);
    if (!ended) {
        return std::nullopt;
    }
    // Set for a death by signal too, as that child has been reaped as well, although the caller
    // gets no status for it.
    m_Exited = true;
    if (!WIFEXITED(status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

std::string ChildProcess::remainingStdout()
{
    return std::exchange(m_Pending, {}) + (m_Stdout >= 0 ? drain(m_Stdout) : std::string());
}

std::string ChildProcess::allStderr() { return drain(m_Stderr); }

bool sameTermios(const termios& a, const termios& b)
{
    // Of the control characters only VMIN and VTIME are compared, so a difference in any other
    // goes unnoticed.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag
           && cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b)
           && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

std::filesystem::path lockFolder()
{
    return std::filesystem::is_directory("/run/lock") ? "/run/lock" : "/var/lock";
}

std::optional<std::string> lockFileOf(const std::string& device)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // Follows symlinks first, so every name of a device leads to the same lock file. /dev/pts/3
    // loses its first five characters and has its slash replaced, which gives LCK..pts_3.
    std::string name = fs::canonical(device, error).string();
    if (error || !name.starts_with("/dev/")) {
        return std::nullopt;
    }
    name = name.substr(5);
    std::replace(name.begin(), name.end(), '/', '_');
    std::ifstream in(lockFolder() / ("LCK.." + name), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string lockFileContent(int pid)
{
    const std::string digits = std::to_string(pid);
    // The number is right-aligned in ten columns: 1234 gets six spaces before it and a line end
    // after it, 11 bytes in all. The min keeps the unsigned subtraction from wrapping.
    return std::string(10 - std::min<std::size_t>(10, digits.size()), ' ') + digits + "\n";
}

bool flockIsFree(const std::string& device)
{
    // The open neither waits for a carrier nor makes the device our controlling terminal. A device
    // that cannot be opened counts as not free.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const bool free = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Closing the descriptor also gives up the lock just taken, so the probe leaves nothing
    // behind.
    if (fd >= 0) {
        ::close(fd);
    }
    return free;
}

std::map<std::string, std::string> safePorts(const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> environment;
    for (int n = 1; n <= vellmar::test::kHighestPort; ++n) {
        environment["DASHKIN_COM" + std::to_string(n)] = vellmar::test::missingPortPath(n);
    }
    // Applied after the defaults, so an override for a port replaces its missing path.
    for (const auto& [name, value] : overrides) {
        environment[name] = value;
    }
    return environment;
}

} // namespace testsupport
