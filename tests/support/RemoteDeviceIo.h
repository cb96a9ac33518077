// SPDX-License-Identifier: MIT
// Opening and polling a remote port in a test, the same on Linux and under
// Wine: reads are polled as the port class polls them, and every wait has
// a deadline.
#pragma once

#include "remote/RemoteDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace remotetest {

// Generous: a failure here means "waits for ever", not "slow".
inline constexpr std::chrono::milliseconds kTransferDeadline{30000};

inline std::shared_ptr<dashkin::native::RemoteDevice> openRemote(const std::string& mapping, int baud = 9600,
                                                               int dataBits = 8, int stopBits = 0, int parity = 0)
{
    const auto endpoint = dashkin::native::parseRemoteEndpoint(mapping);
    EXPECT_TRUE(endpoint) << mapping;
    return endpoint ? dashkin::native::RemoteDevice::open(*endpoint, {baud, dataBits, stopBits, parity}) : nullptr;
}

// Until count bytes have come or the timeout passed.
inline std::string readFromPort(dashkin::native::RemoteDevice& port, std::size_t count,
                                std::chrono::milliseconds timeout = kTransferDeadline)
{
    std::string received;
    std::vector<char> buffer(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
        const auto n = port.read(buffer.data(), static_cast<std::int32_t>(buffer.size())).count;
        if (n > 0) {
            received.append(buffer.data(), static_cast<std::size_t>(n));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return received;
}

struct TimedReads {
    std::string received;
    std::chrono::steady_clock::duration longest{};
    bool gone = false;
};

// Reads as the port class does until what came holds marker, the port says
// it is gone, or the timeout passed, and times each read.
inline TimedReads readTimed(dashkin::native::RemoteDevice& port, const std::string& marker,
                            std::chrono::milliseconds timeout = kTransferDeadline)
{
    TimedReads reads;
    std::vector<char> buffer(64 * 1024);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reads.gone && reads.received.find(marker) == std::string::npos
           && std::chrono::steady_clock::now() < deadline) {
        const auto started = std::chrono::steady_clock::now();
        const auto got = port.read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
        reads.longest = std::max(reads.longest, std::chrono::steady_clock::now() - started);
        reads.received.append(buffer.data(), static_cast<std::size_t>(std::max(got.count, 0)));
        reads.gone = got.gone;
        if (got.count == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return reads;
}

// Everything, in as many writes as it takes; false if the port failed or
// the timeout passed.
inline bool writeToPort(dashkin::native::RemoteDevice& port, const std::string& bytes,
                        std::chrono::milliseconds timeout = kTransferDeadline)
{
    std::size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
        const auto chunk = std::min<std::size_t>(bytes.size() - sent, 1 << 20);
        const auto n = port.write(bytes.data() + sent, static_cast<std::int32_t>(chunk)).count;
        if (n < 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent == bytes.size();
}

inline std::string allByteValues()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// Repeatable pseudo-random bytes, one in four of them 0xFF.
inline std::string burst(std::size_t size)
{
    std::mt19937 random(2217);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        const auto value = random();
        byte = static_cast<char>(value % 4 == 0 ? 0xFF : (value >> 8) & 0xFF);
    }
    return bytes;
}

// Where received first differs from sent; sent.size() when it holds all of
// sent unchanged.
inline std::size_t firstDifference(const std::string& sent, const std::string& received)
{
    const std::size_t common = std::min(sent.size(), received.size());
    const auto at = std::mismatch(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(common), received.begin());
    return static_cast<std::size_t>(at.first - sent.begin());
}

} // namespace remotetest
