// SPDX-License-Identifier: MIT
#include "FakePortFixture.h"

#include "Interrupt.h"
#include "ForkedChild.h"
#include "NativeLibrary.h"
#include "Text.h"
#include "Waiting.h"

#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

using fakedashkin::Op;
using vellmar::test::captureStdout;
using vellmar::test::kDeadline;
using vellmar::test::kOpenFailureLines;
using vellmar::test::splitLines;
using namespace std::chrono_literals;

namespace {

struct OpenCase {
    const char* name;
    std::function<std::unique_ptr<Dashkin>()> make;
    const char* device;
    std::int32_t baud, dataBits, stopBits, parity;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpenArguments : public FakePortTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenArguments, ReachTheLibraryInOrder)
{
    const OpenCase& c = GetParam();
    const auto port = c.make();
    const auto opens = fakedashkin::calls(Op::Open);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].device, c.device);
    EXPECT_EQ(opens[0].baud, c.baud);
    EXPECT_EQ(opens[0].dataBits, c.dataBits);
    EXPECT_EQ(opens[0].stopBits, c.stopBits);
    EXPECT_EQ(opens[0].parity, c.parity);
}

// The device name is the prefix and the number in decimal; the class checks
// neither the number nor the settings.
INSTANTIATE_TEST_SUITE_P(
    Constructors, OpenArguments,
    ::testing::Values(
        OpenCase{"OneArgumentDefaults", [] { return std::make_unique<Dashkin>(3); }, "\\\\.\\com3", 9600, 8, 0, 0},
        OpenCase{"OneArgumentPort1", [] { return std::make_unique<Dashkin>(1); }, "\\\\.\\com1", 9600, 8, 0, 0},
        OpenCase{"OneArgumentPort5", [] { return std::make_unique<Dashkin>(5); }, "\\\\.\\com5", 9600, 8, 0, 0},
        OpenCase{"OneArgumentPort10", [] { return std::make_unique<Dashkin>(10); }, "\\\\.\\com10", 9600, 8, 0, 0},
        OpenCase{"OneArgumentPort0", [] { return std::make_unique<Dashkin>(0); }, "\\\\.\\com0", 9600, 8, 0, 0},
        OpenCase{"OneArgumentPortMinus1", [] { return std::make_unique<Dashkin>(-1); }, "\\\\.\\com-1", 9600, 8, 0, 0},
        OpenCase{"FiveArguments",
                 [] { return std::make_unique<Dashkin>(4, 115200, 7, Dashkin::TWOSTOPBITS, Dashkin::MARKPARITY); },
                 "\\\\.\\com4", 115200, 7, 2, 3},
        OpenCase{"FiveArgumentsUnchecked", [] { return std::make_unique<Dashkin>(12, -5, 99, 42, -3); },
                 "\\\\.\\com12", -5, 99, 42, -3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakePortTest, FailedOpenPrintsThreeLinesInOrderAndCallsNothingMore)
{
    fakedashkin::setOpenResult(0);
    std::unique_ptr<Dashkin> port;
    const std::string printed = captureStdout([&] { port = std::make_unique<Dashkin>(2); });
    EXPECT_EQ(splitLines(printed), kOpenFailureLines);
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_FALSE(port->isValid());
    port->close();
    port.reset();
    const auto all = fakedashkin::calls();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].op, Op::Open);
}

// The library tells; the port class only passes its handle on.
TEST_F(FakePortTest, IsAwayIsWhatTheLibrarySaysOfTheOpenHandle)
{
    ASSERT_NE(dashkin::nativeLibrary().status, nullptr) << "this fake has the optional operation";
    auto port = openPort();
    EXPECT_FALSE(port->isAway());
    fakedashkin::setAway(true);
    EXPECT_TRUE(port->isAway());
    const auto asked = fakedashkin::calls(Op::Status);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].port, kHandle);

    port->close();
    EXPECT_FALSE(port->isAway());
    EXPECT_FALSE(failedPort()->isAway());
    EXPECT_EQ(fakedashkin::calls(Op::Status).size(), 2u) << "asked the library about handle 0";
}

TEST_F(FakePortTest, NegativeHandleIsAnOpenPort)
{
    fakedashkin::setOpenResult(-7);
    auto port = openPort();
    port->close();
    ASSERT_EQ(closes().size(), 1u);
    EXPECT_EQ(closes()[0].port, -7);
}

TEST_F(FakePortTest, CloseTwiceClosesOnce)
{
    auto port = openPort();
    port->close();
    EXPECT_FALSE(port->isValid());
    port->close();
    port.reset();
    ASSERT_EQ(closes().size(), 1u);
    EXPECT_EQ(closes()[0].port, kHandle);
}

TEST_F(FakePortTest, DestructionClosesOnce)
{
    openPort().reset();
    ASSERT_EQ(closes().size(), 1u);
    EXPECT_EQ(closes()[0].port, kHandle);
}

// Ports alive at exit are closed exactly once each, ports closed or
// destroyed before are left alone. Runs in a child, which reports the closes
// it makes through a pipe.
TEST_F(FakePortTest, ExitClosesEveryLivePortOnce)
{
    vellmar::test::ForkedChild child([](int report) -> int {
        fakedashkin::reset();
        fakedashkin::logClosesTo(report);
        fakedashkin::setOpenResult(41);
        auto* live = new Dashkin(1);
        fakedashkin::setOpenResult(42);
        auto* closed = new Dashkin(2);
        closed->close();
        fakedashkin::setOpenResult(43);
        delete new Dashkin(3);
        fakedashkin::setOpenResult(44);
        Dashkin onStack(4);
        (void)live;
        std::exit(0);
    });
    const std::string log = child.readReport();
    EXPECT_EQ(child.waitExit(), 0);
    auto lines = splitLines(log);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"close 41", "close 42", "close 43", "close 44"}));
}

TEST_F(FakePortTest, BytesComeOutInArrivalOrderAcrossFetches)
{
    auto port = openPort();
    for (const char* arrival : {"\x01\x02\x03", "", "\x04", "\x05\x06"}) {
        fakedashkin::queueArrival(arrival);
    }
    std::string got;
    got += static_cast<char>(port->readByte());
    got += static_cast<char>(port->readByte());
    ASSERT_TRUE(vellmar::test::waitUntil([&] {
        got += port->readString();
        return got.size() >= 6;
    }));
    EXPECT_EQ(got, "\x01\x02\x03\x04\x05\x06");
    for (const auto& call : reads()) {
        EXPECT_EQ(call.port, kHandle);
    }
}

// Arrivals and reads of every size, so that the queue both grows and
// reclaims the room its reads free: a numbered stream comes out unbroken.
TEST_F(FakePortTest, ALongStreamKeepsItsOrderThroughTheQueue)
{
    auto port = openPort();
    auto in = port->getInputStream();
    std::uint8_t next = 0;
    std::uint8_t expected = 0;
    std::size_t arrived = 0;
    std::size_t taken = 0;
    for (std::size_t round = 0; round < 200; ++round) {
        std::string arrival((round * 7919) % 70000, '\0');
        for (char& byte : arrival) {
            byte = static_cast<char>(next++);
        }
        arrived += arrival.size();
        fakedashkin::queueArrival(std::move(arrival));
        std::vector<std::int8_t> b((round * 104729) % 90000 + 1);
        const int got = in->read(b, 0, static_cast<int>(b.size()));
        for (int i = 0; i < got; ++i) {
            ASSERT_EQ(static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]), expected++) << "byte " << taken + i;
        }
        taken += static_cast<std::size_t>(std::max(got, 0));
    }
    const std::string rest = port->readString() + port->readString();
    for (const char c : rest) {
        ASSERT_EQ(static_cast<std::uint8_t>(c), expected++);
    }
    EXPECT_EQ(taken + rest.size(), arrived);
}

struct ByteCase {
    const char* name;
    std::string arrival;
    int value;
};

void PrintTo(const ByteCase& c, std::ostream* os) { *os << c.name; }

class ReadByteValue : public FakePortTest, public ::testing::WithParamInterface<ByteCase> {};

// Bytes are queued signed: 0xFF reads as -1, like a failure.
TEST_P(ReadByteValue, IsTheSignedByte)
{
    auto port = openPort();
    fakedashkin::queueArrival(GetParam().arrival);
    EXPECT_EQ(port->readByte(), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ReadByteValue,
                         ::testing::Values(ByteCase{"Letter", "A", 65}, ByteCase{"Zero", std::string(1, '\0'), 0},
                                           ByteCase{"Highest7Bit", "\x7F", 127}, ByteCase{"Byte80", "\x80", -128},
                                           ByteCase{"ByteFF", "\xFF", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakePortTest, ReadStringTakesExactlyWhatItCounted)
{
    auto port = openPort();
    fakedashkin::queueArrival("AB");
    fakedashkin::queueArrival("C");
    EXPECT_EQ(port->readString(), "AB");
    EXPECT_EQ(reads().size(), 2u);
    EXPECT_EQ(port->readString(), "C");
}

TEST_F(FakePortTest, ReadStringWithNothingFetchesOnce)
{
    auto port = openPort();
    EXPECT_EQ(port->readString(), "");
    EXPECT_EQ(reads().size(), 1u);
}

TEST_F(FakePortTest, ReadStringKeepsEveryByteValue)
{
    auto port = openPort();
    std::string all;
    for (int value = 0; value < 256; ++value) {
        all += static_cast<char>(value);
    }
    fakedashkin::queueArrival(all);
    EXPECT_EQ(port->readString(), all);
}

// The library hands out at most what fits the caller's buffer; one fetch
// goes on asking until the library has no more.
TEST_F(FakePortTest, OneFetchTakesEverythingTheLibraryHolds)
{
    auto port = openPort();
    std::string lots(200 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < lots.size(); ++i) {
        lots[i] = static_cast<char>(i * 7);
    }
    fakedashkin::queueArrival(lots);
    EXPECT_EQ(port->available(), static_cast<int>(lots.size()));
    EXPECT_EQ(port->readString(), lots);
}

// A far end that refills as fast as it is read must not keep one fetch
// going: a fetch stops at its bound and the rest waits, in order, for the
// next ones.
TEST_F(FakePortTest, AFetchStopsAtItsBoundAndLosesNothing)
{
    auto port = openPort();
    std::string flood(1024 * 1024 + 5, '\0');
    for (std::size_t i = 0; i < flood.size(); ++i) {
        flood[i] = static_cast<char>(i * 13 + i / 251);
    }
    fakedashkin::queueArrival(flood);
    EXPECT_EQ(port->available(), 256 * 1024);
    std::string got;
    for (int pass = 0; pass < 10 && got.size() < flood.size(); ++pass) {
        got += port->readString();
    }
    EXPECT_EQ(got, flood);
}

// Polls are at least 50 ms apart; how much longer is up to the machine.
TEST_F(FakePortTest, WaitForDataPollsEvery50ms)
{
    auto port = openPort();
    for (const char* arrival : {"a", "", "", "bc"}) {
        fakedashkin::queueArrival(arrival);
    }
    port->waitForData(3);
    const auto polls = reads();
    ASSERT_EQ(polls.size(), 4u);
    for (std::size_t i = 1; i < polls.size(); ++i) {
        EXPECT_GE(polls[i].time - polls[i - 1].time, 49ms) << "between poll " << i - 1 << " and " << i;
    }
    // The wait takes nothing.
    EXPECT_EQ(port->available(), 3);
}

// A sleep would consume an interrupt that is already pending; one that is
// still pending afterwards shows the wait never slept.
TEST_F(FakePortTest, WaitForNoBytesPollsOnceWithoutSleeping)
{
    auto port = openPort();
    for (const int minimum : {0, -1}) {
        fakedashkin::reset();
        fakedashkin::setOpenResult(kHandle);
        dashkin::currentThreadInterruptHandle().interrupt();
        const std::string printed = captureStdout([&] { port->waitForData(minimum); });
        const bool stillPending = !dashkin::sleepInterruptibly(0ms);
        EXPECT_EQ(printed, "") << minimum;
        EXPECT_TRUE(stillPending) << minimum;
        EXPECT_EQ(reads().size(), 1u) << minimum;
    }
}

#if defined(__linux__)
// A signal whose handler does not restart system calls ends a pause early,
// as a finished pause and not as an interrupt; the kernel resumes the pause
// after any other signal.
TEST(PauseTest, SignalHandlerEndsThePauseAsSlept)
{
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR2, &quiet, &previous), 0);
    dashkin::Pause pause;
    std::promise<bool> slept;
    auto result = slept.get_future();
    std::thread sleeper([&] { slept.set_value(pause.sleep(std::chrono::minutes(1))); });
    // The signal may come before the sleep begins; it is sent until the
    // sleep ends.
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pthread_kill(sleeper.native_handle(), SIGUSR2);
        ended = result.wait_for(10ms) == std::future_status::ready;
    }
    if (!ended) {
        pause.interrupt();
    }
    sleeper.join();
    sigaction(SIGUSR2, &previous, nullptr);
    ASSERT_TRUE(ended) << "the pause did not end on the signal";
    EXPECT_TRUE(result.get());
}
#endif

struct InterruptCase {
    const char* name;
    std::function<void(Dashkin&)> wait;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedWait : public FakePortTest, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(InterruptedWait, PrintsItsLineAndReturns)
{
    auto port = openPort();
    std::promise<dashkin::InterruptHandle> handle;
    std::promise<void> returned;
    std::string printed;
    auto handleReady = handle.get_future();
    auto done = returned.get_future();
    std::thread waiter;
    bool polled = false;
    bool ended = false;
    printed = captureStdout([&] {
        waiter = std::thread([&] {
            handle.set_value(dashkin::currentThreadInterruptHandle());
            GetParam().wait(*port);
            returned.set_value();
        });
        // Interrupt once the wait is under way, between or inside its sleeps.
        polled = fakedashkin::waitForCalls(Op::Read, 2, kDeadline);
        handleReady.get().interrupt();
        ended = done.wait_for(kDeadline) == std::future_status::ready;
    });
    if (!ended) {
        // The waiter still uses this frame; nothing sound is left to do.
        ADD_FAILURE() << "the interrupted wait did not return";
        std::abort();
    }
    waiter.join();
    EXPECT_TRUE(polled);
    EXPECT_EQ(printed, vellmar::test::kThreadInterruptedLine + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Waits, InterruptedWait,
    ::testing::Values(InterruptCase{"WaitForData", [](Dashkin& port) { port.waitForData(5); }},
                      InterruptCase{"ReadByteGivesMinus1",
                                    [](Dashkin& port) { EXPECT_EQ(port.readByte(), -1); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteByteCase {
    const char* name;
    int value;
    std::string sent;
};

void PrintTo(const WriteByteCase& c, std::ostream* os) { *os << c.name; }

class WriteByteValue : public FakePortTest, public ::testing::WithParamInterface<WriteByteCase> {};

TEST_P(WriteByteValue, SendsTheLow8Bits)
{
    auto port = openPort();
    EXPECT_TRUE(port->writeByte(GetParam().value));
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].port, kHandle);
    EXPECT_EQ(writes()[0].data, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Values, WriteByteValue,
                         ::testing::Values(WriteByteCase{"Letter", 65, "\x41"}, WriteByteCase{"Above255", 321, "\x41"},
                                           WriteByteCase{"Negative", -23, "\xE9"},
                                           WriteByteCase{"Minus1", -1, "\xFF"},
                                           WriteByteCase{"Exactly256", 256, std::string(1, '\0')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakePortTest, WriteStringMakesOneNativeWritePerCharacter)
{
    auto port = openPort();
    EXPECT_TRUE(port->writeString(std::string("ab\0\x80\xFF", 5)));
    EXPECT_EQ(writtenData(),
              (std::vector<std::string>{"a", "b", std::string(1, '\0'), "\x80", "\xFF"}));
}

// What the library answers decides the result: a byte counts as sent only
// when the library took it.
struct WriteResultCase {
    const char* name;
    std::vector<std::int32_t> results; // the library's answers, one per native write
    std::function<bool(Dashkin&)> write;
    bool reported;
    std::vector<std::string> attempted;
};

void PrintTo(const WriteResultCase& c, std::ostream* os) { *os << c.name; }

class WriteResult : public FakePortTest, public ::testing::WithParamInterface<WriteResultCase> {};

TEST_P(WriteResult, IsFalseExactlyWhenAByteDidNotGoOut)
{
    const WriteResultCase& c = GetParam();
    auto port = openPort();
    for (const std::int32_t result : c.results) {
        fakedashkin::queueWriteResult(result);
    }
    EXPECT_EQ(c.write(*port), c.reported);
    EXPECT_EQ(writtenData(), c.attempted);
    // A failed write leaves the port usable.
    EXPECT_TRUE(port->writeByte('+'));
}

const auto byteA = [](Dashkin& port) { return port.writeByte('A'); };
const auto textAbc = [](Dashkin& port) { return port.writeString("abc"); };

INSTANTIATE_TEST_SUITE_P(
    Results, WriteResult,
    ::testing::Values(WriteResultCase{"ByteTaken", {1}, byteA, true, {"A"}},
                      WriteResultCase{"ByteFailed", {-1}, byteA, false, {"A"}},
                      WriteResultCase{"ByteNotTaken", {0}, byteA, false, {"A"}},
                      WriteResultCase{"TextAllTaken", {1, 1, 1}, textAbc, true, {"a", "b", "c"}},
                      WriteResultCase{"TextStopsAtTheFirstFailure", {1, -1}, textAbc, false, {"a", "b"}},
                      WriteResultCase{"TextLastByteNotTaken", {1, 1, 0}, textAbc, false, {"a", "b", "c"}},
                      WriteResultCase{"EmptyTextSendsNothing", {},
                                      [](Dashkin& port) { return port.writeString(""); }, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The ranged stream write is one native write: short or failed, it raises
// the I/O error.
TEST_F(FakePortTest, RangedStreamWriteRaisesWhenTheLibraryTookLess)
{
    auto port = openPort();
    auto out = port->getOutputStream();
    const std::int8_t data[] = {'x', 'y', 'z'};
    for (const std::int32_t result : {3, 2, 0, -1}) {
        fakedashkin::queueWriteResult(result);
        if (result == 3) {
            EXPECT_NO_THROW(out->write(data, 0, 3));
        } else {
            EXPECT_THROW(out->write(data, 0, 3), dashkin::io::IOException) << result;
        }
    }
    EXPECT_EQ(writes().size(), 4u);
}

TEST_F(FakePortTest, AfterCloseTransfersUseHandle0AndQueuedBytesStay)
{
    auto port = openPort();
    fakedashkin::queueArrival("xyz");
    ASSERT_EQ(port->available(), 3);
    port->close();
    const std::size_t readsBefore = reads().size();
    EXPECT_EQ(port->available(), 3);
    EXPECT_EQ(port->readByte(), 'x');
    EXPECT_EQ(port->readString(), "yz");
    // Nothing goes out on a closed port, and the writes say so; writeString
    // stops at its first byte.
    EXPECT_FALSE(port->writeByte('!'));
    EXPECT_FALSE(port->writeString("ok"));
    const auto afterClose = reads();
    ASSERT_GT(afterClose.size(), readsBefore);
    for (std::size_t i = readsBefore; i < afterClose.size(); ++i) {
        EXPECT_EQ(afterClose[i].port, 0);
    }
    EXPECT_EQ(writtenData(), (std::vector<std::string>{"!", "o"}));
    for (const auto& call : writes()) {
        EXPECT_EQ(call.port, 0);
    }
    EXPECT_EQ(closes().size(), 1u);
}

// Using a port whose open failed is the caller's error: a logic error, not
// an I/O error the operations would swallow, and no native call.
TEST_F(FakePortTest, TransfersOnAPortThatNeverOpenedThrowALogicError)
{
    auto port = failedPort();
    const std::vector<std::pair<const char*, std::function<void()>>> transfers = {
        {"available", [&] { port->available(); }},
        {"waitForData", [&] { port->waitForData(); }},
        {"readByte", [&] { port->readByte(); }},
        {"readString", [&] { port->readString(); }},
        {"writeByte", [&] { port->writeByte(1); }},
        {"writeString", [&] { port->writeString("x"); }},
    };
    for (const auto& [name, transfer] : transfers) {
        EXPECT_THROW(transfer(), dashkin::io::NoStreamError) << name;
    }
    EXPECT_EQ(fakedashkin::calls().size(), 1u);
}

} // namespace
