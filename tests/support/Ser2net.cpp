// SPDX-License-Identifier: MIT
#include "Ser2net.h"

#include "LoopbackSocket.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

// Runs a ser2net process for the life of an object and holds bare loopback ports for tests that
// need no server behind them. The constructor writes a configuration, spawns the server and waits
// until the kernel lists its port as listening or the process has exited. A positive m_Pid means a
// child that has not been reaped yet; stop signals and reaps it, then sets -1, so stopping again
// does nothing.
extern char** environ;

namespace vellmar::test {

namespace {

constexpr int kAttempts = 3;

std::string findSer2net()
{
    // The first executable one wins; an empty result tells the constructor that there is none.
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

bool isIpv6(const std::string& address)
{
    return address.find(':') != std::string::npos;
}

// Whether the kernel lists a listening socket on port, from
// /proc/net/tcp(6): asking by connecting would take ser2net's one client
// place.
bool somethingListensOn(std::uint16_t port, bool ipv6)
{
    std::ifstream table(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    // The table's first line holds the column titles.
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // The local field reads like 0100007F:1F90, address and port in hexadecimal, so 1F90
        // matches port 8080. State 0A is a listening socket.
        const auto colon = local.rfind(':');
        if (colon != std::string::npos && state == "0A"
            && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) {
            return true;
        }
    }
    return false;
}

} // namespace

Ser2net::Ser2net(const std::string& device, Accepter accepter, const std::string& address,
                 const std::string& lineSettings, std::uint16_t port)
    : m_Accepter(accepter), m_Address(address), m_Port(port)
{
    const std::string program = findSer2net();
    if (program.empty()) {
        ADD_FAILURE() << "ser2net is not installed (scripts/install-deps test)";
        return;
    }
    // A free port may be taken by another program before the server binds
    // it: then another one. A given port is tried once.
    const int attempts = port == 0 ? kAttempts : 1;
    for (int attempt = 0; attempt < attempts && !m_Listening; ++attempt) {
        // Ends a server of the attempt before that runs but never listened; on the first attempt
        // there is none and this returns at once.
        stop(SIGKILL);
        if (port == 0) {
            // Binding to find a free port reserves it only while the socket is open, and it has to
            // be closed again before the server can bind the same port.
            const LoopbackSocket held = bindLoopback(address);
            if (held.fd < 0) {
                ADD_FAILURE() << "no free port on " << address;
                return;
            }
            ::close(held.fd);
            m_Port = held.port;
        }
        const auto config = m_Folder / "ser2net.yaml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server reads it.
        std::ofstream(config) << "connection: &vellmar\n"
                              << "  accepter: " << (accepter == Accepter::ComPortOption ? "telnet(rfc2217)," : "")
                              << "tcp," << address << "," << m_Port << "\n"
                              << "  connector: serialdev," << device << "," << lineSettings << ",local\n";

        const std::string logPath = (m_Folder / "ser2net.log").string();
        const std::string pidPath = (m_Folder / "ser2net.pid").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        // Appending keeps the output of earlier attempts, so the failure message shows them all.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        // The actions run in the order added: standard error copies descriptor 1 after that has
        // become the log.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // -n: stay in the foreground; -u: no UUCP lock files left behind by
        // a killed server.
        std::vector<std::string> words{program, "-n", "-u", "-c", config.string(), "-P", pidPath};
        // These pointers lead into the strings of words, which must neither grow nor go away until
        // the spawn has returned.
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself rather than setting errno.
        if (failed != 0) {
            ADD_FAILURE() << "cannot start " << program << ": error " << failed;
            return;
        }
        m_Pid = pid;
        bool exited = false;
        waitUntil([&] {
            // A match also reaps the child, so from here on its number may belong to another
            // process.
            exited = waitpid(m_Pid, nullptr, WNOHANG) == m_Pid;
            return exited || somethingListensOn(m_Port, isIpv6(address));
        });
        if (exited) {
            m_Pid = -1;
        }
        // The wait may have ended by timeout, so the port is looked up again. A listener found
        // after our child has exited is somebody else's and does not count.
        m_Listening = !exited && somethingListensOn(m_Port, isIpv6(address));
    }
    if (!m_Listening) {
        ADD_FAILURE() << "ser2net did not come up: " << log();
    }
}

Ser2net::~Ser2net() { stop(SIGTERM); }

std::string Ser2net::mapping() const
{
    const std::string host = isIpv6(m_Address) ? "[" + m_Address + "]" : m_Address;
    return (m_Accepter == Accepter::ComPortOption ? "rfc2217://" : "tcp://") + host + ":" + std::to_string(m_Port);
}

void Ser2net::kill()
{
    stop(SIGKILL);
}

std::string Ser2net::log() const
{
    return m_Folder.read("ser2net.log").value_or("");
}

void Ser2net::stop(int signal)
{
    if (m_Pid <= 0) {
        return;
    }
    ::kill(m_Pid, signal);
    const bool ended = waitUntil([&] { return waitpid(m_Pid, nullptr, WNOHANG) == m_Pid; });
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows comes to an end.
    if (!ended) {
        ::kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    m_Pid = -1;
}

RefusingPort::RefusingPort()
{
    const LoopbackSocket bound = bindLoopback();
    m_Fd = bound.fd;
    m_Port = bound.port;
    if (m_Fd < 0) {
        ADD_FAILURE() << "cannot bind a loopback port";
    }
}

RefusingPort::~RefusingPort()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

ListeningPort::ListeningPort()
{
    const LoopbackSocket listening = listenOnLoopback();
    m_Fd = listening.fd;
    m_Port = listening.port;
    if (m_Fd < 0) {
        ADD_FAILURE() << "cannot listen on a loopback port";
    }
}

ListeningPort::~ListeningPort()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

bool ListeningPort::connected() const
{
    // A connection waiting to be accepted makes the listener readable. Nothing takes it off the
    // queue here, so asking again gives the same answer.
    pollfd waiting{m_Fd, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
}

} // namespace vellmar::test
