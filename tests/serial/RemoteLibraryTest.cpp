// SPDX-License-Identifier: MIT
// The native library's four operations, and the port class over them, on
// a port mapped to a serial server: Debian's ser2net on loopback, its
// device a pseudo-terminal whose far end the test plays.
#include "ConsoleLines.h"
#include "CpuTime.h"
#include "Dashkin.h"
#include "Environment.h"
#include "ForkedChild.h"
#include "Pty.h"
#include "ReconnectingPort.h"
#include "ScratchFolder.h"
#include "Ser2net.h"
#include "StdoutCapture.h"
#include "Waiting.h"
#include "dashkin.h"

#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef VELLMAR_REMOTE_CPU_SLOWDOWN
#define VELLMAR_REMOTE_CPU_SLOWDOWN 1
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vellmar::test;
using Clock = std::chrono::steady_clock;

constexpr const char* kCom1 = "\\\\.\\com1";
// The terminal's poll interval.
constexpr auto kPoll = 50ms;
// The open's bound, and more for a loaded machine.
constexpr auto kOpenLimit = 5s;
constexpr double kCpuSlowdown = VELLMAR_REMOTE_CPU_SLOWDOWN;
// A server that is back is in use within 600 ms on an idle machine, which
// the reconnecting port's fake-clock tests hold. This bound is for a loaded
// machine and catches only a comeback seconds late (a try that waits for
// the open's bound, a retry interval grown). Scaled with the CPU: under
// ThreadSanitizer it is looser than the usual deadline.
constexpr auto kBackLimit = std::chrono::milliseconds(static_cast<std::int64_t>(2000 * kCpuSlowdown));

// Reads as the terminal does until count bytes have come.
std::string readFromHandle(std::int32_t handle, std::size_t count)
{
    std::string received;
    waitUntil([&] {
        char buffer[256];
        const std::int32_t got = dashkin_read(handle, buffer, sizeof buffer);
        received.append(buffer, static_cast<std::size_t>(std::max(got, 0)));
        return received.size() >= count;
    });
    return received;
}

// Reads as the terminal does until the status is the one wanted.
bool readUntilStatus(std::int32_t handle, std::int32_t status, std::chrono::milliseconds timeout = kDeadline)
{
    return waitUntil(
        [&] {
            char buffer[256];
            dashkin_read(handle, buffer, sizeof buffer);
            return dashkin_status(handle) == status;
        },
        timeout);
}

class RemoteLibrary : public ::testing::Test {
protected:
    // Com 1 mapped to a server in front of the test's pseudo-terminal.
    std::unique_ptr<Ser2net> serve(Ser2net::Accepter accepter, std::uint16_t port = 0)
    {
        auto server = std::make_unique<Ser2net>(m_Pty.slavePath(), accepter, "127.0.0.1", "115200n81", port);
        EXPECT_TRUE(server->listening());
        // The old mapping put back first, then the new one set.
        m_Com1.reset();
        m_Com1 = std::make_unique<ScopedEnv>("DASHKIN_COM1", server->mapping());
        return server;
    }

    Pty m_Pty;
    std::unique_ptr<ScopedEnv> m_Com1;
};

TEST_F(RemoteLibrary, EitherFormOfMappingMakesComNARemotePort)
{
    for (const auto accepter : {Ser2net::Accepter::ComPortOption, Ser2net::Accepter::RawTcp}) {
        const auto server = serve(accepter);
        SCOPED_TRACE(server->mapping());
        const std::int32_t handle = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE);
        ASSERT_NE(handle, 0) << server->log();
        EXPECT_EQ(dashkin_status(handle), DASHKIN_STATUS_OPEN);
        ASSERT_EQ(dashkin_write(handle, "\xFFout", 4), 4);
        EXPECT_EQ(m_Pty.receive(4), "\xFFout");
        m_Pty.send("in\xFF");
        EXPECT_EQ(readFromHandle(handle, 3), "in\xFF");
        dashkin_close(handle);
        EXPECT_EQ(dashkin_status(handle), DASHKIN_STATUS_NONE);
    }
}

// A mapping with a scheme that does not parse is no port at all, even
// where a path of that name would lead to a device.
TEST_F(RemoteLibrary, AMalformedRemoteMappingIsNeverTakenForAPath)
{
    // Relative paths are made in, and looked up from, a folder of our own.
    const ScratchFolder folder;
    for (const std::string mapping : {"tcp://nohost", "rfc2217://nohost:", "telnet://nohost:23"}) {
        SCOPED_TRACE(mapping);
        // The path the mapping would be: a folder "tcp:" and a link in it.
        const fs::path asPath = fs::path(mapping).lexically_normal();
        fs::create_directories(asPath.parent_path());
        fs::create_symlink(m_Pty.slavePath(), asPath);
        const ScopedEnv com1("DASHKIN_COM1", mapping);
        const std::int32_t handle = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE);
        EXPECT_EQ(handle, 0);
        dashkin_close(handle);
    }
}

// The server gone is the device gone: away, cheaply, until it listens
// again; then the same handle carries on, with the first open's settings.
TEST_F(RemoteLibrary, AServerGoneIsAwayCheaplyAndTheSameHandleComesBackWithIt)
{
    auto server = serve(Ser2net::Accepter::ComPortOption);
    const std::uint16_t port = server->port();
    const std::int32_t handle = dashkin_open(kCom1, 19200, 8, DASHKIN_STOPBITS_TWO, DASHKIN_PARITY_NONE);
    ASSERT_NE(handle, 0) << server->log();
    m_Pty.send("x");
    ASSERT_EQ(readFromHandle(handle, 1), "x");

    server->kill();
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_AWAY));
    EXPECT_TRUE(finishesWithin([&] {
        for (int i = 0; i < 100; ++i) {
            char buffer[64];
            EXPECT_EQ(dashkin_read(handle, buffer, sizeof buffer), 0);
            EXPECT_EQ(dashkin_write(handle, "y", 1), -1);
        }
    })) << "a transfer on an away port waited";

    // Polled as the terminal polls, for 2 s, while the port tries to
    // connect again now and then and is refused.
    const auto cpuBefore = processCpuTime();
    const auto wallBefore = Clock::now();
    while (Clock::now() - wallBefore < 2s) {
        char buffer[256];
        EXPECT_EQ(dashkin_read(handle, buffer, sizeof buffer), 0);
        EXPECT_EQ(dashkin_status(handle), DASHKIN_STATUS_AWAY);
        std::this_thread::sleep_for(kPoll);
    }
    const auto cpu = processCpuTime() - cpuBefore;
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - wallBefore);
    EXPECT_LT(static_cast<double>(cpu.count()), 0.02 * kCpuSlowdown * static_cast<double>(wall.count()))
        << cpu.count() << " us of CPU in " << wall.count() << " us while away";

    // Started again where it was, with its device back at its own rate.
    server = serve(Ser2net::Accepter::ComPortOption, port);
    ASSERT_TRUE(server->listening());
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_OPEN, kBackLimit)) << server->log();
    termios applied{};
    EXPECT_TRUE(waitUntil([&] {
        tcgetattr(m_Pty.slave(), &applied);
        return cfgetospeed(&applied) == B19200;
    })) << "the first open's rate was not asked for again";
    EXPECT_NE(applied.c_cflag & CSTOPB, 0u);
    ASSERT_EQ(dashkin_write(handle, "again", 5), 5);
    EXPECT_EQ(m_Pty.receive(5), "again");
    m_Pty.send("back");
    EXPECT_EQ(readFromHandle(handle, 4), "back");
    dashkin_close(handle);
}

TEST_F(RemoteLibrary, ClosingAnAwayPortIsQuickAndItNeverConnectsAgain)
{
    auto server = serve(Ser2net::Accepter::ComPortOption);
    const std::uint16_t port = server->port();
    const std::int32_t handle = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE);
    ASSERT_NE(handle, 0) << server->log();
    server->kill();
    ASSERT_TRUE(readUntilStatus(handle, DASHKIN_STATUS_AWAY));
    EXPECT_TRUE(finishesWithin([&] { dashkin_close(handle); }));

    // The server's one client place stays free for another client.
    server = serve(Ser2net::Accepter::ComPortOption, port);
    ASSERT_TRUE(server->listening());
    const auto until = Clock::now() + 3 * dashkin::native::kRetryInterval;
    while (Clock::now() < until) {
        char buffer[16];
        EXPECT_EQ(dashkin_read(handle, buffer, sizeof buffer), 0);
        std::this_thread::sleep_for(kPoll);
    }
    const std::int32_t other = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE);
    EXPECT_NE(other, 0) << "a closed handle took the server's one client place";
    dashkin_close(other);
}

// The settings variable's speed and stop bits reach the server's device (a
// pty keeps only 8 data bits without parity).
TEST_F(RemoteLibrary, TheSettingsVariableIsAskedOfASerialServer)
{
    const auto server = serve(Ser2net::Accepter::ComPortOption);
    const ScopedEnv settings("DASHKIN_COM1_SETTINGS", "57600,8N2");
    const std::int32_t handle = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE);
    ASSERT_NE(handle, 0) << server->log();
    termios applied{};
    EXPECT_TRUE(waitUntil([&] {
        tcgetattr(m_Pty.slave(), &applied);
        return cfgetospeed(&applied) == B57600;
    })) << "the server's device was never set to the variable's rate";
    EXPECT_NE(applied.c_cflag & CSTOPB, 0u);
    ASSERT_EQ(dashkin_write(handle, "set", 3), 3);
    EXPECT_EQ(m_Pty.receive(3), "set");
    dashkin_close(handle);
}

// A raw bridge cannot be set: with a settings variable it is not even
// connected to, and the library says why.
TEST_F(RemoteLibrary, ARawBridgeWithASettingsVariableIsNeverConnected)
{
    const ListeningPort bridge;
    const ScopedEnv com1("DASHKIN_COM1", "tcp://127.0.0.1:" + std::to_string(bridge.port()));
    const ScopedEnv settings("DASHKIN_COM1_SETTINGS", "115200");
    std::int32_t handle = -1;
    const std::string printed = captureStdout(
        [&] { handle = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE); });
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(printed, "###ERROR:  DASHKIN_COM1_SETTINGS=\"115200\" is not for a tcp:// port: a raw TCP bridge "
                       "keeps its own settings\n");
    EXPECT_FALSE(bridge.connected());
}

// A forked child inherits the connection and closes it as it ends; the
// parent's connection goes on as it was.
TEST_F(RemoteLibrary, AForkedChildLeavesTheParentsConnectionAlone)
{
    const auto server = serve(Ser2net::Accepter::ComPortOption);
    const std::int32_t handle = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE);
    ASSERT_NE(handle, 0) << server->log();

    ForkedChild child([&](int) {
        dashkin_close(handle);
        return 0;
    });
    ASSERT_EQ(child.waitExit(), 0);

    ASSERT_EQ(dashkin_write(handle, "p", 1), 1);
    EXPECT_EQ(m_Pty.receive(1), "p");
    m_Pty.send("q");
    EXPECT_EQ(readFromHandle(handle, 1), "q");
    EXPECT_EQ(dashkin_status(handle), DASHKIN_STATUS_OPEN);
    dashkin_close(handle);
}

// What a user of the port class sees of a server it cannot use: the three
// lines of any port that does not open, within the open's bound.
TEST_F(RemoteLibrary, AServerThatCannotBeUsedIsThePortClassesOpenFailure)
{
    struct Row {
        const char* name;
        // The mapping; what it makes is kept until the row ends.
        std::function<std::string(std::vector<std::shared_ptr<void>>& keep)> setUp;
    };
    const std::vector<Row> rows{
        {"nothing listening",
         [](auto& keep) {
             auto refusing = std::make_shared<RefusingPort>();
             keep.push_back(refusing);
             return "rfc2217://127.0.0.1:" + std::to_string(refusing->port());
         }},
        {"a server with a client already",
         [&](auto& keep) {
             std::shared_ptr<Ser2net> server = serve(Ser2net::Accepter::ComPortOption);
             keep.push_back(server);
             const std::int32_t first = dashkin_open(kCom1, 9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE);
             EXPECT_NE(first, 0) << server->log();
             keep.push_back(std::shared_ptr<void>(nullptr, [first](void*) { dashkin_close(first); }));
             return server->mapping();
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::shared_ptr<void>> keep;
        const ScopedEnv com2("DASHKIN_COM2", row.setUp(keep));
        bool valid = true;
        const auto started = Clock::now();
        const std::string printed = captureStdout([&] {
            Dashkin port(2);
            valid = port.isValid();
        });
        EXPECT_LT(Clock::now() - started, kOpenLimit);
        EXPECT_FALSE(valid);
        EXPECT_EQ(printed, consoleText(kOpenFailureLines));
    }
}

} // namespace
