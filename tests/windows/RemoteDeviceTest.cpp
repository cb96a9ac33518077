// SPDX-License-Identifier: MIT
// The remote port over Winsock, run under Wine by scripts/windows-check
// against Debian's ser2net on loopback. wine_check.py starts the servers
// and names them in the environment:
//   VELLMAR_REMOTE_ECHO      rfc2217://127.0.0.1:P, a device that echoes
//   VELLMAR_REMOTE_RAW_ECHO  tcp://127.0.0.1:P, the same over raw TCP
//   VELLMAR_REMOTE_REFUSED   a loopback port where nothing listens
//   VELLMAR_REMOTE_FLOOD     rfc2217://127.0.0.1:P, a server that sends
//                            "before", Telnet NOPs for seconds, then
//                            "after the flood"
#include "remote/RemoteDevice.h"

#include "RemoteDeviceIo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dashkin::native::RemoteDevice;
using remotetest::openRemote;
using remotetest::readFromPort;
using remotetest::writeToPort;
using Clock = std::chrono::steady_clock;

constexpr auto kSlack = 2s;

std::string mappingFor(const char* variable)
{
    const char* value = std::getenv(variable);
    EXPECT_NE(value, nullptr) << variable << " is not set (scripts/windows-check sets it)";
    return value != nullptr ? value : "";
}

std::string allByteValuesAndFfRuns()
{
    return remotetest::allByteValues() + std::string(1000, '\xFF') + "\xFF\xFB\x2C" + "end";
}

TEST(RemoteDeviceWinsock, AllByteValuesAndFfRunsComeBackFromAnEchoingDevice)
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

TEST(RemoteDeviceWinsock, ABurstComesBackWhileReadsAndWritesRunOnTwoThreads)
{
    const auto port = openRemote(mappingFor("VELLMAR_REMOTE_ECHO"));
    ASSERT_TRUE(port);
    const std::string sent = remotetest::burst(2 << 20);
    std::atomic<bool> written{false};
    std::thread writer([&] { written = writeToPort(*port, sent); });
    const std::string received = readFromPort(*port, sent.size());
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_EQ(remotetest::firstDifference(sent, received), sent.size()) << "the first byte that differs";
}

// Each close waits for the server to close its side. A wait naming the
// socket in two select sets once made Wine's server fail an assertion and
// end, within about fifty rounds of this.
TEST(RemoteDeviceWinsock, OpensTransfersAndClosesManyTimesInARow)
{
    const std::string mapping = mappingFor("VELLMAR_REMOTE_ECHO");
    const std::string sent = remotetest::burst(64 * 1024);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        const auto port = openRemote(mapping);
        ASSERT_TRUE(port);
        ASSERT_TRUE(writeToPort(*port, sent));
        ASSERT_EQ(readFromPort(*port, sent.size()), sent);
    }
}

// Every read returns at once however long the server sends what carries
// no data, and the data after it comes through.
TEST(RemoteDeviceWinsock, AFloodOfCommandsHoldsNoRead)
{
    const auto port = openRemote(mappingFor("VELLMAR_REMOTE_FLOOD"));
    ASSERT_TRUE(port);
    const auto reads = remotetest::readTimed(*port, "after the flood");
    // Far above a read's few milliseconds, far below the flood's seconds.
    EXPECT_LT(reads.longest, 500ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(reads.longest).count() << " ms in one read";
    EXPECT_FALSE(reads.gone);
    EXPECT_EQ(reads.received, "beforeafter the flood");
}

TEST(RemoteDeviceWinsock, OpenFailsWithinTheBound)
{
    for (const std::string& mapping :
         {mappingFor("VELLMAR_REMOTE_REFUSED"), std::string("rfc2217://vellmar-no-such-host.invalid:2217")}) {
        SCOPED_TRACE(mapping);
        const auto started = Clock::now();
        EXPECT_FALSE(openRemote(mapping));
        EXPECT_LT(Clock::now() - started, RemoteDevice::kOpenBound + kSlack);
    }
}

} // namespace
