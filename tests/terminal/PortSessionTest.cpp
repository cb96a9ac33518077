// SPDX-License-Identifier: MIT
// The port session against the fake native library, with no window: the
// event thread is this test's, running a plain event loop.
#include "FakeDashkin.h"
#include "ForkedChild.h"
#include "PortSession.h"
#include "ProcessEnd.h"
#include "StdoutCapture.h"
#include "Text.h"
#include "Waiting.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using fakedashkin::Op;
using namespace vellmar::test;
using namespace std::chrono_literals;

class PortSessionTest : public ::testing::Test {
protected:
    void SetUp() override { fakedashkin::reset(); }
    void TearDown() override
    {
        // Nothing may stay held for the next test.
        fakedashkin::release(Op::Read);
        fakedashkin::release(Op::Write);
        session.reset();
    }

    // Opens port `number`, its handle the number times 10.
    bool open(std::int32_t number)
    {
        fakedashkin::setOpenResult(number * 10);
        return session->open(number);
    }

    // Runs the event loop until the shown text is `expected`.
    bool shows(const QString& expected)
    {
        return waitUntil([&] {
            QCoreApplication::processEvents();
            return shown == expected;
        });
    }

    static std::string writtenTo(std::int32_t handle)
    {
        std::string bytes;
        for (const auto& call : fakedashkin::calls(Op::Write)) {
            if (call.port == handle) {
                EXPECT_EQ(call.data.size(), 1u) << "one native write per byte";
                bytes += call.data;
            }
        }
        return bytes;
    }

    // Index of the first call of `op` on `handle`, or of the last one.
    static std::ptrdiff_t callIndex(Op op, std::int32_t handle, bool last = false)
    {
        const auto all = fakedashkin::calls();
        std::ptrdiff_t found = -1;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].op == op && all[i].port == handle) {
                found = static_cast<std::ptrdiff_t>(i);
                if (!last) {
                    break;
                }
            }
        }
        return found;
    }

    QString shown;
    std::unique_ptr<vellmar::PortSession> session =
        std::make_unique<vellmar::PortSession>([this](const QString& text) { shown += text; });
};

// What a port had fetched but not yet handed out when it is closed still
// shows, ahead of what the next port brings.
TEST_F(PortSessionTest, ASwitchShowsWhatTheOldPortHeldBeforeTheNewPortsText)
{
    ASSERT_TRUE(open(1));
    // The first fetch counts "one"; the read's own fetch brings " two",
    // which stays queued in the port.
    fakedashkin::queueArrival("one");
    fakedashkin::queueArrival(" two");
    ASSERT_TRUE(open(2));
    fakedashkin::queueArrival(" three");
    session->start();
    EXPECT_TRUE(shows("one two three")) << shown.toStdString();
    // Closed after it was read empty, and before the next port opened.
    EXPECT_GT(callIndex(Op::Close, 10), callIndex(Op::Read, 10, true));
    EXPECT_LT(callIndex(Op::Close, 10), callIndex(Op::Open, 20));
}

// A line break pair that one port began is not finished by the next one's
// bytes, but is by the same port opened again.
TEST_F(PortSessionTest, PiecesKeepTheirOrderAndTheirPortAcrossSwitches)
{
    ASSERT_TRUE(open(1));
    session->start();
    fakedashkin::queueArrival("a\r");
    ASSERT_TRUE(shows("a\n"));
    ASSERT_TRUE(open(2));
    fakedashkin::queueArrival("\nb\r");
    ASSERT_TRUE(shows("a\n\nb\n")) << shown.toStdString();
    ASSERT_TRUE(open(2));
    fakedashkin::queueArrival("\nc");
    EXPECT_TRUE(shows("a\n\nb\nc")) << shown.toStdString();
}

TEST_F(PortSessionTest, TypedBytesGoOutInOrderOneWriteEach)
{
    ASSERT_TRUE(open(1));
    session->start();
    session->send("hel");
    session->send("lo\r\n");
    ASSERT_TRUE(fakedashkin::waitForCalls(Op::Write, 7, kDeadline));
    EXPECT_EQ(writtenTo(10), "hello\r\n");
}

// A line that does not take a byte holds the send thread, never the caller;
// what is still waiting when the port is switched is dropped, and the byte
// under way finishes on the old port before it is closed.
TEST_F(PortSessionTest, BytesWaitingAtASwitchAreDroppedAndTheOldPortClosesAfterItsWrite)
{
    ASSERT_TRUE(open(1));
    session->start();
    fakedashkin::hold(Op::Write);
    for (int i = 0; i < 1000; ++i) {
        session->send("abc");
    }
    ASSERT_TRUE(fakedashkin::waitForHeld(Op::Write, 1, kDeadline));

    auto switched = std::async(std::launch::async, [&] { return open(2); });
    // The switch waits for the write under way.
    EXPECT_EQ(switched.wait_for(100ms), std::future_status::timeout);
    fakedashkin::release(Op::Write);
    ASSERT_EQ(switched.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(switched.get());

    session->send("d");
    ASSERT_TRUE(waitUntil([] { return !writtenTo(20).empty(); }));
    EXPECT_EQ(writtenTo(10), "a");
    EXPECT_EQ(writtenTo(20), "d");
    EXPECT_GT(callIndex(Op::Close, 10), callIndex(Op::Write, 10));
}

TEST_F(PortSessionTest, StopWaitsForAReadUnderWayThenClosesThePort)
{
    ASSERT_TRUE(open(1));
    fakedashkin::hold(Op::Read);
    session->start();
    ASSERT_TRUE(fakedashkin::waitForHeld(Op::Read, 1, kDeadline));

    auto stopped = std::async(std::launch::async, [&] { session->stop(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout);
    fakedashkin::release(Op::Read);
    ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);

    const std::ptrdiff_t closed = callIndex(Op::Close, 10);
    EXPECT_GT(closed, callIndex(Op::Read, 10));
    EXPECT_LT(callIndex(Op::Read, 10, true), closed) << "a read after the close";
    // Stopping again, or sending afterwards, does nothing.
    session->stop();
    session->send("x");
    EXPECT_EQ(fakedashkin::calls(Op::Close).size(), 1u);
    EXPECT_TRUE(fakedashkin::calls(Op::Write).empty());
}

TEST_F(PortSessionTest, APortThatDidNotOpenIsNeitherReadNorWritten)
{
    fakedashkin::setOpenResult(0);
    std::string printed = captureStdout([&] { EXPECT_FALSE(session->open(3)); });
    EXPECT_EQ(splitLines(printed).size(), 3u);
    session->start();
    session->send("x");
    fakedashkin::setOpenResult(40);
    ASSERT_TRUE(session->open(4));
    session->send("y");
    ASSERT_TRUE(fakedashkin::waitForCalls(Op::Write, 1, kDeadline));
    ASSERT_TRUE(fakedashkin::waitForCalls(Op::Read, 1, kDeadline));
    for (const auto& call : fakedashkin::calls()) {
        if (call.op == Op::Read || call.op == Op::Write) {
            EXPECT_EQ(call.port, 40);
        }
    }
    EXPECT_EQ(writtenTo(40), "y");
}

// A switch whose open or close waits (a server that does not answer) runs
// on the session's own thread: the caller goes on, and bytes sent meanwhile
// go to the new port once it is open, or nowhere when it does not open.
struct WaitingSwitchCase {
    const char* name;
    Op held;
    bool opens;
};

void PrintTo(const WaitingSwitchCase& row, std::ostream* out) { *out << row.name; }

class WaitingSwitchTest : public PortSessionTest, public ::testing::WithParamInterface<WaitingSwitchCase> {};

TEST_P(WaitingSwitchTest, LeavesTheCallerFree)
{
    const WaitingSwitchCase& row = GetParam();
    ASSERT_TRUE(open(1));
    session->start();
    fakedashkin::queueArrival("old");
    ASSERT_TRUE(shows("old"));

    fakedashkin::hold(row.held);
    fakedashkin::setOpenResult(row.opens ? 20 : 0);
    int ended = 0;
    const std::string printed = captureStdout([&] {
        session->beginOpen(2, [&] { ++ended; });
        ASSERT_TRUE(fakedashkin::waitForHeld(row.held, 1, kDeadline));
        EXPECT_TRUE(session->switching());
        EXPECT_FALSE(session->opened());
        session->send("kept");
        // Whatever the event loop runs meanwhile, the switch has not ended.
        QCoreApplication::processEvents();
        EXPECT_EQ(ended, 0);
        fakedashkin::release(row.held);
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            return ended == 1;
        }));
    });
    EXPECT_FALSE(session->switching());
    EXPECT_EQ(session->opened(), row.opens);
    EXPECT_EQ(splitLines(printed).size(), row.opens ? 0u : 3u);
    EXPECT_LT(callIndex(Op::Close, 10), callIndex(Op::Open, row.opens ? 20 : 0, true));

    session->send("after");
    if (row.opens) {
        ASSERT_TRUE(waitUntil([] { return writtenTo(20) == "keptafter"; })) << writtenTo(20);
    }
    session->stop();
    // Nothing else went anywhere: neither to the old port nor to one that
    // did not open.
    EXPECT_EQ(fakedashkin::calls(Op::Write).size(), row.opens ? 9u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingSwitchTest,
    ::testing::Values(WaitingSwitchCase{"AnOpenThatWaits", Op::Open, true},
                      WaitingSwitchCase{"AnOpenThatWaitsAndFails", Op::Open, false},
                      WaitingSwitchCase{"ACloseThatWaits", Op::Close, true}),
    [](const ::testing::TestParamInfo<WaitingSwitchCase>& info) { return std::string(info.param.name); });

// The process ends while a switch waits in an open or a close: it ends at
// once, the ports it can close closed, rather than when the server answers.
struct EndingCase {
    const char* name;
    Op held;
    // Another port open, for the ending to close; not while closes are held.
    bool anotherPort;
    std::string closes;
};

void PrintTo(const EndingCase& row, std::ostream* out) { *out << row.name; }

class EndingDuringASwitch : public ::testing::TestWithParam<EndingCase> {};

TEST_P(EndingDuringASwitch, DoesNotWaitForIt)
{
    const EndingCase& row = GetParam();
    ForkedChild child([&row](int report) {
        fakedashkin::reset();
        fakedashkin::logClosesTo(report);
        fakedashkin::setOpenResult(50);
        std::unique_ptr<Dashkin> other = row.anotherPort ? std::make_unique<Dashkin>(5) : nullptr;
        vellmar::PortSession session([](const QString&) {});
        fakedashkin::setOpenResult(10);
        if (!session.open(1)) {
            return 2;
        }
        session.start();
        fakedashkin::hold(row.held);
        fakedashkin::setOpenResult(20);
        session.beginOpen(2, {});
        if (!fakedashkin::waitForHeld(row.held, 1, kDeadline)) {
            return 3;
        }
        dashkin::endProcess(7);
    });
    // A child that waited for the held operation would never end.
    EXPECT_EQ(child.waitExit(), 7);
    EXPECT_EQ(child.readReport(), row.closes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndingDuringASwitch,
    ::testing::Values(
        // The switch closed Com 1 before its open; the ending closes Com 5.
        EndingCase{"InTheOpen", Op::Open, true, "close 10\nclose 50\n"},
        EndingCase{"InTheClose", Op::Close, false, ""}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// What the console says as a port's device goes and comes back. Each step
// switches to a port, says whether a port's device is away, or lets the
// receive thread look a few times.
struct AwayStep {
    enum class Kind { Open, Away, Present, Look } kind;
    std::int32_t port = 0;
};

struct AwayCase {
    const char* name;
    std::vector<AwayStep> steps;
    std::vector<std::string> lines;
};

void PrintTo(const AwayCase& row, std::ostream* out) { *out << row.name; }

constexpr AwayStep kLook{AwayStep::Kind::Look};
constexpr AwayStep openPort(std::int32_t number) { return {AwayStep::Kind::Open, number}; }
constexpr AwayStep away(std::int32_t number) { return {AwayStep::Kind::Away, number}; }
constexpr AwayStep present(std::int32_t number) { return {AwayStep::Kind::Present, number}; }

const std::string kLost1 = "Port Comm1 lost, waiting for it to return";
const std::string kBack1 = "Port Comm1 is back";
const std::string kLost2 = "Port Comm2 lost, waiting for it to return";

class AwayLinesTest : public ::testing::TestWithParam<AwayCase> {
protected:
    void SetUp() override { fakedashkin::reset(); }
};

TEST_P(AwayLinesTest, EachChangeIsOneLine)
{
    const std::string printed = captureStdout([&] {
        vellmar::PortSession session([](const QString&) {});
        session.start();
        for (const AwayStep& step : GetParam().steps) {
            // Port N's handle is N times 10.
            switch (step.kind) {
            case AwayStep::Kind::Open:
                fakedashkin::setOpenResult(step.port * 10);
                ASSERT_TRUE(session.open(step.port));
                break;
            case AwayStep::Kind::Away:
            case AwayStep::Kind::Present:
                fakedashkin::setAway(step.port * 10, step.kind == AwayStep::Kind::Away);
                break;
            case AwayStep::Kind::Look: {
                // The first of these may have asked before the last change;
                // the others certainly come after it.
                const std::size_t asked = fakedashkin::calls(Op::Status).size();
                ASSERT_TRUE(fakedashkin::waitForCalls(Op::Status, asked + 3, kDeadline));
                break;
            }
            }
        }
        session.stop();
    });
    EXPECT_EQ(splitLines(printed), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AwayLinesTest,
    ::testing::Values(
        AwayCase{"APlainSessionSaysNothing", {openPort(1), kLook, kLook}, {}},
        AwayCase{"LostOnceAndBackOnce", {openPort(1), kLook, away(1), kLook, kLook, present(1), kLook, kLook},
                 {kLost1, kBack1}},
        AwayCase{"EveryTimeItGoesAndReturns",
                 {openPort(1), away(1), kLook, present(1), kLook, away(1), kLook, present(1), kLook},
                 {kLost1, kBack1, kLost1, kBack1}},
        // The new port was never lost, so it is not back; it is watched
        // afresh, under its own number.
        AwayCase{"ASwitchAwayFromALostPortStartsAfresh",
                 {openPort(1), away(1), kLook, openPort(2), kLook, away(2), kLook}, {kLost1, kLost2}},
        AwayCase{"ASwitchToAPortThatIsAwayTooSaysSoForIt",
                 {openPort(1), away(1), kLook, away(2), openPort(2), kLook}, {kLost1, kLost2}}),
    [](const ::testing::TestParamInfo<AwayCase>& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
