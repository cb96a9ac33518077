// The remote port over Winsock, run under Wine by scripts/windows-check
// against Debian's ser2net on loopback. wine_check.py starts the servers
// and names them in the environment:
//   VELLMAR_REMOTE_ECHO      rfc2217://127.0.0.1:P, a device that echoes
//   VELLMAR_REMOTE_RAW_ECHO  tcp://127.0.0.1:P, the same over raw TCP
//   VELLMAR_REMOTE_REFUSED   a loopback port where nothing listens
#include "RemotePort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dashkin::native::RemotePort;
using Clock = std::chrono::steady_clock;

// Generous: a failure here means "waits for ever", not "slow".
constexpr auto kDeadline = 30s;
// Margin above kOpenBound for what the measured time holds besides the open itself, such as
// parsing and scheduling.
constexpr auto kSlack = 2s;

// An unset variable fails the test through EXPECT, as ASSERT cannot be used in a function that
// returns a value. The empty string then avoids building a std::string from null.
std::string mappingFor(const char* variable)
{
    const char* value = std::getenv(variable);
    EXPECT_NE(value, nullptr) << variable << " is not set (scripts/windows-check sets it)";
    return value != nullptr ? value : "";
}

// Null means that the open failed or the mapping did not parse. The second also fails the test, so
// a test that expects a refused open cannot pass on a malformed mapping.
std::unique_ptr<RemotePort> openRemote(const std::string& mapping)
{
    const auto endpoint = dashkin::native::parseRemoteEndpoint(mapping);
    EXPECT_TRUE(endpoint) << mapping;
    return endpoint ? RemotePort::open(*endpoint, 9600, 8, 0, 0) : nullptr;
}

// Returns once count bytes are in or the deadline has passed. The result may be shorter than
// count, or longer, since a read takes whatever fits the buffer; callers compare size or content.
std::string readFromPort(RemotePort& port, std::size_t count)
{
    std::string received;
    std::vector<char> buffer(64 * 1024);
    const auto deadline = Clock::now() + kDeadline;
    while (received.size() < count && Clock::now() < deadline) {
        const auto n = port.read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        if (n > 0) {
            received.append(buffer.data(), static_cast<std::size_t>(n));
        } else {
            // Zero and negative results are both taken as nothing yet, so a lost connection ends
            // at the deadline with what came before.
            std::this_thread::sleep_for(1ms);
        }
    }
    return received;
}

bool writeToPort(RemotePort& port, const std::string& bytes)
{
    std::size_t sent = 0;
    const auto deadline = Clock::now() + kDeadline;
    while (sent < bytes.size() && Clock::now() < deadline) {
        // A write may take only part. If 1000 of 1262 bytes go out, the next call starts at offset
        // 1000 with 262 left; a result of 0 is tried again until the deadline.
        const auto n = port.write(bytes.data() + sent, static_cast<std::int32_t>(bytes.size() - sent));
        if (n < 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent == bytes.size();
}

std::string allByteValuesAndFfRuns()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    // 0xFF starts a command in Telnet, so as data it must be escaped. The table's last byte, the
    // 1000 and the next literal's first make 1002 in a row. "end" is a literal of its own, as its
    // e would otherwise join the hex escape.
    return bytes + std::string(1000, '\xFF') + "\xFF\xFB\x2C" + "end";
}

TEST(RemotePortWinsock, AllByteValuesAndFfRunsComeBackFromAnEchoingDevice)
{
    for (const char* variable : {"VELLMAR_REMOTE_ECHO", "VELLMAR_REMOTE_RAW_ECHO"}) {
        SCOPED_TRACE(variable);
        const auto port = openRemote(mappingFor(variable));
        ASSERT_TRUE(port);
        const std::string sent = allByteValuesAndFfRuns();
        ASSERT_TRUE(writeToPort(*port, sent));
        EXPECT_EQ(readFromPort(*port, sent.size()), sent);
    }
}

TEST(RemotePortWinsock, ABurstComesBackWhileReadsAndWritesRunOnTwoThreads)
{
    const auto port = openRemote(mappingFor("VELLMAR_REMOTE_ECHO"));
    ASSERT_TRUE(port);
    std::string sent(2 << 20, '\0');
    // A fixed start value gives the same 2,097,152 bytes on each run, so a failure can be
    // repeated.
    unsigned state = 2217;
    for (auto& byte : sent) {
        state = state * 1103515245u + 12345u;
        // The state's remainder by 4 grows by one each step, from 1 at the start: 2, 3, 0. So the
        // third byte and every fourth after it is 0xFF, which keeps the escaping busy throughout.
        byte = static_cast<char>(state % 4 == 0 ? 0xFF : (state >> 16) & 0xFF);
    }
    std::atomic<bool> written{false};
    // Writing has a thread of its own because the echo comes back meanwhile: left unread, it could
    // fill the buffers on the way and stall the writer.
    std::thread writer([&] { written = writeToPort(*port, sent); });
    const std::string received = readFromPort(*port, sent.size());
    // Joined before written is checked and before the port and the bytes the thread uses go away.
    writer.join();
    EXPECT_TRUE(written);
    // Must stop the test on a difference, as the mismatch below walks received for the full length
    // of sent.
    ASSERT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "first difference at "
                                  << std::mismatch(sent.begin(), sent.end(), received.begin()).first - sent.begin();
}

TEST(RemotePortWinsock, OpenFailsWithinTheBound)
{
    // One address refuses the connection, the other cannot be resolved: names under .invalid are
    // reserved never to exist.
    for (const std::string& mapping :
         {mappingFor("VELLMAR_REMOTE_REFUSED"), std::string("rfc2217://vellmar-no-such-host.invalid:2217")}) {
        SCOPED_TRACE(mapping);
        const auto started = Clock::now();
        EXPECT_FALSE(openRemote(mapping));
        EXPECT_LT(Clock::now() - started, RemotePort::kOpenBound + kSlack);
    }
}

} // namespace
