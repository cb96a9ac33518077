// SPDX-License-Identifier: MIT
#include "posix/Settings.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace {

using dashkin::native::devicePath;
using dashkin::native::LineSettings;
using dashkin::native::makeLine;
using dashkin::native::Termios2;

// One row for devicePath: the port name handed in, whether the made-up environment has mappings,
// and the expected path. An empty path means the name must be refused, which is a different
// outcome from falling back to a default device.
struct NameCase {
    const char* name;
    std::string device;
    bool mapped; // environment maps Com 1 to 5 to /tmp/comN
    std::optional<std::string> path;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// NameCase; without it a failing row is printed as raw bytes instead of by its name.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class DevicePath : public ::testing::TestWithParam<NameCase> {};

TEST_P(DevicePath, SelectsTheMappedOrDefaultDevice)
{
    const NameCase& c = GetParam();
    // Stands in for getenv: it takes a variable's name and gives its value, or null when the
    // variable is not set. Capturing the row by reference is fine because the lambda is used only
    // inside this test body.
    const auto environment = [&](const char* variable) -> const char* {
        // Static, so the pointers from c_str() stay valid after the lambda has returned.
        // DASHKIN_COM0 is mapped on purpose: the Com0 row can then get an empty result only
        // because the number is refused, not because a mapping was lacking.
        static std::map<std::string, std::string> mapping = {
            {"DASHKIN_COM1", "/tmp/com1"}, {"DASHKIN_COM2", "/tmp/com2"}, {"DASHKIN_COM3", "/tmp/com3"},
            {"DASHKIN_COM4", "/tmp/com4"}, {"DASHKIN_COM5", "/tmp/com5"}, {"DASHKIN_COM0", "/tmp/com0"}};
        // With nothing mapped the default applies, which counts from zero: com5 gives /dev/ttyS4
        // and com256 gives /dev/ttyS255, while com257 gives nothing.
        if (!c.mapped) {
            return nullptr;
        }
        const auto found = mapping.find(variable);
        return found == mapping.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(devicePath(c.device, environment), c.path);
}

// Names only, from an environment the test makes up: nothing is opened.
INSTANTIATE_TEST_SUITE_P(
    Names, DevicePath,
    ::testing::Values(NameCase{"Com1Mapped", "\\\\.\\com1", true, "/tmp/com1"},
                      NameCase{"Com3Mapped", "\\\\.\\com3", true, "/tmp/com3"},
                      NameCase{"Com5Mapped", "\\\\.\\com5", true, "/tmp/com5"},
                      NameCase{"Com1Default", "\\\\.\\com1", false, "/dev/ttyS0"},
                      NameCase{"Com2Default", "\\\\.\\com2", false, "/dev/ttyS1"},
                      NameCase{"Com5Default", "\\\\.\\com5", false, "/dev/ttyS4"},
                      NameCase{"Com256Default", "\\\\.\\com256", false, "/dev/ttyS255"},
                      NameCase{"Com257", "\\\\.\\com257", false, std::nullopt},
                      NameCase{"Com0", "\\\\.\\com0", true, std::nullopt},
                      NameCase{"LeadingZero", "\\\\.\\com01", true, std::nullopt},
                      NameCase{"Negative", "\\\\.\\com-1", true, std::nullopt},
                      NameCase{"NoNumber", "\\\\.\\com", true, std::nullopt},
                      NameCase{"TrailingJunk", "\\\\.\\com1x", true, std::nullopt},
                      NameCase{"PlainCOM1", "COM1", true, std::nullopt},
                      NameCase{"UpperCasePrefix", "\\\\.\\COM1", true, std::nullopt},
                      NameCase{"Garbage", "garbage", true, std::nullopt},
                      NameCase{"Empty", "", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevicePathEnvironment, EmptyMappingFallsBackToTheDefault)
{
    // The variable is set but empty here, not null as in the unmapped rows. It has to count as
    // unset; taken literally it would give an empty path instead of /dev/ttyS1.
    EXPECT_EQ(devicePath("\\\\.\\com2", [](const char*) { return ""; }), "/dev/ttyS1");
}

// One row for a rate that has a Bxxx constant. The settings are in the order baud, data bits, stop
// bits code, parity code, so {19200, 8, 2, 1} is 8 data bits, two stop bits and odd parity.
struct LineCase {
    const char* name;
    LineSettings settings;
    speed_t speed;
    tcflag_t size;
    tcflag_t lineBits; // of CSTOPB | PARENB | PARODD | CMSPAR
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Comparing under the whole mask catches a stray flag as well as a missing one: an 8N1 row expects
// 0, so the PARENB that cookedTermios sets must have been cleared.
constexpr tcflag_t kLineBits = CSTOPB | PARENB | PARODD | CMSPAR;

// What a driver may hand over: cooked, with flow control, another format
// and a separate input speed.
termios cookedTermios()
{
    termios cooked{};
    cooked.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    // The shift by 16 puts B4800 in the CIBAUD field, the separate input speed. CS7 and PARENB are
    // there so that size or parity bits merely added to the old ones, not put in their place, show
    // up.
    cooked.c_cflag = CS7 | PARENB | CRTSCTS | HUPCL | (B4800 << 16);
    // VMIN and VTIME start at values other than the 1 and 0 expected later, so a builder that left
    // them alone would fail.
    cooked.c_cc[VMIN] = 0;
    cooked.c_cc[VTIME] = 5;
    // A control character that raw mode has no need to change; the termios2 test uses it to see
    // that the c_cc entries are carried over.
    cooked.c_cc[VINTR] = 3;
    return cooked;
}

class TermiosBuilder : public ::testing::TestWithParam<LineCase> {};

TEST_P(TermiosBuilder, GivesRawModeWithTheLineSettings)
{
    const LineCase& c = GetParam();
    const auto line = makeLine(cookedTermios(), c.settings);
    ASSERT_TRUE(line.has_value());
    // makeLine gives a variant inside an optional. get_if returns null when the variant holds the
    // other structure, so a wrong choice fails the next assertion instead of throwing.
    const termios* t = std::get_if<termios>(&*line);
    ASSERT_NE(t, nullptr) << "a symbolic speed goes through termios";
    EXPECT_EQ(cfgetispeed(t), c.speed);
    EXPECT_EQ(cfgetospeed(t), c.speed);
    EXPECT_EQ(t->c_cflag & CIBAUD, 0u) << "the input runs at the output's rate";
    EXPECT_EQ(t->c_cflag & CSIZE, c.size);
    EXPECT_EQ(t->c_cflag & kLineBits, c.lineBits);
    EXPECT_EQ(t->c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t->c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t->c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR), 0u);
    EXPECT_EQ(t->c_oflag & OPOST, 0u);
    EXPECT_EQ(t->c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // With VMIN 1 and VTIME 0 a blocking read waits for at least one byte and has no timer.
    EXPECT_EQ(t->c_cc[VMIN], 1);
    EXPECT_EQ(t->c_cc[VTIME], 0);
}

// 1.5 stop bits has no termios flag: two stop bits, which a UART sends as
// 1.5 at five data bits.
INSTANTIATE_TEST_SUITE_P(
    Settings, TermiosBuilder,
    ::testing::Values(LineCase{"Baud9600_8N1", {9600, 8, 0, 0}, B9600, CS8, 0},
                      LineCase{"Baud115200_7E1", {115200, 7, 0, 2}, B115200, CS7, PARENB},
                      LineCase{"Baud19200_8O2", {19200, 8, 2, 1}, B19200, CS8, CSTOPB | PARENB | PARODD},
                      LineCase{"MarkParity", {9600, 8, 0, 3}, B9600, CS8, PARENB | PARODD | CMSPAR},
                      LineCase{"SpaceParity", {9600, 8, 0, 4}, B9600, CS8, PARENB | CMSPAR},
                      LineCase{"FiveBitsOneAndAHalfStop", {300, 5, 1, 0}, B300, CS5, CSTOPB},
                      LineCase{"SixBits", {2400, 6, 0, 0}, B2400, CS6, 0},
                      LineCase{"Baud230400", {230400, 8, 0, 0}, B230400, CS8, 0},
                      LineCase{"Baud921600", {921600, 8, 0, 0}, B921600, CS8, 0},
                      LineCase{"Baud4000000", {4000000, 8, 0, 0}, B4000000, CS8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class Termios2Builder : public ::testing::TestWithParam<LineSettings> {};

// Every setting as termios would have it at a symbolic rate; only the rate
// differs, given as a number for input and output alike.
TEST_P(Termios2Builder, GivesTheRateAsANumberAndEverythingElseAsTermios)
{
    const LineSettings& s = GetParam();
    const auto line = makeLine(cookedTermios(), s);
    // The reference: the same base and framing at 9600, which has a symbolic speed. Differences
    // outside the rate fields then come from the termios2 path alone.
    const auto symbolic = makeLine(cookedTermios(), {9600, s.dataBits, s.stopBits, s.parity});
    ASSERT_TRUE(line.has_value() && symbolic.has_value());
    const Termios2* t = std::get_if<Termios2>(&*line);
    ASSERT_NE(t, nullptr) << "a rate without a symbolic speed goes through termios2";
    const termios& same = std::get<termios>(*symbolic);
    EXPECT_EQ(t->c_ospeed, static_cast<std::uint32_t>(s.baud));
    EXPECT_EQ(t->c_ispeed, static_cast<std::uint32_t>(s.baud));
    EXPECT_EQ(t->c_cflag & CBAUD, dashkin::native::kSpeedAsNumber);
    EXPECT_EQ(t->c_cflag & CIBAUD, 0u);
    // Both rate fields are masked out because they must differ: one structure holds a Bxxx code
    // there, the other the marker for a numeric rate. The remaining control flags have to match
    // exactly.
    EXPECT_EQ(t->c_cflag & ~(CBAUD | CIBAUD), same.c_cflag & ~(CBAUD | CIBAUD));
    EXPECT_EQ(t->c_iflag, same.c_iflag);
    EXPECT_EQ(t->c_oflag, same.c_oflag);
    EXPECT_EQ(t->c_lflag, same.c_lflag);
    EXPECT_EQ(t->c_line, same.c_line);
    EXPECT_EQ(t->c_cc[VMIN], 1);
    EXPECT_EQ(t->c_cc[VTIME], 0);
    EXPECT_EQ(t->c_cc[VINTR], same.c_cc[VINTR]);
}

INSTANTIATE_TEST_SUITE_P(Settings, Termios2Builder,
                         ::testing::Values(LineSettings{74880, 8, 0, 0}, LineSettings{250000, 8, 2, 0},
                                           LineSettings{12345, 7, 0, 2}, LineSettings{1, 5, 1, 4},
                                           LineSettings{2147483647, 8, 0, 1}),
                         [](const auto& info) { return "Baud" + std::to_string(info.param.baud); });

// Whether the last close drops DTR and RTS stays the port's own choice, at
// a symbolic rate and at a rate as a number alike.
TEST(HangUpOnClose, IsLeftAsFound)
{
    for (const bool hangUp : {true, false}) {
        termios base = cookedTermios();
        // HUPCL is a signed int constant, so it is cast before the complement to keep the mask in
        // the unsigned flag type.
        base.c_cflag = hangUp ? (base.c_cflag | HUPCL) : (base.c_cflag & ~static_cast<tcflag_t>(HUPCL));
        // 9600 yields a termios and 74880 a Termios2, so both ways of building the line are
        // covered for either state of the flag.
        for (const std::int32_t baud : {9600, 74880}) {
            const auto line = makeLine(base, {baud, 8, 0, 0});
            ASSERT_TRUE(line.has_value());
            // The visitor must return one type for both alternatives, hence the cast to tcflag_t.
            const auto flags = std::visit([](const auto& made) { return static_cast<tcflag_t>(made.c_cflag); }, *line);
            EXPECT_EQ((flags & HUPCL) != 0, hangUp) << baud << " baud, HUPCL " << (hangUp ? "set" : "clear");
        }
    }
}

struct RefusedCase {
    const char* name;
    LineSettings settings;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettings, GiveNothingToApply)
{
    // A row has just one value out of range and the others acceptable, so a refusal can be put
    // down to that value.
    EXPECT_FALSE(makeLine(termios{}, GetParam().settings).has_value());
}

// Rate 0 must not become B0, which would hang the line up.
INSTANTIATE_TEST_SUITE_P(Settings, RefusedSettings,
                         ::testing::Values(RefusedCase{"Baud0", {0, 8, 0, 0}},
                                           RefusedCase{"NegativeBaud", {-9600, 8, 0, 0}},
                                           RefusedCase{"NineDataBits", {9600, 9, 0, 0}},
                                           RefusedCase{"FourDataBits", {9600, 4, 0, 0}},
                                           RefusedCase{"Parity7", {9600, 8, 0, 7}},
                                           RefusedCase{"ParityMinus1", {9600, 8, 0, -1}},
                                           RefusedCase{"StopCode3", {9600, 8, 3, 0}},
                                           RefusedCase{"NineDataBitsAtARateAsANumber", {74880, 9, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SameLineSettings, NoticesADroppedSetting)
{
    const auto line = makeLine(termios{}, {9600, 7, 0, 2});
    ASSERT_TRUE(line.has_value());
    const termios& wanted = std::get<termios>(*line);
    // Equal settings must compare equal first; otherwise a function that always said no would pass
    // the checks below.
    EXPECT_TRUE(dashkin::native::sameLineSettings(wanted, wanted));
    termios dropped = wanted;
    // Turns 7E1 into 8N1. Both take ten bits a character on the wire, so the rate and timing would
    // not give the change away; only the flags do.
    dropped.c_cflag = (dropped.c_cflag & ~(CSIZE | PARENB)) | CS8;
    EXPECT_FALSE(dashkin::native::sameLineSettings(wanted, dropped));
    termios slower = wanted;
    cfsetospeed(&slower, B4800);
    EXPECT_FALSE(dashkin::native::sameLineSettings(wanted, slower));
}

// A driver that cannot make the rate reports the one it makes: as a
// number close by, or as the symbolic speed nearest to it.
TEST(SameLineSettings, NoticesARateAsANumberNotKept)
{
    const auto line = makeLine(termios{}, {74880, 7, 0, 2});
    ASSERT_TRUE(line.has_value());
    // A reference into line, which therefore has to outlive it. std::get throws if the rate was
    // given as a symbolic speed after all.
    const Termios2& wanted = std::get<Termios2>(*line);
    EXPECT_TRUE(dashkin::native::sameLineSettings(wanted, wanted));
    const struct {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        void (*change)(Termios2&);
    } changes[] = {
        {"output rate", [](Termios2& t) { t.c_ospeed = 74900; }},
        {"input rate", [](Termios2& t) { t.c_ispeed = 76800; }},
        {"symbolic speed", [](Termios2& t) { t.c_cflag = (t.c_cflag & ~CBAUD) | B57600; }},
        {"data bits and parity", [](Termios2& t) { t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8; }},
        {"raw input", [](Termios2& t) { t.c_iflag |= ICRNL; }},
        {"VMIN", [](Termios2& t) { t.c_cc[VMIN] = 0; }},
    };
    for (const auto& [what, change] : changes) {
        // A fresh copy for each row, so one change is tested at a time and cannot hide behind an
        // earlier one. Even 74900 for 74880, less than 0.03 percent off, must count as not kept.
        Termios2 actual = wanted;
        change(actual);
        EXPECT_FALSE(dashkin::native::sameLineSettings(wanted, actual)) << what;
    }
}

} // namespace
