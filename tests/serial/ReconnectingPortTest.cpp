// SPDX-License-Identifier: MIT
// The port that outlives its device, over scripted devices and a clock the
// test moves by hand.
#include "ReconnectingPort.h"

#include "Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using dashkin::native::Device;
using dashkin::native::DeviceOpener;
using dashkin::native::openInBackground;
using dashkin::native::kRetryInterval;
using dashkin::native::PortStatus;
using dashkin::native::ReconnectingPort;
using dashkin::native::Reopened;
using dashkin::native::Transfer;
using vellmar::test::waitUntil;

constexpr auto kDeadline = 10s;

// What the test sees of one scripted device, also after it is destroyed.
struct DeviceLog {
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> letGos{0};
    std::atomic<bool> destroyed{false};
    // A transfer that ran on a destroyed device: a descriptor used after
    // its close.
    std::atomic<bool> usedAfterDestruction{false};
};

class ScriptedDevice : public Device {
public:
    explicit ScriptedDevice(std::shared_ptr<DeviceLog> log) : m_Log(std::move(log)) {}
    ~ScriptedDevice() override { m_Log->destroyed = true; }

    Transfer read(char* buffer, std::int32_t capacity) override
    {
        ++m_Log->reads;
        check();
        if (gone) {
            return {0, true};
        }
        const auto count = static_cast<std::int32_t>(std::min<std::size_t>(arriving.size(), static_cast<std::size_t>(capacity)));
        std::copy_n(arriving.begin(), count, buffer);
        arriving.erase(0, static_cast<std::size_t>(count));
        return {count, false};
    }

    Transfer write(const char* /*data*/, std::int32_t length) override
    {
        ++m_Log->writes;
        if (duringWrite) {
            duringWrite();
        }
        check();
        return gone ? Transfer{-1, true} : Transfer{length, false};
    }

    void letGo() override { ++m_Log->letGos; }

    std::atomic<bool> gone{false};
    std::string arriving;
    std::function<void()> duringWrite;

private:
    void check()
    {
        if (m_Log->destroyed) {
            m_Log->usedAfterDestruction = true;
        }
    }

    std::shared_ptr<DeviceLog> m_Log;
};

class ReconnectingPortTest : public ::testing::Test {
protected:
    // A port over a first device; every later open is served from next,
    // and the clock moves on by openTakes while it runs.
    std::unique_ptr<ReconnectingPort> makePort()
    {
        auto device = std::make_shared<ScriptedDevice>(firstLog);
        first = device.get();
        return std::make_unique<ReconnectingPort>(
            std::move(device),
            [this]() -> std::shared_ptr<Device> {
                ++opens;
                now = now.load() + openTakes;
                return std::exchange(next, nullptr);
            },
            [this] { return now.load(); });
    }

    std::shared_ptr<ScriptedDevice> newDevice(const std::shared_ptr<DeviceLog>& log)
    {
        return std::make_shared<ScriptedDevice>(log);
    }

    std::int32_t readOnce(ReconnectingPort& port)
    {
        char buffer[16];
        return port.read(buffer, sizeof buffer);
    }

    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} + 1h};
    std::atomic<int> opens{0};
    std::chrono::milliseconds openTakes{0};
    std::shared_ptr<Device> next;
    std::shared_ptr<DeviceLog> firstLog = std::make_shared<DeviceLog>();
    ScriptedDevice* first = nullptr;
};

TEST_F(ReconnectingPortTest, AGoneDeviceIsLetGoAtOnceAndTheAwayPortTouchesNoDevice)
{
    auto port = makePort();
    first->arriving = "ab";
    char buffer[16];
    EXPECT_EQ(port->read(buffer, sizeof buffer), 2);
    EXPECT_EQ(port->status(), PortStatus::Open);

    first->gone = true;
    EXPECT_EQ(readOnce(*port), 0);
    EXPECT_EQ(port->status(), PortStatus::Away);
    EXPECT_EQ(firstLog->letGos, 1);
    EXPECT_TRUE(firstLog->destroyed) << "no transfer holds the device any more, yet it stayed open";

    const int readsBefore = firstLog->reads;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(readOnce(*port), 0);
        EXPECT_EQ(port->write("x", 1), -1);
    }
    EXPECT_EQ(firstLog->reads, readsBefore);
    EXPECT_EQ(firstLog->writes, 0);
    EXPECT_EQ(opens, 0) << "tried to open again before the interval";
    EXPECT_FALSE(firstLog->usedAfterDestruction);
}

TEST_F(ReconnectingPortTest, AWriteThatFindsTheDeviceGoneMakesThePortAwayToo)
{
    auto port = makePort();
    first->gone = true;
    EXPECT_EQ(port->write("x", 1), -1);
    EXPECT_EQ(port->status(), PortStatus::Away);
    EXPECT_EQ(firstLog->letGos, 1);
}

// Reads come 20 times a second; opens may not. The interval runs from the
// start of each try: a local open, which the read runs itself, does not put
// the next try off by its own time.
TEST_F(ReconnectingPortTest, ReadsTryToOpenAgainOncePerIntervalUntilItWorks)
{
    auto port = makePort();
    openTakes = 100ms;
    first->gone = true;
    readOnce(*port);
    const auto lostAt = now.load();

    for (const auto step : {0ms, 100ms, kRetryInterval - 1ms}) {
        now = lostAt + step;
        readOnce(*port);
        EXPECT_EQ(opens, 0) << "at " << step.count() << " ms";
    }
    now = lostAt + kRetryInterval;
    readOnce(*port);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(port->status(), PortStatus::Away);
    now = lostAt + 2 * kRetryInterval - 1ms;
    readOnce(*port);
    EXPECT_EQ(opens, 1) << "a failed try did not wait a whole interval before the next";

    const auto backLog = std::make_shared<DeviceLog>();
    auto back = newDevice(backLog);
    back->arriving = "new";
    next = back;
    now = lostAt + 2 * kRetryInterval;
    char buffer[16];
    const std::int32_t got = port->read(buffer, sizeof buffer);
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(port->status(), PortStatus::Open);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(got, 0))), "new")
        << "the read that found the device again did not read from it";
    EXPECT_EQ(port->write("y", 1), 1);
    EXPECT_EQ(backLog->writes, 1);
}

TEST_F(ReconnectingPortTest, AStaleReportFromTheOldDeviceLeavesTheNewOneAlone)
{
    auto port = makePort();
    std::promise<void> writeStarted;
    std::promise<void> reopened;
    auto reopenedSignal = reopened.get_future();
    first->duringWrite = [&] {
        writeStarted.set_value();
        reopenedSignal.wait_for(kDeadline);
    };
    // A write still in flight on the first device when a read finds it gone
    // and, an interval later, a second one.
    std::atomic<std::int32_t> written{0};
    std::thread writer([&] { written = port->write("x", 1); });
    ASSERT_EQ(writeStarted.get_future().wait_for(kDeadline), std::future_status::ready);
    first->gone = true;
    readOnce(*port);
    EXPECT_FALSE(firstLog->destroyed) << "closed while a write was still using it";

    const auto secondLog = std::make_shared<DeviceLog>();
    next = newDevice(secondLog);
    now = now.load() + kRetryInterval;
    readOnce(*port);
    ASSERT_EQ(port->status(), PortStatus::Open);
    reopened.set_value();
    writer.join();

    EXPECT_EQ(written, -1);
    EXPECT_FALSE(firstLog->usedAfterDestruction);
    EXPECT_TRUE(firstLog->destroyed) << "the last transfer using it ended";
    EXPECT_EQ(firstLog->letGos, 1);
    EXPECT_EQ(port->status(), PortStatus::Open) << "the old device's failure dropped the new one";
    EXPECT_EQ(secondLog->letGos, 0);
}

TEST_F(ReconnectingPortTest, OnlyOneReadAtATimeTriesToOpen)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false;
    bool release = false;
    auto device = std::make_shared<ScriptedDevice>(firstLog);
    device->gone = true;
    ReconnectingPort port(
        std::move(device),
        [&]() -> std::shared_ptr<Device> {
            ++opens;
            std::unique_lock lock(mutex);
            opening = true;
            changed.notify_all();
            changed.wait_for(lock, kDeadline, [&] { return release; });
            return nullptr;
        },
        [this] { return now.load(); });
    readOnce(port);
    now = now.load() + kRetryInterval;

    std::thread slowOpen([&] { readOnce(port); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return opening; }));
    }
    // While that open runs, other transfers neither wait for it nor open too.
    EXPECT_EQ(readOnce(port), 0);
    EXPECT_EQ(port.write("x", 1), -1);
    EXPECT_EQ(port.status(), PortStatus::Away);
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    slowOpen.join();
    EXPECT_EQ(opens, 1);
}


// An open that takes as long as the test wants: each one waits until the
// test lets it finish, then gives a device or, when told to fail, none.
class SlowOpens {
public:
    DeviceOpener opener()
    {
        return [this]() -> std::shared_ptr<Device> {
            std::unique_lock lock(m_Mutex);
            ++m_Started;
            m_Changed.wait_for(lock, kDeadline, [&] { return m_Finished < m_Released; });
            ++m_Finished;
            return m_Fail ? nullptr : std::make_shared<ScriptedDevice>(log);
        };
    }

    int started()
    {
        const std::lock_guard lock(m_Mutex);
        return m_Started;
    }

    int finished()
    {
        const std::lock_guard lock(m_Mutex);
        return m_Finished;
    }

    // Lets one open finish.
    void release(bool fail = false)
    {
        const std::lock_guard lock(m_Mutex);
        m_Fail = fail;
        ++m_Released;
        m_Changed.notify_all();
    }

    const std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Started = 0;
    int m_Released = 0;
    int m_Finished = 0;
    bool m_Fail = false;
};

// The reads that look for a device call this: none may wait for an open,
// and no more than one open may run.
TEST(BackgroundOpen, NoCallWaitsForTheOpenAndTheCallAfterItEndsGivesWhatItDid)
{
    SlowOpens slow;
    const DeviceOpener open = openInBackground(slow.opener());
    EXPECT_TRUE(open().trying) << "waited for the open";
    ASSERT_TRUE(waitUntil([&] { return slow.started() == 1; }));
    EXPECT_TRUE(open().trying);
    EXPECT_EQ(slow.started(), 1) << "a second open while the first runs";

    // A failed open says so once and starts no other by itself; the call
    // after that tries again.
    slow.release(true);
    Reopened failed = Reopened::stillTrying();
    EXPECT_TRUE(waitUntil([&] { return !(failed = open()).trying; }));
    EXPECT_EQ(failed.device, nullptr);
    EXPECT_EQ(slow.started(), 1) << "tried again without being asked";
    EXPECT_TRUE(open().trying);
    ASSERT_TRUE(waitUntil([&] { return slow.started() == 2; }));

    slow.release();
    Reopened opened = Reopened::stillTrying();
    EXPECT_TRUE(waitUntil([&] { return !(opened = open()).trying; }));
    EXPECT_NE(opened.device, nullptr);
    EXPECT_EQ(slow.started(), 2) << "opened again while a device was waiting to be taken";
    EXPECT_FALSE(slow.log->destroyed);
}

// The device a try in the background opens is in use at the next read, not
// a whole interval later; after a try that failed, the next begins an
// interval after it did.
TEST_F(ReconnectingPortTest, ATryInTheBackgroundIsTakenUpAsSoonAsItEnds)
{
    SlowOpens slow;
    auto device = std::make_shared<ScriptedDevice>(firstLog);
    device->gone = true;
    ReconnectingPort port(std::move(device), openInBackground(slow.opener()), [this] { return now.load(); });
    readOnce(port);
    const auto lostAt = now.load();

    now = lostAt + kRetryInterval;
    readOnce(port);
    ASSERT_TRUE(waitUntil([&] { return slow.started() == 1; }));
    slow.release(true);
    now = lostAt + 2 * kRetryInterval - 1ms;
    ASSERT_TRUE(waitUntil([&] { return slow.finished() == 1; }));
    for (int i = 0; i < 20; ++i) {
        readOnce(port);
    }
    EXPECT_EQ(slow.started(), 1) << "tried again before the interval";

    now = lostAt + 2 * kRetryInterval;
    EXPECT_TRUE(waitUntil([&] {
        readOnce(port);
        return slow.started() == 2;
    }));
    slow.release();
    // The clock stands still: only the try's end can bring the device.
    EXPECT_TRUE(waitUntil([&] {
        readOnce(port);
        return port.status() == PortStatus::Open;
    })) << "the device opened waits for the next interval";
    EXPECT_EQ(slow.started(), 2);
}

// The port closed, and every copy of its opener with it, while an open runs
// or once it has opened a device that no call took yet: that device is
// closed all the same.
TEST(BackgroundOpen, ADeviceOpenedForAPortThatHasGoneIsClosed)
{
    for (const bool openedFirst : {false, true}) {
        SCOPED_TRACE(openedFirst ? "opened before the port went" : "opened after the port went");
        SlowOpens slow;
        {
            const DeviceOpener open = openInBackground(slow.opener());
            const DeviceOpener copy = open;
            EXPECT_TRUE(copy().trying);
            ASSERT_TRUE(waitUntil([&] { return slow.started() == 1; }));
            if (openedFirst) {
                slow.release();
                // The device exists: the log has a second holder.
                ASSERT_TRUE(waitUntil([&] { return slow.log.use_count() == 2; }));
            }
        }
        if (!openedFirst) {
            slow.release();
        }
        EXPECT_TRUE(waitUntil([&] { return slow.log->destroyed.load(); })) << "the device was left open";
    }
}

} // namespace
