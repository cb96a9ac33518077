// SPDX-License-Identifier: MIT
// The port class over the Win32 backend, run under Wine by
// scripts/windows-check. Its far-end driver (wine_check.py) gives every port
// a fixed role:
//   Com 1         no device
//   Com 2         echoes every byte back
//   Com 3         never sends and never reads (its buffer fills)
//   Com 4, Com 5  hang up when the first byte arrives
//   Com 6         when the first byte arrives, hangs up and its link goes;
//                 then another device under the same link echoes
#include "ConsoleLines.h"
#include "Dashkin.h"
#include "NativeLibrary.h"

#include "Wine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kMissingPort = 1;
constexpr int kEchoPort = 2;
constexpr int kStalledPort = 3;
constexpr int kHangUpPort = 4;
// Hangs up like Com 4, for a test through the port class.
constexpr int kSecondHangUpPort = 5;
constexpr int kReplugPort = 6;

// Generous: a failure here means "waits for ever", not "slow".
constexpr auto kDeadline = 30s;

// Runs work on its own thread and tells whether it ended before the
// deadline. A thread that never ends is left behind; the process exit
// takes it down.
template <typename Work>
bool finishesWithin(std::chrono::steady_clock::duration deadline, Work work)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done, work]() mutable {
        work();
        *done = true;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!*done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    return *done;
}

std::string allByteValues()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

TEST(Win32Port, AllByteValuesPassBothWays)
{
    Dashkin port(kEchoPort);
    ASSERT_TRUE(port.isValid());
    const std::string sent = allByteValues();
    ASSERT_TRUE(port.writeString(sent));

    std::string received;
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < until) {
        received += port.readString();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(received[i]), i) << "at offset " << i;
    }
}

TEST(Win32Port, ByteWritesAndByteReadsKeepTheValue)
{
    Dashkin port(kEchoPort);
    ASSERT_TRUE(port.isValid());
    // The values a text-mode or flow-controlled line would alter.
    for (const int value : {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7F, 0xFF}) {
        ASSERT_TRUE(port.writeByte(value));
        const int back = port.readByte();
        EXPECT_EQ(back, static_cast<std::int8_t>(value)) << "value " << value;
    }
}

struct OpenFailure {
    const char* name;
    int comPort;
    int baud;
    int dataBits;
    int stopBits;
    int parity;
};

class Win32PortOpenFailure : public testing::TestWithParam<OpenFailure> {};

TEST_P(Win32PortOpenFailure, PrintsThreeLinesAndStaysClosed)
{
    const OpenFailure& row = GetParam();
    testing::internal::CaptureStdout();
    Dashkin port(row.comPort, row.baud, row.dataBits, row.stopBits, row.parity);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(port.isValid());
    EXPECT_EQ(printed, vellmar::test::consoleText(vellmar::test::kOpenFailureLines));
    port.close();
    EXPECT_FALSE(port.isValid());
}

// The live port's rows show the settings are checked, and that a refused
// open leaves the device closed again (the next row opens it anew).
INSTANTIATE_TEST_SUITE_P(
    Cases, Win32PortOpenFailure,
    testing::Values(OpenFailure{"PortWithNoDevice", kMissingPort, 9600, 8, 0, 0},
                    OpenFailure{"NineDataBits", kEchoPort, 9600, 9, 0, 0},
                    OpenFailure{"FourDataBits", kEchoPort, 9600, 4, 0, 0},
                    OpenFailure{"UnknownParityCode", kEchoPort, 9600, 8, 0, 5},
                    OpenFailure{"UnknownStopBitsCode", kEchoPort, 9600, 8, 3, 0},
                    OpenFailure{"ZeroBaud", kEchoPort, 0, 8, 0, 0},
                    OpenFailure{"NegativeBaud", kEchoPort, -9600, 8, 0, 0}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

// Under Wine, Com 2 is a pseudo-terminal, which carries 8 data bits without
// parity only and silently keeps those for any other request: the read-back
// of the applied settings must turn such an open down.
TEST(Win32Port, OpensOnlyWithSettingsTheLineKeeps)
{
    struct Row {
        int baud, dataBits, stopBits, parity;
        bool opens;
    };
    for (const Row row : {Row{9600, 8, Dashkin::ONESTOPBIT, Dashkin::NOPARITY, true},
                          Row{115200, 8, Dashkin::ONESTOPBIT, Dashkin::NOPARITY, true},
                          Row{1200, 8, Dashkin::TWOSTOPBITS, Dashkin::NOPARITY, true},
                          Row{9600, 7, Dashkin::ONESTOPBIT, Dashkin::EVENPARITY, false},
                          Row{9600, 8, Dashkin::ONESTOPBIT, Dashkin::ODDPARITY, false},
                          Row{9600, 8, Dashkin::ONESTOPBIT, Dashkin::MARKPARITY, false},
                          Row{9600, 8, Dashkin::ONESTOPBIT, Dashkin::SPACEPARITY, false},
                          Row{9600, 5, Dashkin::ONE5STOPBITS, Dashkin::NOPARITY, false}}) {
        testing::internal::CaptureStdout();
        Dashkin port(kEchoPort, row.baud, row.dataBits, row.stopBits, row.parity);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(port.isValid(), row.opens) << row.baud << " baud, " << row.dataBits
                                             << " data bits, stop code " << row.stopBits
                                             << ", parity code " << row.parity;
    }
}

// Below the port class, so that a native handle is at hand.
class Win32Native : public testing::Test {
protected:
    const dashkin::NativeApi& api = dashkin::nativeLibrary();

    std::int32_t openPort(int comPort)
    {
        const std::string name = "\\\\.\\com" + std::to_string(comPort);
        return api.open(name.c_str(), 9600, 8, Dashkin::ONESTOPBIT, Dashkin::NOPARITY);
    }
};

TEST_F(Win32Native, ReadsReturnAtOnceWhenNothingArrived)
{
    Dashkin port(kStalledPort);
    const std::int32_t handle = openPort(kStalledPort);
    ASSERT_TRUE(port.isValid());
    ASSERT_NE(handle, 0);
    int counted = -2;
    std::string text = "unset";
    std::int32_t got = -2;
    const bool returned = finishesWithin(kDeadline, [&] {
        counted = port.available();
        text = port.readString();
        char buffer[64];
        got = api.read(handle, buffer, sizeof buffer);
    });
    ASSERT_TRUE(returned) << "a read waited for data that never came";
    EXPECT_EQ(counted, 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(got, 0);
    api.close(handle);
}

// The terminal polls every 50 ms: an empty read that cost a wait of its
// own, even one the library's guard cuts short, would slow every pass.
TEST_F(Win32Native, EmptyReadsCostNoWait)
{
    const std::int32_t handle = openPort(kStalledPort);
    ASSERT_NE(handle, 0);
    constexpr int kReads = 50;
    // Far above what a read that waits for nothing costs, far below the
    // guard's 200 ms that a read going pending would take each time.
    constexpr auto kBound = kReads * 40ms;
    int nonEmpty = 0;
    std::chrono::steady_clock::duration took{};
    const bool returned = finishesWithin(kDeadline, [&] {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            char buffer[64];
            if (api.read(handle, buffer, sizeof buffer) != 0) {
                ++nonEmpty;
            }
        }
        took = std::chrono::steady_clock::now() - start;
    });
    ASSERT_TRUE(returned) << "a read waited for data that never came";
    EXPECT_EQ(nonEmpty, 0);
    EXPECT_LT(took, kBound) << kReads << " empty reads took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    api.close(handle);
}

TEST_F(Win32Native, WritesToAFullLineComeBackInBoundedTime)
{
    const std::int32_t handle = openPort(kStalledPort);
    ASSERT_NE(handle, 0);
    const std::string chunk(64 * 1024, 'w');
    std::int32_t last = static_cast<std::int32_t>(chunk.size());
    const bool returned = finishesWithin(kDeadline, [&] {
        // Far more than any line buffers: once the far end's buffer is full
        // a write must give up and come back short.
        for (int i = 0; i < 256 && last == static_cast<std::int32_t>(chunk.size()); ++i) {
            last = api.write(handle, chunk.data(), static_cast<std::int32_t>(chunk.size()));
        }
    });
    ASSERT_TRUE(returned) << "a write to a full line waited past its bound";
    EXPECT_LT(last, static_cast<std::int32_t>(chunk.size())) << "the line never filled";
    api.close(handle);
}

TEST_F(Win32Native, HangUpGivesEmptyReadsAndFailedWrites)
{
    const std::int32_t handle = openPort(kHangUpPort);
    ASSERT_NE(handle, 0);
    // The far end hangs up on this byte; the failed write shows it has.
    std::int32_t written = api.write(handle, "x", 1);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (written > 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        written = api.write(handle, "x", 1);
    }
    ASSERT_LE(written, 0) << "the far end never hung up";
    for (int i = 0; i < 3; ++i) {
        char buffer[64];
        EXPECT_EQ(api.read(handle, buffer, sizeof buffer), 0);
    }
    api.close(handle);
}

// Once the far end has gone, a byte that cannot go out is reported; a
// closed port sends nothing and says so too.
TEST(Win32Port, WritesAfterAHangUpReportFailure)
{
    Dashkin port(kSecondHangUpPort);
    ASSERT_TRUE(port.isValid());
    bool written = port.writeByte('x');
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (written && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(20ms);
        written = port.writeByte('x');
    }
    ASSERT_FALSE(written) << "the far end never hung up";
    EXPECT_FALSE(port.writeString("yz"));
    port.close();
    EXPECT_FALSE(port.writeByte('x'));
}

// Unplugged and plugged back, as far as Wine shows it: its hang-up, and a
// link that names another device afterwards.
TEST_F(Win32Native, AnUnpluggedPortComesBackOnTheSameHandle)
{
    ASSERT_NE(api.status, nullptr);
    const std::int32_t handle = openPort(kReplugPort);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(api.write(handle, "u", 1), 1);
    // Reads as the terminal polls, until the status is the one wanted.
    std::string received;
    const auto readUntil = [&](std::int32_t status) {
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (api.status(handle) != status && std::chrono::steady_clock::now() < until) {
            char buffer[64];
            const std::int32_t got = api.read(handle, buffer, sizeof buffer);
            received.append(buffer, static_cast<std::size_t>(std::max(got, 0)));
            std::this_thread::sleep_for(50ms);
        }
        return api.status(handle) == status;
    };
    ASSERT_TRUE(readUntil(DASHKIN_STATUS_AWAY)) << "the hang-up was never noticed";
    EXPECT_EQ(api.write(handle, "x", 1), -1);
    char buffer[64];
    EXPECT_EQ(api.read(handle, buffer, sizeof buffer), 0);

    ASSERT_TRUE(readUntil(DASHKIN_STATUS_OPEN)) << "the device under the link was never opened";
    EXPECT_EQ(received, "");
    ASSERT_EQ(api.write(handle, "back", 4), 4);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (received.size() < 4 && std::chrono::steady_clock::now() < until) {
        const std::int32_t got = api.read(handle, buffer, sizeof buffer);
        received.append(buffer, static_cast<std::size_t>(std::max(got, 0)));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(received, "back");
    api.close(handle);
}

struct BadHandle {
    const char* name;
    std::int32_t handle;
};

class Win32NativeBadHandle : public Win32Native, public testing::WithParamInterface<BadHandle> {};

TEST_P(Win32NativeBadHandle, IsHarmless)
{
    const std::int32_t handle = GetParam().handle;
    char buffer[8] = {};
    EXPECT_EQ(api.read(handle, buffer, sizeof buffer), 0);
    EXPECT_EQ(api.write(handle, "x", 1), -1);
    api.close(handle);
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32NativeBadHandle,
                         testing::Values(BadHandle{"Zero", 0}, BadHandle{"Negative", -1},
                                         BadHandle{"NeverIssued", 1'000'000}),
                         [](const testing::TestParamInfo<BadHandle>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(Win32Native, ClosedHandleIsHarmless)
{
    const std::int32_t handle = openPort(kEchoPort);
    ASSERT_NE(handle, 0);
    api.close(handle);
    char buffer[8] = {};
    EXPECT_EQ(api.read(handle, buffer, sizeof buffer), 0);
    EXPECT_EQ(api.write(handle, "x", 1), -1);
    api.close(handle);
}

TEST(Win32Port, SecondOpenIsRefused)
{
    if (runningUnderWine()) {
        GTEST_SKIP() << "not testable under Wine: it does not refuse a second open of a COM port";
    }
    Dashkin first(kEchoPort);
    ASSERT_TRUE(first.isValid());
    testing::internal::CaptureStdout();
    Dashkin second(kEchoPort);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(second.isValid());
    first.close();
    Dashkin third(kEchoPort);
    EXPECT_TRUE(third.isValid()) << "closing the first did not release the port";
}

} // namespace
