// SPDX-License-Identifier: MIT
// dashkin-echo against a person at the far end of a pseudo-terminal mapped
// to Com 2, directly or through a serial server on loopback (Debian's
// ser2net); every other port leads to a path that does not exist. Settings
// that a pty cannot keep are seen through a stand-in driver preloaded into
// the echo test (tests/support/keeping-driver).
#include "ChildProcess.h"
#include "ConsoleLines.h"
#include "Environment.h"
#include "LineRate.h"
#include "Locks.h"
#include "OpenWatch.h"
#include "Pty.h"
#include "Ser2net.h"
#include "TempFolder.h"
#include "Text.h"
#include "Waiting.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <termios.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace vellmar::test;

const std::string kFirstPrompt = "\n\r\n\rType in a few letters input\n\r";
const std::string kSecondPrompt = "\n\rThank you.  Type in some more intput\n\r";

// How Com 2 reaches the far end.
struct Line {
    const char* name;
    bool remote;
};

void PrintTo(const Line& line, std::ostream* out) { *out << line.name; }

class EchoEndToEnd : public ::testing::TestWithParam<Line> {
protected:
    Pty far{Pty::Line::AsMade};
    std::unique_ptr<Ser2net> server;
    ChildProcess echo{DASHKIN_ECHO_PATH, safePorts({{"DASHKIN_COM2", com2()}})};

    std::string com2()
    {
        if (!GetParam().remote) {
            return far.slavePath();
        }
        server = std::make_unique<Ser2net>(far.slavePath(), Ser2net::Accepter::ComPortOption);
        EXPECT_TRUE(server->listening());
        return server->mapping();
    }

    void expectLetterEchoed(char letter, int reported)
    {
        EXPECT_EQ(far.receive(1), std::string(1, letter)) << reported;
        EXPECT_EQ(echo.readLine(), letterLine(reported));
    }

    void expectCleanEnd()
    {
        EXPECT_EQ(echo.waitExit(), 0);
        EXPECT_EQ(echo.remainingStdout(), "");
        EXPECT_EQ(echo.allStderr(), "");
    }
};

// One letter at a time: each is echoed and reported before the next is
// typed; a carriage return and 0xFF count like any other byte.
TEST_P(EchoEndToEnd, EchoesFiveLettersThenReturnsTheRest)
{
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    const std::vector<std::pair<char, int>> letters = {{'A', 65}, {'\r', 13}, {'z', 122}, {'\n', 10}, {'\xFF', -1}};
    for (const auto& [letter, reported] : letters) {
        far.send(std::string(1, letter));
        expectLetterEchoed(letter, reported);
    }
    ASSERT_EQ(far.receive(kSecondPrompt.size()), kSecondPrompt);

    // All twelve are queued when the wait for ten ends, and all come back.
    const std::string input = "twelve bytes";
    far.send(input);
    const std::string reply = "You typed in:  " + input;
    EXPECT_EQ(far.receive(reply.size()), reply);
    EXPECT_EQ(echo.readLine(), typedLine(input));
    expectCleanEnd();
}

// Five letters in one burst give five echoes and reports in order; what
// follows them in the same burst already counts towards the ten.
TEST_P(EchoEndToEnd, BurstIsReadInTurn)
{
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    far.send("Hello0123456789");
    EXPECT_EQ(far.receive(5), "Hello");
    for (const int value : {'H', 'e', 'l', 'l', 'o'}) {
        EXPECT_EQ(echo.readLine(), letterLine(value));
    }
    const std::string rest = kSecondPrompt + "You typed in:  0123456789";
    EXPECT_EQ(far.receive(rest.size()), rest);
    EXPECT_EQ(echo.readLine(), typedLine("0123456789"));
    expectCleanEnd();
}

// Over the network the last reply, written just before the program ends,
// must still reach the device.
INSTANTIATE_TEST_SUITE_P(Lines, EchoEndToEnd,
                         ::testing::Values(Line{"Local", false}, Line{"Remote", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While it holds the port: raw settings, its lock file and its flock.
void expectHeld(const Pty& far, const termios& before, const ChildProcess& echo)
{
    EXPECT_FALSE(sameTermios(lineSettings(far), before));
    EXPECT_EQ(lockFileOf(far.slavePath()), lockFileContent(echo.pid()));
    EXPECT_FALSE(flockIsFree(far.slavePath()));
}

struct EndCase {
    const char* name;
    int signal;
    bool inTheWaitForTen; // else in the wait for the first letter
};

void PrintTo(const EndCase& row, std::ostream* out) { *out << row.name; }

class EchoEndedBySignal : public ::testing::TestWithParam<EndCase> {};

// A kill, Ctrl+C or a hang-up while it waits on the line: the port is put
// back as it was found and let go before it ends with 128 + the signal.
TEST_P(EchoEndedBySignal, PutsThePortBackAndEndsWithTheSignalsStatus)
{
    const EndCase& row = GetParam();
    Pty far{Pty::Line::AsMade};
    const termios before = lineSettings(far);
    ChildProcess echo(DASHKIN_ECHO_PATH, safePorts({{"DASHKIN_COM2", far.slavePath()}}));
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    std::string printed;
    if (row.inTheWaitForTen) {
        far.send("abcde");
        ASSERT_EQ(far.receive(5 + kSecondPrompt.size()), "abcde" + kSecondPrompt);
        for (const int value : {'a', 'b', 'c', 'd', 'e'}) {
            printed += letterLine(value) + "\n";
        }
    }
    expectHeld(far, before, echo);
    ASSERT_EQ(kill(echo.pid(), row.signal), 0);
    EXPECT_EQ(echo.waitExit(), 128 + row.signal);
    expectPutBack(far, before);
    EXPECT_EQ(echo.remainingStdout(), printed);
    EXPECT_EQ(echo.allStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EchoEndedBySignal,
                         ::testing::Values(EndCase{"Term", SIGTERM, false}, EndCase{"Int", SIGINT, false},
                                           EndCase{"Hup", SIGHUP, false}, EndCase{"TermInTheWaitForTen", SIGTERM, true},
                                           EndCase{"IntInTheWaitForTen", SIGINT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started under nohup, it keeps running through a hang-up; a kill still
// ends it in order.
TEST(EchoEndedBySignal, AHangUpIgnoredAtTheStartStaysIgnored)
{
    Pty far{Pty::Line::AsMade};
    const termios before = lineSettings(far);
    ChildProcess echo("/usr/bin/env", safePorts({{"DASHKIN_COM2", far.slavePath()}}),
                      {"--ignore-signal=HUP", DASHKIN_ECHO_PATH});
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    ASSERT_EQ(kill(echo.pid(), SIGHUP), 0);
    // Echoed after the hang-up was delivered: it went on.
    far.send("x");
    EXPECT_EQ(far.receive(1), "x");
    EXPECT_EQ(echo.readLine(), letterLine('x'));
    expectHeld(far, before, echo);
    ASSERT_EQ(kill(echo.pid(), SIGTERM), 0);
    EXPECT_EQ(echo.waitExit(), 128 + SIGTERM);
    expectPutBack(far, before);
}

// With no one left reading its console, the reports are lost but the test
// runs to its end as usual.
TEST(EchoWithItsConsoleGone, RunsToTheEnd)
{
    Pty far{Pty::Line::AsMade};
    const termios before = lineSettings(far);
    ChildProcess echo(DASHKIN_ECHO_PATH, safePorts({{"DASHKIN_COM2", far.slavePath()}}));
    echo.closeStdout();
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    far.send("Hello");
    EXPECT_EQ(far.receive(5), "Hello");
    far.send("0123456789");
    const std::string rest = kSecondPrompt + "You typed in:  0123456789";
    EXPECT_EQ(far.receive(rest.size()), rest);
    EXPECT_EQ(echo.waitExit(), 0);
    expectPutBack(far, before);
    EXPECT_EQ(echo.allStderr(), "");
}

// Com 2 behind a link, as /dev/serial/by-id names an adapter: pulled
// between two letters and plugged back as another device under the same
// name, it carries on with the new far end and says nothing of it.
TEST(EchoAcrossAReplug, CarriesOnWithTheNewDeviceAndPrintsNothingNew)
{
    const TempFolder folder("vellmar-echo-replug");
    const std::filesystem::path link = folder / "com2";
    Pty first;
    std::filesystem::create_symlink(first.slavePath(), link);
    ChildProcess echo(DASHKIN_ECHO_PATH, safePorts({{"DASHKIN_COM2", link.string()}}));
    ASSERT_EQ(first.receive(kFirstPrompt.size()), kFirstPrompt);
    first.send("A");
    EXPECT_EQ(first.receive(1), "A");
    EXPECT_EQ(echo.readLine(), letterLine('A'));

    first.closeMaster();
    std::filesystem::remove(link);

    Pty second;
    std::filesystem::create_symlink(second.slavePath(), link);
    // Typed only once it holds the new device, as a person would after
    // plugging it in.
    ASSERT_TRUE(waitUntil([&] {
        return lockFileOf(second.slavePath()) == lockFileContent(echo.pid());
    })) << "the device under the link was never taken";
    second.send("bcde");
    EXPECT_EQ(second.receive(4), "bcde");
    for (const int value : {'b', 'c', 'd', 'e'}) {
        EXPECT_EQ(echo.readLine(), letterLine(value));
    }
    ASSERT_EQ(second.receive(kSecondPrompt.size()), kSecondPrompt);
    second.send("0123456789");
    EXPECT_EQ(second.receive(25), "You typed in:  0123456789");
    EXPECT_EQ(echo.readLine(), "You typed in:  \"0123456789\"");
    EXPECT_EQ(echo.waitExit(), 0);
    EXPECT_EQ(echo.remainingStdout(), "");
    EXPECT_EQ(echo.allStderr(), "");
}

// Com 2's settings from DASHKIN_COM2_SETTINGS, the echo test's own 9600 8N1
// left aside. The pty keeps rates and stop bits; data bits and parity are
// seen through a stand-in driver that keeps them.
struct SettingsCase {
    const char* name;
    const char* value;
    bool keepingDriver;
    std::uint32_t rate;
    tcflag_t stopBit;    // CSTOPB or 0
    const char* applied; // as the stand-in driver logs it
};

void PrintTo(const SettingsCase& row, std::ostream* out) { *out << row.name; }

// The echo test under the stand-in driver for far's device, logging to log.
std::map<std::string, std::string> underKeepingDriver(const Pty& far, const std::filesystem::path& log,
                                                      std::map<std::string, std::string> environment)
{
    environment["LD_PRELOAD"] = VELLMAR_KEEPING_DRIVER;
    environment["VELLMAR_DRIVER_DEVICE"] = far.slavePath();
    environment["VELLMAR_DRIVER_LOG"] = log.string();
    // Preloaded ahead of a sanitizer's runtime, in a sanitized build.
    environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    return environment;
}

std::vector<std::string> logLines(const TempFolder& folder)
{
    return splitLines(folder.read("driver.log").value_or(""));
}

class EchoWithSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(EchoWithSettings, RunsAtTheVariablesSettings)
{
    const SettingsCase& row = GetParam();
    const TempFolder folder("vellmar-echo-settings");
    Pty far{Pty::Line::AsMade};
    auto environment = safePorts({{"DASHKIN_COM2", far.slavePath()}, {"DASHKIN_COM2_SETTINGS", row.value}});
    if (row.keepingDriver) {
        environment = underKeepingDriver(far, folder / "driver.log", environment);
    }
    ChildProcess echo(DASHKIN_ECHO_PATH, environment);
    ASSERT_EQ(far.receive(kFirstPrompt.size()), kFirstPrompt);
    EXPECT_EQ(lineRate(far.master()), row.rate) << "read through the master";
    EXPECT_EQ(lineSettings(far).c_cflag & CSTOPB, row.stopBit);
    if (row.keepingDriver) {
        const auto applied = logLines(folder);
        ASSERT_FALSE(applied.empty()) << "the stand-in driver was never used";
        EXPECT_EQ(applied.front(), row.applied);
    } else {
        EXPECT_EQ(lineSettings(far).c_cflag & (CSIZE | PARENB), static_cast<tcflag_t>(CS8));
    }

    far.send("Hello0123456789");
    const std::string echoed = "Hello" + kSecondPrompt + "You typed in:  0123456789";
    EXPECT_EQ(far.receive(echoed.size()), echoed);
    for (const int value : {'H', 'e', 'l', 'l', 'o'}) {
        EXPECT_EQ(echo.readLine(), letterLine(value));
    }
    EXPECT_EQ(echo.readLine(), typedLine("0123456789"));
    EXPECT_EQ(echo.waitExit(), 0);
    EXPECT_EQ(echo.remainingStdout(), "");
    EXPECT_EQ(echo.allStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, EchoWithSettings,
    ::testing::Values(SettingsCase{"RateWithoutSymbolicSpeed", "74880", false, 74880, 0, ""},
                      SettingsCase{"TwoStopBits", "57600,8N2", false, 57600, CSTOPB, ""},
                      SettingsCase{"SevenEvenOne", "115200,7E1", true, 115200, 0, "115200 7E1"},
                      SettingsCase{"SevenEvenOneAtARateAsANumber", "74880,7e1", true, 74880, 0, "74880 7E1"},
                      SettingsCase{"MarkParityTwoStopBits", "9600,8M2", true, 9600, CSTOPB, "9600 8M2"}),
    [](const auto& info) { return std::string(info.param.name); });

struct DriverCase {
    const char* name;
    const char* value;
    std::pair<const char*, const char*> rule; // of the stand-in driver
    const char* logged;
};

void PrintTo(const DriverCase& row, std::ostream* out) { *out << row.name; }

class EchoWithARateTheDriverCannotMake : public ::testing::TestWithParam<DriverCase> {};

// Refused, or made as another rate: the port does not open, as any port
// that does not, and the device is left as it was.
TEST_P(EchoWithARateTheDriverCannotMake, DoesNotOpen)
{
    const DriverCase& row = GetParam();
    const TempFolder folder("vellmar-echo-settings");
    Pty far{Pty::Line::AsMade};
    const termios before = lineSettings(far);
    const std::uint32_t rateBefore = lineRate(far.slave());
    ChildProcess echo(DASHKIN_ECHO_PATH,
                      underKeepingDriver(far, folder / "driver.log",
                                         safePorts({{"DASHKIN_COM2", far.slavePath()},
                                                    {"DASHKIN_COM2_SETTINGS", row.value},
                                                    {row.rule.first, row.rule.second}})));
    EXPECT_EQ(echo.waitExit(), 1);
    EXPECT_EQ(echo.remainingStdout(), consoleText(kOpenFailureLines));
    EXPECT_EQ(echo.allStderr(), "");
    const auto applied = logLines(folder);
    ASSERT_FALSE(applied.empty()) << "the stand-in driver was never used";
    EXPECT_EQ(applied.front(), row.logged);
    EXPECT_TRUE(sameTermios(lineSettings(far), before));
    EXPECT_EQ(lineRate(far.slave()), rateBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EchoWithARateTheDriverCannotMake,
    ::testing::Values(DriverCase{"RefusesARateAsANumber", "74880", {"VELLMAR_DRIVER_REFUSES", "74880"}, "refused 74880"},
                      DriverCase{"RoundsARateAsANumber", "74880", {"VELLMAR_DRIVER_MAKES", "74880=76800"}, "76800 8N1"},
                      DriverCase{"RefusesASymbolicSpeed", "921600", {"VELLMAR_DRIVER_REFUSES", "921600"},
                                 "refused 921600"},
                      DriverCase{"RoundsASymbolicSpeed", "115200,7E1", {"VELLMAR_DRIVER_MAKES", "115200=114286"},
                                 "114286 7E1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value that cannot be used: the library's own line before the port
// class's three, and no device or bridge is ever opened.
TEST(EchoWithUnusableSettings, SaysWhyOpensNothingAndExits1)
{
    Pty far;
    const OpenWatch watch(far.slavePath());
    const ListeningPort bridge;
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(bridge.port());
    const struct {
        std::string mapping;
        std::string value;
        std::string line;
    } rows[] = {
        {far.slavePath(), "115200,8X1",
         "###ERROR:  DASHKIN_COM2_SETTINGS=\"115200,8X1\" is not a speed and framing such as 115200,8N1"},
        {far.slavePath(), "fast\n#### forged",
         "###ERROR:  DASHKIN_COM2_SETTINGS=\"fast\\x0a#### forged\" is not a speed and framing such as 115200,8N1"},
        {tcp, "115200",
         "###ERROR:  DASHKIN_COM2_SETTINGS=\"115200\" is not for a tcp:// port: a raw TCP bridge keeps its own "
         "settings"},
        {tcp, "9600,9N1",
         "###ERROR:  DASHKIN_COM2_SETTINGS=\"9600,9N1\" is not a speed and framing such as 115200,8N1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mapping + " " + row.value);
        ChildProcess echo(DASHKIN_ECHO_PATH,
                          safePorts({{"DASHKIN_COM2", row.mapping}, {"DASHKIN_COM2_SETTINGS", row.value}}));
        EXPECT_EQ(echo.waitExit(), 1);
        std::vector<std::string> lines{row.line};
        lines.insert(lines.end(), kOpenFailureLines.begin(), kOpenFailureLines.end());
        EXPECT_EQ(echo.remainingStdout(), consoleText(lines));
        EXPECT_EQ(echo.allStderr(), "");
    }
    EXPECT_FALSE(watch.opened());
    EXPECT_FALSE(bridge.connected());
}

TEST(EchoWithoutPort, PrintsThePortClassLinesAndExits1)
{
    ChildProcess echo(DASHKIN_ECHO_PATH, safePorts());
    EXPECT_EQ(echo.waitExit(), 1);
    EXPECT_EQ(echo.remainingStdout(), consoleText(kOpenFailureLines));
    EXPECT_EQ(echo.allStderr(), "");
}

} // namespace
