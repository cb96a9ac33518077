// SPDX-License-Identifier: MIT
// Fixture for tests of the port class over the fake native library.
#pragma once

#include "Dashkin.h"
#include "FakeDashkin.h"
#include "ConsoleLines.h"
#include "StdoutCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class FakePortTest : public ::testing::Test {
protected:
    static constexpr std::int32_t kHandle = 17;

    void SetUp() override
    {
        fakedashkin::reset();
        fakedashkin::setOpenResult(kHandle);
    }

    // An open port; construction prints nothing, checked here once for all.
    std::unique_ptr<Dashkin> openPort(std::int32_t comPort = 1)
    {
        std::unique_ptr<Dashkin> port;
        const std::string printed = vellmar::test::captureStdout([&] { port = std::make_unique<Dashkin>(comPort); });
        EXPECT_EQ(printed, "");
        EXPECT_TRUE(port->isValid());
        return port;
    }

    // A port whose open failed, its three lines already taken off stdout.
    std::unique_ptr<Dashkin> failedPort()
    {
        fakedashkin::setOpenResult(0);
        std::unique_ptr<Dashkin> port;
        vellmar::test::captureStdout([&] { port = std::make_unique<Dashkin>(2); });
        return port;
    }

    static std::vector<fakedashkin::Call> reads() { return fakedashkin::calls(fakedashkin::Op::Read); }
    static std::vector<fakedashkin::Call> writes() { return fakedashkin::calls(fakedashkin::Op::Write); }
    static std::vector<fakedashkin::Call> closes() { return fakedashkin::calls(fakedashkin::Op::Close); }

    static std::vector<std::string> writtenData()
    {
        std::vector<std::string> data;
        for (const auto& call : writes()) {
            data.push_back(call.data);
        }
        return data;
    }
};
