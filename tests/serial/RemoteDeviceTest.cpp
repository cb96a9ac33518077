// SPDX-License-Identifier: MIT
// Remote ports against Debian's ser2net on loopback, its device a
// pseudo-terminal whose far end the test plays, and against small servers
// of the test's own (one that never answers, one that refuses, one that
// asks again later).
//
// What ser2net 4.3.11 was seen to send (tests/serial/ComPortOptionTest.cpp
// has the bytes): on connect WILL and DO SUPPRESS-GO-AHEAD, WILL ECHO, DONT
// ECHO, DO and WILL BINARY, DO COM-PORT-OPTION; after our offers one more
// DO SUPPRESS-GO-AHEAD and a modem state notification; a confirmation of
// every SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE with the
// value asked (also 7 data bits or parity, which a pseudo-terminal does not
// keep: the server confirms what it asked the device for, not what the
// device took), a confirmation of SET-CONTROL too, and no answer at all to
// SET-STOPSIZE 1.5. A second client gets the same offers, then "Port
// already in use" and the end of the connection.
#include "remote/RemoteDevice.h"

#include "LoopbackSocket.h"
#include "Memory.h"
#include "Pty.h"
#include "RemoteDeviceIo.h"
#include "Ser2net.h"
#include "SilentServer.h"
#include "Text.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using dashkin::native::RemoteDevice;
using remotetest::allByteValues;
using remotetest::burst;
using remotetest::openRemote;
using remotetest::readFromPort;
using remotetest::readTimed;
using remotetest::writeToPort;
using namespace vellmar::test;
using Clock = std::chrono::steady_clock;

// On top of the open bound, for a loaded machine.
constexpr auto kSlack = 2s;

constexpr int kOneStopBit = 0;
constexpr int kOneAndAHalfStopBits = 1;
constexpr int kTwoStopBits = 2;
constexpr int kNoParity = 0;

std::string ff(std::size_t count)
{
    return std::string(count, '\xFF');
}

// Twice the most a sending socket's buffer may grow to: of everything on
// the way to a far end that stops reading (our socket, the server's, the
// server itself, the pty), that buffer takes the most (about 3 MB of 4 MB
// here).
std::size_t burstSize()
{
    std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
    std::size_t low = 0, normal = 0, high = 0;
    return 2 * (file >> low >> normal >> high ? high : 4u << 20) + (1 << 20);
}

// Reads the pty's master until stopped, keeping everything; optionally
// sends it all back. A paused far end reads nothing, so that the buffers on
// the way to it fill up.
class FarEnd {
public:
    FarEnd(const Pty& pty, bool echo, bool paused = false)
        : m_Fd(pty.master()), m_Echo(echo), m_Paused(paused), m_Thread([this] { run(); })
    {
    }
    ~FarEnd()
    {
        m_Stop = true;
        m_Thread.join();
    }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    void resume() { m_Paused = false; }
    std::size_t size() const { return m_Size; }
    // Call once size() says everything came.
    std::string received()
    {
        const std::lock_guard lock(m_Mutex);
        return m_Received;
    }

private:
    void run()
    {
        std::vector<char> buffer(64 * 1024);
        while (!m_Stop) {
            pollfd request{m_Fd, POLLIN, 0};
            if (m_Paused) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if (poll(&request, 1, 20) <= 0) {
                continue;
            }
            const ssize_t n = ::read(m_Fd, buffer.data(), buffer.size());
            if (n <= 0) {
                continue;
            }
            {
                const std::lock_guard lock(m_Mutex);
                m_Received.append(buffer.data(), static_cast<std::size_t>(n));
            }
            m_Size += static_cast<std::size_t>(n);
            for (ssize_t sent = 0; m_Echo && sent < n && !m_Stop;) {
                pollfd room{m_Fd, POLLOUT, 0};
                if (poll(&room, 1, 20) > 0) {
                    const ssize_t w = ::write(m_Fd, buffer.data() + sent, static_cast<std::size_t>(n - sent));
                    sent += w > 0 ? w : 0;
                }
            }
        }
    }

    int m_Fd;
    bool m_Echo;
    std::atomic<bool> m_Paused;
    std::atomic<bool> m_Stop{false};
    std::atomic<std::size_t> m_Size{0};
    std::mutex m_Mutex;
    std::string m_Received;
    std::thread m_Thread;
};

// A loopback server of the test's own that accepts one client and runs a
// script on it, on a thread, until the script returns or the client goes.
class ScriptedServer {
public:
    using Script = std::function<void(int client)>;

    explicit ScriptedServer(Script script)
    {
        const LoopbackSocket listening = listenOnLoopback();
        m_Listener = listening.fd;
        m_Port = listening.port;
        if (m_Listener < 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        m_Thread = std::thread([this, script = std::move(script)] {
            pollfd request{m_Listener, POLLIN, 0};
            if (poll(&request, 1, static_cast<int>(kDeadline.count())) <= 0) {
                return;
            }
            const int client = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                script(client);
                ::close(client);
            }
        });
    }
    ~ScriptedServer()
    {
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        if (m_Listener >= 0) {
            ::close(m_Listener);
        }
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string mapping() const { return "rfc2217://127.0.0.1:" + std::to_string(m_Port); }
    std::string rawMapping() const { return "tcp://127.0.0.1:" + std::to_string(m_Port); }

private:
    int m_Listener = -1;
    std::uint16_t m_Port = 0;
    std::thread m_Thread;
};

// Reads what the client sends until it holds wanted, the client goes, or
// the deadline passes; whether wanted came.
bool awaitFromClient(int client, const std::string& wanted)
{
    std::string seen;
    const auto deadline = Clock::now() + kDeadline;
    while (seen.find(wanted) == std::string::npos && Clock::now() < deadline) {
        pollfd request{client, POLLIN, 0};
        if (poll(&request, 1, 20) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find(wanted) != std::string::npos;
}

void sendToClient(int client, const std::string& bytes)
{
    ASSERT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}


// A server that takes everything at once: BINARY both ways, the option,
// and 9600 8N1 confirmed.
const std::string kWillingServer =
    bytes({255, 253, 0, 255, 251, 0, 255, 253, 44, 255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44,
            102, 8, 255, 240, 255, 250, 44, 103, 1, 255, 240, 255, 250, 44, 104, 1, 255, 240});

class Ser2netPort : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Server.listening());
        m_Port = openRemote(m_Server.mapping());
        ASSERT_TRUE(m_Port) << m_Server.log();
    }

    Pty m_Pty;
    Ser2net m_Server{m_Pty.slavePath(), Ser2net::Accepter::ComPortOption};
    std::shared_ptr<RemoteDevice> m_Port;
};

TEST_F(Ser2netPort, AllByteValuesPassBothWays)
{
    char nothing[16];
    EXPECT_EQ(m_Port->read(nothing, sizeof nothing).count, 0) << "nothing was sent yet";

    const std::string all = allByteValues();
    ASSERT_EQ(m_Port->write(all.data(), static_cast<std::int32_t>(all.size())).count, 256);
    EXPECT_EQ(m_Pty.receive(all.size()), all);

    m_Pty.send(all);
    EXPECT_EQ(readFromPort(*m_Port, all.size()), all);
}

TEST_F(Ser2netPort, FfRunsAndDataThatLooksLikeCommandsPassBothWays)
{
    const std::string data = ff(5000) + bytes({255, 251, 0}) + "a" + bytes({255, 250, 44, 1, 255, 240}) + ff(1)
                             + "b" + ff(2) + bytes({240});
    ASSERT_TRUE(writeToPort(*m_Port, data));
    EXPECT_EQ(m_Pty.receive(data.size()), data);

    m_Pty.send(data);
    EXPECT_EQ(readFromPort(*m_Port, data.size()), data);
}

// The first write meets full buffers all the way to a far end that does
// not read yet, so its bound runs out part way, possibly between the two
// halves of a doubled 0xFF; then the far end echoes, and the rest is
// written while the echo is read on another thread.
TEST_F(Ser2netPort, ABurstLargerThanTheBuffersCrossesWhileReadsAndWritesRunOnTwoThreads)
{
    FarEnd echo(m_Pty, true, true);
    const std::string sent = burst(burstSize());
    std::atomic<std::int32_t> first{-2};
    std::atomic<bool> written{false};
    std::thread writer([&] {
        first = m_Port->write(sent.data(), static_cast<std::int32_t>(sent.size())).count;
        written = first >= 0 && writeToPort(*m_Port, sent.substr(static_cast<std::size_t>(first.load())),
                                            4 * kDeadline);
    });
    EXPECT_TRUE(waitUntil([&] { return first != -2; }));
    EXPECT_GT(first, 0);
    EXPECT_LT(first, static_cast<std::int32_t>(sent.size())) << "the buffers took the whole burst";
    echo.resume();
    const std::string received = readFromPort(*m_Port, sent.size(), 4 * kDeadline);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_EQ(remotetest::firstDifference(sent, received), sent.size()) << "the first byte that differs";
}

// With bytes from the server still unread, a socket closed at once would
// reset the connection instead of ending it, and the server would lose what
// it had not read yet. Our own server sees what a serial server's socket
// sees: every byte written, then the end of the stream, not a reset.
TEST(RemoteDevice, CloseEndsTheConnectionAfterTheLastBytesWrittenEvenWithBytesUnread)
{
    enum class End { None, Finished, Reset };
    const std::string last = burst(256 * 1024);
    std::string received;
    End end = End::None;
    {
        ScriptedServer server([&](int client) {
            sendToClient(client, std::string(16 * 1024, 'u'));
            const auto deadline = Clock::now() + kDeadline;
            while (end == End::None && Clock::now() < deadline) {
                pollfd request{client, POLLIN, 0};
                if (poll(&request, 1, 20) <= 0) {
                    continue;
                }
                char buffer[64 * 1024];
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n > 0) {
                    received.append(buffer, static_cast<std::size_t>(n));
                } else {
                    end = n == 0 ? End::Finished : End::Reset;
                }
            }
        });
        auto port = openRemote(server.rawMapping());
        ASSERT_TRUE(port);
        ASSERT_TRUE(writeToPort(*port, last));
        port.reset();
    }
    EXPECT_EQ(end, End::Finished) << "1: ended, 2: reset, 0: neither before the deadline";
    EXPECT_EQ(received.size(), last.size());
    EXPECT_EQ(remotetest::firstDifference(last, received), last.size()) << "the first byte that differs";
}

// The same through a serial server to its device. The server ends by
// flushing the device, and a pty's flush drops what its master has not read
// yet: a far end that fell behind at that moment (a busy machine) misses
// the tail of the bytes through no fault of the port, and the run is made
// again.
TEST(RemoteDevice, CloseHandsTheServerTheLastBytesWrittenEvenWithBytesUnread)
{
    const std::string last = burst(256 * 1024);
    std::size_t intact = 0;
    for (int run = 0; run < 3 && intact != last.size(); ++run) {
        Pty pty;
        Ser2net server(pty.slavePath(), Ser2net::Accepter::ComPortOption);
        ASSERT_TRUE(server.listening());
        auto port = openRemote(server.mapping());
        ASSERT_TRUE(port) << server.log();
        FarEnd collector(pty, false);
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            const std::string chunk(4096, 'r');
            while (!stop) {
                pollfd request{pty.master(), POLLOUT, 0};
                if (poll(&request, 1, 20) > 0) {
                    [[maybe_unused]] const auto n = ::write(pty.master(), chunk.data(), chunk.size());
                }
            }
        });
        char first = 0;
        const bool flooding = waitUntil([&] { return port->read(&first, 1).count == 1; });
        const bool written = flooding && writeToPort(*port, last);
        port.reset();
        waitUntil([&] { return collector.size() >= last.size(); });
        stop = true;
        flood.join();
        ASSERT_TRUE(flooding);
        ASSERT_TRUE(written);
        const std::string got = collector.received();
        intact = remotetest::firstDifference(last, got);
        // Anything but a clean prefix is a fault, not a flush.
        ASSERT_EQ(intact, got.size()) << "the first byte that differs";
    }
    EXPECT_EQ(intact, last.size()) << "bytes that reached the device in the last run";
}

TEST(RemoteDeviceSettings, TheOpensLineSettingsReachTheDevice)
{
    // A pseudo-terminal keeps the rate and the stop bits, but only 8 data
    // bits without parity.
    struct Row {
        int baud;
        int stopBits;
        speed_t speed;
        bool twoStopBits;
    };
    for (const auto& row : {Row{9600, kOneStopBit, B9600, false}, Row{19200, kTwoStopBits, B19200, true},
                            Row{230400, kOneStopBit, B230400, false}}) {
        SCOPED_TRACE(row.baud);
        Pty pty;
        Ser2net server(pty.slavePath(), Ser2net::Accepter::ComPortOption, "127.0.0.1", "115200n81");
        ASSERT_TRUE(server.listening());
        const auto port = openRemote(server.mapping(), row.baud, 8, row.stopBits, kNoParity);
        ASSERT_TRUE(port) << server.log();
        termios applied{};
        EXPECT_TRUE(waitUntil([&] {
            tcgetattr(pty.slave(), &applied);
            return cfgetospeed(&applied) == row.speed;
        }));
        EXPECT_EQ(cfgetispeed(&applied), row.speed);
        EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ((applied.c_cflag & PARENB) != 0, false);
        EXPECT_EQ((applied.c_cflag & CSTOPB) != 0, row.twoStopBits);
    }
}

// Sends unit over and over for the period, then to its end; while it does,
// takes what the client sends when told to read. False when the client
// went or the unit could not be finished.
bool floodClient(int client, const std::string& unit, std::chrono::milliseconds period, bool reads)
{
    const auto until = Clock::now() + period;
    std::size_t at = 0;
    const auto finishBy = until + kDeadline;
    while (Clock::now() < until || (at != 0 && Clock::now() < finishBy)) {
        pollfd request{client, static_cast<short>(POLLOUT | (reads ? POLLIN : 0)), 0};
        if (poll(&request, 1, 20) <= 0) {
            continue;
        }
        if ((request.revents & POLLIN) != 0) {
            char sink[64 * 1024];
            if (::read(client, sink, sizeof sink) <= 0) {
                return false;
            }
        }
        if ((request.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(client, unit.data() + at, unit.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN) {
                return false;
            }
            at = (at + static_cast<std::size_t>(std::max<ssize_t>(n, 0))) % unit.size();
        }
    }
    return at == 0;
}

std::string repeated(const std::string& unit, std::size_t size)
{
    std::string bytes;
    while (bytes.size() + unit.size() <= size) {
        bytes += unit;
    }
    return bytes;
}

// However a server fails us, the open fails within its bound, and what the
// server sends meanwhile is not kept without limit.
TEST(RemoteDeviceOpen, FailsWithinTheBound)
{
    struct Row {
        const char* name;
        // Sets the failure up; what it makes is kept until the row ends.
        std::function<std::string(std::vector<std::shared_ptr<void>>& keep)> setUp;
        int stopBits = kOneStopBit;
    };
    const auto ser2net = [](std::vector<std::shared_ptr<void>>& keep) {
        auto pty = std::make_shared<Pty>();
        auto server = std::make_shared<Ser2net>(pty->slavePath(), Ser2net::Accepter::ComPortOption);
        keep.push_back(pty);
        keep.push_back(server);
        return server;
    };
    const std::vector<Row> rows{
        {"nothing listening",
         [](auto& keep) {
             auto refusing = std::make_shared<RefusingPort>();
             keep.push_back(refusing);
             return "rfc2217://127.0.0.1:" + std::to_string(refusing->port());
         }},
        {"raw TCP, nothing listening",
         [](auto& keep) {
             auto refusing = std::make_shared<RefusingPort>();
             keep.push_back(refusing);
             return "tcp://127.0.0.1:" + std::to_string(refusing->port());
         }},
        {"a name that does not resolve", [](auto&) { return std::string("rfc2217://vellmar-no-such-host.invalid:2217"); }},
        {"a server that accepts and never answers",
         [](auto& keep) {
             auto silent = std::make_shared<SilentServer>();
             keep.push_back(silent);
             return silent->mapping();
         }},
        {"a server that refuses the option",
         [](auto& keep) {
             auto refusing = std::make_shared<ScriptedServer>([](int client) {
                 sendToClient(client, bytes({255, 253, 0, 255, 251, 0, 255, 254, 44}));
                 awaitFromClient(client, "never");
             });
             keep.push_back(refusing);
             return refusing->mapping();
         }},
        {"a server that has a client already",
         [&](auto& keep) {
             auto server = ser2net(keep);
             auto first = openRemote(server->mapping());
             EXPECT_TRUE(first) << server->log();
             keep.push_back(first);
             return server->mapping();
         }},
        {"a setting the server never confirms",
         [&](auto& keep) { return ser2net(keep)->mapping(); },
         kOneAndAHalfStopBits},
        {"a server that floods data before it is ready",
         [](auto& keep) {
             auto flooding = std::make_shared<ScriptedServer>([](int client) {
                 // Until the client lets the connection go.
                 floodClient(client, std::string(1 << 20, 'd'), 3 * kDeadline, true);
             });
             keep.push_back(flooding);
             return flooding->mapping();
         }},
    };
    constexpr std::size_t kMemoryLimit = VELLMAR_REMOTE_MEMORY_LIMIT_MIB << 20;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::shared_ptr<void>> keep;
        const std::string mapping = row.setUp(keep);
        const std::size_t memoryBefore = residentMemory();
        resetPeakResidentMemory();
        const auto started = Clock::now();
        const auto port = openRemote(mapping, 9600, 8, row.stopBits, kNoParity);
        const auto took = Clock::now() - started;
        const std::size_t grown = peakResidentMemory() - std::min(memoryBefore, peakResidentMemory());
        EXPECT_FALSE(port);
        EXPECT_LT(took, RemoteDevice::kOpenBound + kSlack);
        EXPECT_LT(grown, kMemoryLimit) << (grown >> 20) << " MiB more at the peak";
    }
}

// A server that floods us with what carries no data: every read still
// returns at once, the process's memory stays bounded, and the data after
// the flood arrives intact; a server that never takes our answers breaks
// the connection instead.
TEST(RemoteDevice, AHostileServerNeitherHoldsAReadNorFillsTheMemory)
{
    struct Row {
        const char* name;
        std::string before; // once, ahead of the flood
        std::string unit;   // the flood, over and over
        std::string after;  // once, behind it
        bool serverReads;
        bool breaks;
    };
    // Large, so that the server keeps our socket full.
    constexpr std::size_t kUnit = 1 << 20;
    const std::string nop = bytes({255, 241});
    const std::string willTerminalType = bytes({255, 251, 24});
    const std::vector<Row> rows{
        {"a flood of NOPs", "", repeated(nop, kUnit), "", false, false},
        {"one endless subnegotiation", bytes({255, 250, 44}), std::string(kUnit, 's'), bytes({255, 240}), false,
         false},
        {"a storm of WILLs, the server reading", "", repeated(willTerminalType, kUnit), "", true, false},
        {"a storm of WILLs, the server never reading", "", repeated(willTerminalType, kUnit), "", false, true},
    };
    // Far above a read's few milliseconds, far below the flood's seconds.
    constexpr auto kReadLimit = 500ms;
    constexpr auto kFlood = 2s;
    constexpr std::size_t kMemoryLimit = VELLMAR_REMOTE_MEMORY_LIMIT_MIB << 20;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string data = "after the flood";
        ScriptedServer server([&](int client) {
            sendToClient(client, kWillingServer + "before" + row.before);
            // Until the client breaks the connection, when it does.
            if (floodClient(client, row.unit, row.breaks ? 3 * kDeadline : kFlood, row.serverReads)) {
                sendToClient(client, row.after + data);
                awaitFromClient(client, "never");
            }
        });
        const auto port = openRemote(server.mapping());
        ASSERT_TRUE(port);
        const std::size_t memoryBefore = residentMemory();
        resetPeakResidentMemory();

        const auto reads = readTimed(*port, data, kFlood + 3 * kDeadline);
        const std::size_t grown = peakResidentMemory() - std::min(memoryBefore, peakResidentMemory());

        EXPECT_LT(reads.longest, kReadLimit)
            << std::chrono::duration_cast<std::chrono::milliseconds>(reads.longest).count() << " ms in one read";
        EXPECT_LT(grown, kMemoryLimit) << (grown >> 20) << " MiB more at the peak";
        if (row.breaks) {
            EXPECT_TRUE(reads.gone) << "the connection held on with our answers piling up";
        } else {
            EXPECT_FALSE(reads.gone);
            EXPECT_EQ(reads.received, "before" + data);
        }
    }
}

TEST(RemoteDevice, AnswersTheServersLaterRequestsWhileReading)
{
    std::atomic<bool> answered{false};
    ScriptedServer server([&](int client) {
        sendToClient(client, kWillingServer + "first");
        // DO TERMINAL-TYPE, well after the open: we must decline it.
        if (awaitFromClient(client, "go")) {
            sendToClient(client, bytes({255, 253, 24}) + "second");
            answered = awaitFromClient(client, bytes({255, 252, 24}));
        }
    });
    const auto port = openRemote(server.mapping());
    ASSERT_TRUE(port);
    EXPECT_EQ(readFromPort(*port, 5), "first");
    ASSERT_EQ(port->write("go", 2).count, 2);
    EXPECT_EQ(readFromPort(*port, 6), "second");
    EXPECT_TRUE(waitUntil([&] {
        char buffer[16];
        port->read(buffer, sizeof buffer);
        return answered.load();
    }));
}

// A server killed (its connection closed under us) and one that closes
// after its last words: the bytes that came before the end are read first,
// then reads and writes say the connection is gone, and it stays gone.
TEST(RemoteDevice, AFarEndGoneIsToldByReadsAndWritesOnceTheBytesBeforeItAreRead)
{
    Pty pty;
    Ser2net killed(pty.slavePath(), Ser2net::Accepter::ComPortOption);
    ASSERT_TRUE(killed.listening());
    ScriptedServer closing([](int client) {
        sendToClient(client, kWillingServer);
        if (awaitFromClient(client, "go")) {
            sendToClient(client, "last words");
        }
    });
    struct Row {
        const char* name;
        std::string mapping;
        std::function<void(RemoteDevice&)> end;
        std::string lastWords;
    };
    const std::vector<Row> rows{
        {"ser2net killed", killed.mapping(),
         [&](RemoteDevice& port) {
             pty.send("x");
             EXPECT_EQ(readFromPort(port, 1), "x");
             killed.kill();
         },
         ""},
        {"a server that closes", closing.mapping(),
         [](RemoteDevice& port) { ASSERT_EQ(port.write("go", 2).count, 2); }, "last words"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto port = openRemote(row.mapping);
        ASSERT_TRUE(port);
        row.end(*port);
        EXPECT_EQ(readFromPort(*port, row.lastWords.size()), row.lastWords);
        char buffer[256];
        EXPECT_TRUE(waitUntil([&] {
            const auto read = port->read(buffer, sizeof buffer);
            return read.count == 0 && read.gone;
        })) << "reads never said gone";
        const auto written = port->write("y", 1);
        EXPECT_EQ(written.count, -1);
        EXPECT_TRUE(written.gone);
        const auto again = port->read(buffer, sizeof buffer);
        EXPECT_EQ(again.count, 0);
        EXPECT_TRUE(again.gone);
    }
}

TEST(RemoteDevice, RawTcpCarriesTheBytesAsTheyAreAndLeavesTheLineSettingsToTheBridge)
{
    Pty pty;
    Ser2net server(pty.slavePath(), Ser2net::Accepter::RawTcp, "127.0.0.1", "115200n81");
    ASSERT_TRUE(server.listening());
    const auto port = openRemote(server.mapping(), 9600, 8, kOneStopBit, kNoParity);
    ASSERT_TRUE(port) << server.log();

    const std::string data = allByteValues() + ff(300) + bytes({255, 251, 44});
    ASSERT_TRUE(writeToPort(*port, data));
    EXPECT_EQ(pty.receive(data.size()), data);
    pty.send(data);
    EXPECT_EQ(readFromPort(*port, data.size()), data);

    termios applied{};
    tcgetattr(pty.slave(), &applied);
    EXPECT_EQ(cfgetospeed(&applied), static_cast<speed_t>(B115200));
}

bool hasIpv6Loopback()
{
    const LoopbackSocket bound = bindLoopback("::1");
    if (bound.fd >= 0) {
        ::close(bound.fd);
    }
    return bound.fd >= 0;
}

TEST(RemoteDevice, EveryFormOfHostReachesTheServer)
{
    struct Row {
        const char* host;    // as the mapping writes it
        const char* listens; // where ser2net listens
    };
    for (const auto& row : {Row{"127.0.0.1", "127.0.0.1"}, Row{"localhost", "127.0.0.1"}, Row{"[::1]", "::1"}}) {
        SCOPED_TRACE(row.host);
        if (std::string(row.listens) == "::1" && !hasIpv6Loopback()) {
            std::cout << "not testable here: this machine has no IPv6 loopback" << std::endl;
            continue;
        }
        Pty pty;
        Ser2net server(pty.slavePath(), Ser2net::Accepter::ComPortOption, row.listens);
        ASSERT_TRUE(server.listening());
        const auto port = openRemote(std::string("rfc2217://") + row.host + ":" + std::to_string(server.port()));
        ASSERT_TRUE(port) << server.log();
        ASSERT_EQ(port->write("\xFFq", 2).count, 2);
        EXPECT_EQ(pty.receive(2), "\xFFq");
        pty.send("a\xFF");
        EXPECT_EQ(readFromPort(*port, 2), "a\xFF");
    }
}

} // namespace
