// SPDX-License-Identifier: MIT
// The real native library over pseudo-terminals: the test holds the master
// end and maps Com 1 to the slave.
#include "Dashkin.h"
#include "MissingPorts.h"
#include "Environment.h"
#include "ForkedChild.h"
#include "LineRate.h"
#include "Locks.h"
#include "OpenWatch.h"
#include "Pty.h"
#include "StdoutCapture.h"
#include "TempFolder.h"
#include "Waiting.h"
#include "dashkin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace vellmar::test;

// Unescaped this is \\.\com1. The prefix is part of the name: NativeOpen below expects a bare
// "COM1" to be refused.
constexpr const char* kCom1 = "\\\\.\\com1";

// The 256 values include the ones a terminal line treats specially unless it is raw, such as
// carriage return, newline, XON, XOFF and the interrupt character, so a line left partly cooked
// changes or swallows some of them.
std::string allByteValues()
{
    std::string all;
    for (int value = 0; value < 256; ++value) {
        all += static_cast<char>(value);
    }
    return all;
}

// Byte i is (i * 31 + seed) mod 256; seed 7 gives 7, 38, 69 and so on. As 31 is odd, each value
// comes once in every 256 bytes, so short losses or swaps show up in a comparison. Different seeds
// keep the two directions of a transfer apart.
std::string pattern(std::size_t size, unsigned seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 31 + seed) & 0xFF);
    }
    return text;
}

class NativePtyTest : public ::testing::Test {
protected:
    std::int32_t openCom1(std::int32_t baud = 9600, std::int32_t dataBits = 8, std::int32_t stopBits = 0,
                          std::int32_t parity = 0)
    {
        return dashkin_open(kCom1, baud, dataBits, stopBits, parity);
    }

    // Bytes waiting in the slave's input queue, shared with the library's
    // descriptor.
    int slaveQueued() const
    {
        // The count stays 0 if the ioctl fails, so a caller waiting for a certain number then
        // times out instead of reading an unset value.
        int count = 0;
        ioctl(pty.slave(), FIONREAD, &count);
        return count;
    }

    // This must be declared before com1, whose initializer takes the slave path from it.
    // Destruction runs the other way, so the variable's guard goes first.
    Pty pty{Pty::Line::AsMade};
    ScopedEnv com1{"DASHKIN_COM1", pty.slavePath()};
};

TEST_F(NativePtyTest, EveryByteValuePassesUnchangedBothWaysThroughThePortClass)
{
    Dashkin port(1);
    ASSERT_TRUE(port.isValid());
    const std::string all = allByteValues();
    EXPECT_TRUE(port.writeString(all));
    EXPECT_EQ(pty.receive(all.size()), all);

    pty.send(all);
    std::string received;
    EXPECT_TRUE(waitUntil([&] {
        // One read may return only part of the data, so the pieces are gathered across polls. The
        // condition is >= so that surplus bytes also end the wait and then fail the comparison
        // below.
        received += port.readString();
        return received.size() >= all.size();
    }));
    EXPECT_EQ(received, all);
}

TEST_F(NativePtyTest, ReadDrainsEverythingThatHasArrived)
{
    const std::int32_t handle = openCom1();
    ASSERT_NE(handle, 0);
    const std::string sent = pattern(3000, 7);
    for (std::size_t at = 0; at < sent.size(); at += 1000) {
        pty.send(sent.substr(at, 1000));
    }
    // Waiting until all three sends are queued makes the single read below a fair check: whatever
    // it leaves behind was there to be taken. The 3000 bytes fit in the 4096 that the Linux line
    // discipline holds for input.
    ASSERT_TRUE(waitUntil([&] { return slaveQueued() == 3000; }));
    std::string buffer(8192, '\0');
    const std::int32_t got = dashkin_read(handle, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    // A negative result is raised to 0 before the cast. Otherwise -1 would become a huge length,
    // and substr would return the whole buffer.
    EXPECT_EQ(buffer.substr(0, static_cast<std::size_t>(std::max(got, 0))), sent);
    // A second read on the emptied queue must come back with 0 rather than wait for more bytes.
    EXPECT_EQ(dashkin_read(handle, buffer.data(), 8192), 0);
    dashkin_close(handle);
}

struct LineCase {
    const char* name;
    // As the cases below show, stop code 0 is one stop bit, while 1 and 2 both set CSTOPB. Parity
    // 0 is none, 1 odd, 2 even, 3 mark and 4 space.
    std::int32_t baud, dataBits, stopBits, parity;
    tcflag_t cflagBits; // CSIZE, CSTOPB, PARENB, PARODD, CMSPAR as wanted
    bool ptyHolds;      // the pty driver keeps only 8 data bits without parity
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Bits outside this mask are not compared with a case's cflagBits, so flags that are the same for
// every case get their own checks in expectLine.
constexpr tcflag_t kLineMask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// The slave is raw with the wanted rate and framing bits.
void expectLine(const Pty& pty, std::uint32_t rate, tcflag_t cflagBits)
{
    const termios t = lineSettings(pty);
    // The rate is checked apart from the termios flags because a rate such as 74880 has no
    // symbolic speed that a termios could show.
    EXPECT_EQ(lineRate(pty.slave()), rate);
    EXPECT_EQ(t.c_cflag & kLineMask, cflagBits);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With these two values a blocking read would wait for one byte with no timer running.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// WithParamInterface adds only GetParam, so the class keeps a single Test base, the one it gets
// through the fixture.
class LineSettingsOnPty : public NativePtyTest, public ::testing::WithParamInterface<LineCase> {};

// Either the slave shows exactly what was asked, or the open fails and the
// device is left as it was; never a silently different line.
TEST_P(LineSettingsOnPty, AreAppliedExactlyOrRefused)
{
    const LineCase& c = GetParam();
    // Both readings must be taken before the open, as they are the reference for a refusal as well
    // as for the restore at close.
    const termios before = lineSettings(pty);
    const std::uint32_t rateBefore = lineRate(pty.slave());
    const std::int32_t handle = openCom1(c.baud, c.dataBits, c.stopBits, c.parity);
    // For a framing the pty can hold, a refusal is a failure. For the others both outcomes pass
    // this point: handle 0 must leave the device unchanged, and a nonzero handle must show the
    // exact bits. With 7E1, a successful open on a line still at CS8 fails in expectLine.
    if (c.ptyHolds) {
        ASSERT_NE(handle, 0);
    }
    if (handle == 0) {
        EXPECT_TRUE(sameTermios(lineSettings(pty), before));
        EXPECT_EQ(lineRate(pty.slave()), rateBefore);
        return;
    }
    expectLine(pty, static_cast<std::uint32_t>(c.baud), c.cflagBits);
    dashkin_close(handle);
    EXPECT_TRUE(sameTermios(lineSettings(pty), before)) << "settings found at open not restored at close";
    EXPECT_EQ(lineRate(pty.slave()), rateBefore);
}

// Rates without a symbolic speed go as numbers, which a pty keeps.
INSTANTIATE_TEST_SUITE_P(
    Settings, LineSettingsOnPty,
    ::testing::Values(LineCase{"Baud9600_8N1", 9600, 8, 0, 0, CS8, true},
                      LineCase{"Baud115200_8N1", 115200, 8, 0, 0, CS8, true},
                      LineCase{"Baud19200_8N2", 19200, 8, 2, 0, CS8 | CSTOPB, true},
                      LineCase{"OneAndAHalfStopIsTwo", 4800, 8, 1, 0, CS8 | CSTOPB, true},
                      LineCase{"Baud74880_8N1", 74880, 8, 0, 0, CS8, true},
                      LineCase{"Baud250000_8N2", 250000, 8, 2, 0, CS8 | CSTOPB, true},
                      LineCase{"Baud12345_8N1", 12345, 8, 0, 0, CS8, true},
                      LineCase{"Baud115200_7E1", 115200, 7, 0, 2, CS7 | PARENB, false},
                      LineCase{"Baud74880_7E1", 74880, 7, 0, 2, CS7 | PARENB, false},
                      LineCase{"Baud19200_8O2", 19200, 8, 2, 1, CS8 | CSTOPB | PARENB | PARODD, false},
                      LineCase{"MarkParity", 9600, 8, 0, 3, CS8 | PARENB | PARODD | CMSPAR, false},
                      LineCase{"SpaceParity", 9600, 8, 0, 4, CS8 | PARENB | CMSPAR, false},
                      LineCase{"FiveBitsOneAndAHalfStop", 9600, 5, 1, 0, CS5 | CSTOPB, false}),
    [](const auto& info) { return std::string(info.param.name); });

// termios cannot tell such a rate, let alone put it back.
TEST_F(NativePtyTest, ARateWithoutSymbolicSpeedFoundAtOpenIsPutBackAtClose)
{
    // The odd rate is set before the open, so it is the one to be found there. The check for 9600
    // in between proves that the open changed it, so the final 74880 has to come from the close.
    setLineRate(pty.slave(), 74880);
    const std::int32_t handle = openCom1(9600);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(lineRate(pty.slave()), 9600u);
    dashkin_close(handle);
    EXPECT_EQ(lineRate(pty.slave()), 74880u);
}

// Each case below has one unusable value and is otherwise valid, so a refusal can be put down to
// that value.
struct RefusedCase {
    const char* name;
    std::int32_t baud, dataBits, stopBits, parity;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedOnPty : public NativePtyTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOnPty, FailToOpenAndLeaveTheDeviceAlone)
{
    const RefusedCase& c = GetParam();
    const termios before = lineSettings(pty);
    EXPECT_EQ(openCom1(c.baud, c.dataBits, c.stopBits, c.parity), 0);
    EXPECT_TRUE(sameTermios(lineSettings(pty), before));
    // Nothing of the failed open is left holding the device.
    const std::int32_t handle = openCom1();
    // Since a device that is already open is refused, as LockedDeviceDoesNotOpen checks, a lock
    // kept by the failed attempt would make this second open return 0.
    EXPECT_NE(handle, 0);
    dashkin_close(handle);
}

INSTANTIATE_TEST_SUITE_P(Settings, RefusedOnPty,
                         ::testing::Values(RefusedCase{"Baud0", 0, 8, 0, 0},
                                           RefusedCase{"NineDataBits", 9600, 9, 0, 0},
                                           RefusedCase{"Parity7", 9600, 8, 0, 7},
                                           RefusedCase{"StopCode3", 9600, 8, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct VariableCase {
    const char* name;
    const char* value; // of DASHKIN_COM1_SETTINGS; nullptr: unset
    std::int32_t baud, dataBits, stopBits, parity; // the caller's
    // The rate and framing the slave must show after the open, whichever of the variable and the
    // caller they come from.
    std::uint32_t rate;
    tcflag_t cflagBits;
};

void PrintTo(const VariableCase& c, std::ostream* os) { *os << c.name; }

class SettingsVariableOnPty : public NativePtyTest, public ::testing::WithParamInterface<VariableCase> {};

// The variable's settings in place of the caller's, and bytes pass at them.
TEST_P(SettingsVariableOnPty, TakesThePlaceOfTheCallersSettings)
{
    const VariableCase& c = GetParam();
    // The optional keeps the guard alive until the end of the test, past the open that reads the
    // variable. For a null value nothing is set, which keeps "unset" distinct from "set but
    // empty".
    std::optional<ScopedEnv> variable;
    if (c.value != nullptr) {
        variable.emplace("DASHKIN_COM1_SETTINGS", c.value);
    }
    const std::int32_t handle = openCom1(c.baud, c.dataBits, c.stopBits, c.parity);
    ASSERT_NE(handle, 0);
    expectLine(pty, c.rate, c.cflagBits);
    ASSERT_EQ(dashkin_write(handle, "out", 3), 3);
    EXPECT_EQ(pty.receive(3), "out");
    dashkin_close(handle);
}

// A speed alone replaces only the rate: "57600" over a caller's 9600 with stop code 2 gives 57600
// and still CSTOPB. With framing, all the caller's values give way: "9600,8n1" over 4800, 7 bits,
// two stops and even parity gives plain CS8, which also shows that a lower-case parity letter is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingsVariableOnPty,
    ::testing::Values(VariableCase{"Unset", nullptr, 19200, 8, 2, 0, 19200, CS8 | CSTOPB},
                      VariableCase{"Empty", "", 19200, 8, 2, 0, 19200, CS8 | CSTOPB},
                      VariableCase{"SpeedKeepsTheCallersFraming", "57600", 9600, 8, 2, 0, 57600, CS8 | CSTOPB},
                      VariableCase{"RateWithoutSymbolicSpeed", "74880", 9600, 8, 0, 0, 74880, CS8},
                      VariableCase{"SpeedAndFraming", "115200,8N2", 9600, 8, 0, 0, 115200, CS8 | CSTOPB},
                      VariableCase{"FramingReplacesTheCallers", "9600,8n1", 4800, 7, 2, 2, 9600, CS8},
                      VariableCase{"OneAndAHalfStopIsTwo", "250000,8N1.5", 9600, 8, 0, 0, 250000, CS8 | CSTOPB}),
    [](const auto& info) { return std::string(info.param.name); });

// A value that cannot be used opens nothing and says so, once.
TEST_F(NativePtyTest, AMalformedSettingsVariableOpensNothingAndSaysSo)
{
    const ScopedEnv variable("DASHKIN_COM1_SETTINGS", "115200,8X1");
    // The watch has to be in place before the attempt, or an open would go unnoticed.
    const OpenWatch watch(pty.slavePath());
    // The start value is neither 0 nor a result the test accepts, so the 0 checked below must come
    // from the call.
    std::int32_t handle = -1;
    const std::string printed = captureStdout([&] { handle = openCom1(); });
    EXPECT_EQ(handle, 0);
    // The whole output is compared, so a second copy of the message or any further line fails as
    // well.
    EXPECT_EQ(printed, "###ERROR:  DASHKIN_COM1_SETTINGS=\"115200,8X1\" is not a speed and framing such as "
                       "115200,8N1\n");
    EXPECT_FALSE(watch.opened());
}

TEST_F(NativePtyTest, LockedDeviceDoesNotOpen)
{
    const std::int32_t first = openCom1();
    ASSERT_NE(first, 0);
    // The refusal holds within one process too: the second open fails while the first handle is
    // still in use.
    EXPECT_EQ(openCom1(), 0);
    dashkin_close(first);
    const std::int32_t again = openCom1();
    EXPECT_NE(again, 0) << "the lock outlived the close";
    dashkin_close(again);

    // Another program holding the device the same way.
    const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // This flock belongs to a separate open of the device, so it conflicts with the library's as
    // another process's would. LOCK_NB turns a lock left over from the closes above into a failure
    // instead of a hang.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(openCom1(), 0);
    ::close(other);
    // Closing the other descriptor, the last one on its open file, dropped the flock, so the
    // device must be free again.
    const std::int32_t afterOther = openCom1();
    EXPECT_NE(afterOther, 0);
    dashkin_close(afterOther);
}

// Checked without opening anything: a number left unmapped would select a
// real device.
TEST(NativeOpen, EveryNumberTheLibraryMapsStartsOutAtAMissingPath)
{
    for (int number = 1; number <= DASHKIN_HIGHEST_PORT; ++number) {
        const std::string variable = "DASHKIN_COM" + std::to_string(number);
        const char* mapped = std::getenv(variable.c_str());
        // The assertion has to stop the test on null, because building a std::string from a null
        // pointer is undefined.
        ASSERT_NE(mapped, nullptr) << variable;
        EXPECT_EQ(std::string(mapped), missingPortPath(number));
        EXPECT_FALSE(std::filesystem::exists(mapped)) << mapped;
    }
}

// Watches the lock folder for entries being made, by name.
class LockFolderWatch {
public:
    // IN_NONBLOCK is what ends the loop in made(): once the queue is empty, read fails instead of
    // waiting for the next event.
    LockFolderWatch() : m_Fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // IN_MOVED_TO is included so that a lock file written under another name and then renamed
        // into the folder is seen under its final name.
        EXPECT_GE(inotify_add_watch(m_Fd, lockFolder().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    }
    ~LockFolderWatch() { ::close(m_Fd); }
    LockFolderWatch(const LockFolderWatch&) = delete;
    LockFolderWatch& operator=(const LockFolderWatch&) = delete;

    // Every name made since the last call; the events of a call that has
    // returned are all queued already.
    std::vector<std::string> made()
    {
        std::vector<std::string> names;
        // The events are read in place as inotify_event, so the buffer needs that type's
        // alignment.
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(m_Fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event may carry no name, in which case len is 0 and there is nothing to
                // record.
                if (event->len > 0) {
                    names.emplace_back(event->name);
                }
                // Events vary in size: len counts the name with its padding, so the next header
                // starts at sizeof(inotify_event) + len. The padding is null bytes, at which the
                // string built above ends.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return names;
    }

private:
    int m_Fd;
};

// Nothing but a character device is locked, let alone opened; the
// pseudo-terminal multiplexer and /dev/tty are refused as well. A
// character device that is no terminal is locked, and refused at the open.
TEST(NativeOpen, PathsThatAreNotTerminalsDoNotOpen)
{
    namespace fs = std::filesystem;
    const TempFolder folder("vellmar-native");
    // The tag goes into the name of each path made here, so a lock file for one of them can be
    // told from those that other programs create meanwhile.
    const std::string tag = folder.path().filename().string();
    const fs::path file = folder / ("regular-" + tag);
    std::ofstream(file) << "not a terminal";
    const fs::path fifo = folder / ("fifo-" + tag);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = folder / ("link-" + tag);
    fs::create_symlink("/dev/ptmx", link);
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"missing", (folder / ("missing-" + tag)).string()},
        {"regular file", file.string()},
        {"FIFO", fifo.string()},
        {"directory", folder.path().string()},
        {"multiplexer", "/dev/ptmx"},
        {"link to the multiplexer", link.string()},
        {"multiplexer of the pts folder", "/dev/pts/ptmx"},
        {"the process's own terminal", "/dev/tty"},
    };
    LockFolderWatch watch;
    for (const auto& [what, path] : paths) {
        const ScopedEnv com3("DASHKIN_COM3", path);
        EXPECT_EQ(dashkin_open("\\\\.\\com3", 9600, 8, 0, 0), 0) << what;
        // Draining the watch after each path ties a reported name to the path just tried. The
        // three fixed names cover the device paths, which cannot carry the tag.
        for (const std::string& name : watch.made()) {
            EXPECT_TRUE(name.find(tag) == std::string::npos && name != "LCK..ptmx" && name != "LCK..pts_ptmx"
                        && name != "LCK..tty")
                << what << ": lock file " << name;
        }
    }
    // /dev/null is tried after the loop because, as a character device, it may be locked; only the
    // refusal is checked.
    const ScopedEnv com3("DASHKIN_COM3", "/dev/null");
    EXPECT_EQ(dashkin_open("\\\\.\\com3", 9600, 8, 0, 0), 0) << "/dev/null";
    EXPECT_EQ(dashkin_open("\\\\.\\com0", 9600, 8, 0, 0), 0);
    EXPECT_EQ(dashkin_open("COM1", 9600, 8, 0, 0), 0);
    EXPECT_EQ(dashkin_open(nullptr, 9600, 8, 0, 0), 0);
}

// The far end going away reads as nothing, at once, every time.
TEST_F(NativePtyTest, HangUpLeavesReadsEmptyAndFast)
{
    const std::int32_t handle = openCom1();
    ASSERT_NE(handle, 0);
    pty.closeMaster();
    // Results are counted and checked once afterwards, so a failing read gives one message rather
    // than up to a thousand.
    std::atomic<int> nonEmpty{0};
    EXPECT_TRUE(finishesWithin([&] {
        char buffer[256];
        for (int i = 0; i < 1000; ++i) {
            // The comparison is != 0 rather than > 0, so a negative error result counts as a
            // failure too.
            if (dashkin_read(handle, buffer, sizeof buffer) != 0) {
                ++nonEmpty;
            }
        }
        // The result is ignored: after the hang-up this write only has to return within the time
        // limit.
        dashkin_write(handle, "x", 1);
    }));
    EXPECT_EQ(nonEmpty, 0);
    dashkin_close(handle);
}

// A forked child inherits the open port and closes it as it exits; the
// parent's port goes on as it was: its settings, its locks, its transfers.
TEST_F(NativePtyTest, AForkedChildLeavesTheParentsPortAlone)
{
    const termios before = lineSettings(pty);
    Dashkin port(1);
    ASSERT_TRUE(port.isValid());
    const termios opened = lineSettings(pty);
    // If the open changed no settings, the later comparisons with "opened" could not tell a
    // restored port from an untouched one, so the test stops here.
    ASSERT_FALSE(sameTermios(before, opened));
    const auto lock = lockFileOf(pty.slavePath());
    EXPECT_EQ(lock, lockFileContent(getpid()));

    // std::exit does not unwind the stack, so the child never runs the destructor of port.
    // Whatever closing it does comes from exit handlers.
    ForkedChild child([](int) -> int {
        // Exit handlers close every port object still alive.
        std::exit(0);
    });
    // The child must be gone before the checks below, or they could pass before it had closed
    // anything.
    ASSERT_TRUE(child.waitExit().has_value());

    EXPECT_TRUE(sameTermios(lineSettings(pty), opened)) << "the child restored the parent's port";
    EXPECT_EQ(lockFileOf(pty.slavePath()), lock);
    // The flock belongs to the open file that parent and child share. The child closing its
    // descriptor leaves it in force, but an explicit unlock in the child would release it for the
    // parent as well.
    EXPECT_FALSE(flockIsFree(pty.slavePath()));
    EXPECT_TRUE(port.writeByte('p'));
    EXPECT_EQ(pty.receive(1), "p");

    port.close();
    EXPECT_TRUE(sameTermios(lineSettings(pty), before));
    EXPECT_EQ(lockFileOf(pty.slavePath()), std::nullopt);
    EXPECT_TRUE(flockIsFree(pty.slavePath()));
}

// After a hang-up the device refuses every write (EIO), and the port class
// reports it instead of claiming success.
TEST_F(NativePtyTest, WritesAfterAHangUpReportFailure)
{
    Dashkin port(1);
    ASSERT_TRUE(port.isValid());
    // One byte goes through first, so the failures below can be put down to the hang-up and not to
    // a port that never worked.
    ASSERT_TRUE(port.writeByte('a'));
    ASSERT_EQ(pty.receive(1), "a");
    pty.closeMaster();
    EXPECT_FALSE(port.writeByte('b'));
    EXPECT_FALSE(port.writeString("cd"));
    port.close();
    // A write on a closed port must report failure as well.
    EXPECT_FALSE(port.writeByte('e'));
}

TEST_F(NativePtyTest, ReaderAndWriterRunAtOnceOnOneHandle)
{
    const std::int32_t handle = openCom1();
    ASSERT_NE(handle, 0);
    const std::string outbound = pattern(64 * 1024, 1);
    const std::string inbound = pattern(64 * 1024, 2);
    std::atomic<bool> writerDone{false};
    std::string readBack;
    std::atomic<bool> readerDone{false};
    // The reader and the far end's loop share this deadline, so a stall in either ends in a failed
    // comparison rather than an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;

    std::thread writer([&] {
        for (std::size_t at = 0; at < outbound.size(); at += 1024) {
            // The return value is not checked here; bytes that were not written show up when the
            // far end compares what it received.
            dashkin_write(handle, outbound.data() + at, 1024);
        }
        writerDone = true;
    });
    std::thread reader([&] {
        char buffer[4096];
        while (readBack.size() < inbound.size() && std::chrono::steady_clock::now() < deadline) {
            const std::int32_t got = dashkin_read(handle, buffer, sizeof buffer);
            readBack.append(buffer, static_cast<std::size_t>(std::max(got, 0)));
            // The short sleep keeps an empty port from turning this loop into a busy wait.
            if (got == 0) {
                std::this_thread::sleep_for(1ms);
            }
        }
        readerDone = true;
    });

    // The far end: drain what the writer sends while feeding the reader.
    fcntl(pty.master(), F_SETFL, fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
    std::string received;
    std::size_t fed = 0;
    while ((received.size() < outbound.size() || fed < inbound.size())
           && std::chrono::steady_clock::now() < deadline) {
        // POLLOUT is asked for only while there is data left to feed. Otherwise a writable master
        // would wake poll at once each time, and the loop would spin.
        pollfd request{pty.master(), static_cast<short>(POLLIN | (fed < inbound.size() ? POLLOUT : 0)), 0};
        // The timeout of 100 ms brings the loop back to its deadline check even when nothing
        // moves.
        poll(&request, 1, 100);
        char buffer[4096];
        // The read is tried whatever poll reported. The master is non-blocking, so with nothing
        // there it returns -1 and the step is skipped.
        if (const ssize_t n = ::read(pty.master(), buffer, sizeof buffer); n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
        if (fed < inbound.size()) {
            // The master may take fewer bytes than offered, or none, so fed advances by the count
            // it accepted and the rest is offered again next time round.
            const ssize_t n = ::write(pty.master(), inbound.data() + fed, std::min<std::size_t>(1024, inbound.size() - fed));
            if (n > 0) {
                fed += static_cast<std::size_t>(n);
            }
        }
    }
    writer.join();
    reader.join();
    EXPECT_TRUE(writerDone && readerDone);
    // The strings are compared inside EXPECT_TRUE so that a mismatch prints the two sizes instead
    // of 64 KiB of binary data.
    EXPECT_TRUE(received == outbound) << "far end got " << received.size() << " of " << outbound.size();
    EXPECT_TRUE(readBack == inbound) << "reader got " << readBack.size() << " of " << inbound.size();
    dashkin_close(handle);
}

TEST_F(NativePtyTest, WriteToAFarEndThatNeverReadsGivesUp)
{
    const std::int32_t handle = openCom1();
    ASSERT_NE(handle, 0);
    // One MiB is far more than a pty buffers, so the write cannot complete while nobody reads the
    // master.
    const std::string lots = pattern(1 << 20, 3);
    // If the call never stored a result, -2 would fail the check for >= 0 below.
    std::int32_t written = -2;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(finishesWithin([&] { written = dashkin_write(handle, lots.data(), static_cast<std::int32_t>(lots.size())); }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(written, 0);
    // A partial count is the expected outcome: the call reports what was accepted before it gave
    // up, not an error.
    EXPECT_LT(written, static_cast<std::int32_t>(lots.size()));
    // It waited for room before giving up, rather than at the first full buffer.
    EXPECT_GE(took, 1s);
    dashkin_close(handle);
}

TEST_F(NativePtyTest, WriteWaitsForRoomAndFinishesWhenTheFarEndReads)
{
    const std::int32_t handle = openCom1();
    ASSERT_NE(handle, 0);
    const std::string data = pattern(128 * 1024, 4);
    std::atomic<std::int32_t> written{-2};
    // The write needs its own thread because 128 KiB does not fit in the pty's buffers. On the
    // test's thread it would wait for room that only the receive below can make.
    std::thread writer([&] { written = dashkin_write(handle, data.data(), static_cast<std::int32_t>(data.size())); });
    const std::string received = pty.receive(data.size());
    writer.join();
    EXPECT_EQ(written, static_cast<std::int32_t>(data.size()));
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size();
    dashkin_close(handle);
}

TEST_F(NativePtyTest, UnknownHandlesReadNothingSendNothingAndCloseNothing)
{
    const std::int32_t handle = openCom1();
    ASSERT_NE(handle, 0);
    pty.send("in");
    // With two bytes known to be waiting, a bogus read that reached the real port would return 2
    // instead of 0.
    ASSERT_TRUE(waitUntil([&] { return slaveQueued() == 2; }));
    for (const std::int32_t bogus : {0, -1, handle + 1000}) {
        char buffer[16];
        EXPECT_EQ(dashkin_read(bogus, buffer, sizeof buffer), 0) << bogus;
        // Both 0 and a negative result are accepted, as long as no bytes are claimed to be sent.
        EXPECT_LE(dashkin_write(bogus, "bogus", 5), 0) << bogus;
        dashkin_close(bogus);
    }
    // The real handle is untouched, and the bogus writes sent nothing.
    EXPECT_EQ(dashkin_write(handle, "Z", 1), 1);
    // Had a bogus write gone out, its "b" would arrive ahead of the "Z".
    EXPECT_EQ(pty.receive(1), "Z");
    char buffer[16];
    // Both bytes are still queued, so the bogus reads took nothing and the bogus closes left this
    // handle working.
    EXPECT_EQ(dashkin_read(handle, buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(buffer, 2), "in");
    dashkin_close(handle);
    // Once closed, the handle is treated like an unknown one and reads as empty.
    EXPECT_EQ(dashkin_read(handle, buffer, sizeof buffer), 0);
}

} // namespace
