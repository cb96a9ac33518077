// SPDX-License-Identifier: MIT
// The settings variable read, parsed and named in lines: device names are
// only strings here, and nothing is opened.
#include "PortSettings.h"

#include "dashkin.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using dashkin::native::LineSettings;
using dashkin::native::parseLineSettings;
using dashkin::native::SettingsVariable;

// What the caller asked for, kept where the text says nothing.
constexpr LineSettings kCallers{9600, 6, DASHKIN_STOPBITS_TWO, DASHKIN_PARITY_ODD};

// Compares all four fields. It lives in this unnamed namespace and not beside LineSettings, so
// argument-dependent lookup from inside the gtest macros or std::optional would not find it; the
// test therefore unwraps both optionals and applies == itself, within EXPECT_TRUE.
bool operator==(const LineSettings& a, const LineSettings& b)
{
    return a.baud == b.baud && a.dataBits == b.dataBits && a.stopBits == b.stopBits && a.parity == b.parity;
}

// One text and what parsing it over kCallers must give. An empty settings means the whole text is
// refused, with no partial result. The name becomes part of the generated test's name, so it must
// be unique within its list and hold only characters gtest accepts there.
struct ParseCase {
    const char* name;
    const char* text;
    std::optional<LineSettings> settings;
};

// gtest finds this through the namespace of ParseCase and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class SettingsText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsText, GivesTheSettingsOrNothing)
{
    const ParseCase& c = GetParam();
    const auto settings = parseLineSettings(c.text, kCallers);
    // Stops the test when only one side has a value, so the branch below can dereference
    // c.settings after testing settings alone.
    ASSERT_EQ(settings.has_value(), c.settings.has_value()) << '"' << c.text << '"';
    if (settings) {
        // With EXPECT_TRUE gtest cannot show the two operands, so the parsed fields are streamed
        // by hand; stop bits and parity appear as library codes, not as the characters of the
        // text.
        EXPECT_TRUE(*settings == *c.settings) << settings->baud << " " << settings->dataBits << " stop code "
                                              << settings->stopBits << " parity code " << settings->parity;
    }
}

constexpr std::int32_t kOne = DASHKIN_STOPBITS_ONE;
constexpr std::int32_t kOne5 = DASHKIN_STOPBITS_ONE5;
constexpr std::int32_t kTwo = DASHKIN_STOPBITS_TWO;

// The caller's framing here is 6 data bits, two stop bits and odd parity, so a parser that filled
// in 8N1 for a bare speed would fail: "115200" must give 115200 with 6, two and odd. Once a
// framing is present it replaces all three values, as "115200,8N1" does. Speeds run from 1 to
// 2147483647, the largest 32-bit signed value, and parity letters count in either case.
INSTANTIATE_TEST_SUITE_P(
    Valid, SettingsText,
    ::testing::Values(
        ParseCase{"SpeedAloneKeepsTheCallersFraming", "115200", LineSettings{115200, 6, kTwo, DASHKIN_PARITY_ODD}},
        ParseCase{"RateWithoutSymbolicSpeed", "74880", LineSettings{74880, 6, kTwo, DASHKIN_PARITY_ODD}},
        ParseCase{"LowestSpeed", "1", LineSettings{1, 6, kTwo, DASHKIN_PARITY_ODD}},
        ParseCase{"HighestSpeed", "2147483647", LineSettings{2147483647, 6, kTwo, DASHKIN_PARITY_ODD}},
        ParseCase{"EightNoneOne", "115200,8N1", LineSettings{115200, 8, kOne, DASHKIN_PARITY_NONE}},
        ParseCase{"SevenEvenOneLowerCase", "57600,7e1", LineSettings{57600, 7, kOne, DASHKIN_PARITY_EVEN}},
        ParseCase{"EightOddTwo", "9600,8O2", LineSettings{9600, 8, kTwo, DASHKIN_PARITY_ODD}},
        ParseCase{"FiveNoneOneAndAHalf", "300,5N1.5", LineSettings{300, 5, kOne5, DASHKIN_PARITY_NONE}},
        ParseCase{"Mark", "19200,8M1", LineSettings{19200, 8, kOne, DASHKIN_PARITY_MARK}},
        ParseCase{"SpaceLowerCase", "19200,6s2", LineSettings{19200, 6, kTwo, DASHKIN_PARITY_SPACE}},
        ParseCase{"OddLowerCase", "4800,8o1", LineSettings{4800, 8, kOne, DASHKIN_PARITY_ODD}},
        ParseCase{"NoneLowerCase", "4800,8n1", LineSettings{4800, 8, kOne, DASHKIN_PARITY_NONE}},
        ParseCase{"MarkLowerCase", "4800,8m1", LineSettings{4800, 8, kOne, DASHKIN_PARITY_MARK}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each text must be refused as a whole, even where a valid speed comes first: "115200,8X1" does
// not fall back to 115200 with the caller's framing. Several rows sit just past a limit:
// 2147483648 is one more than the highest speed, and 4 and 9 data bits lie on either side of the
// accepted 5 to 8. Blanks are not trimmed, and 1.5 is the only stop bit count with a point, so
// "1.0" and "1." fail.
INSTANTIATE_TEST_SUITE_P(
    Invalid, SettingsText,
    ::testing::Values(ParseCase{"Word", "fast", std::nullopt}, ParseCase{"Zero", "0", std::nullopt},
                      ParseCase{"Negative", "-9600", std::nullopt}, ParseCase{"PlusSign", "+9600", std::nullopt},
                      ParseCase{"LeadingZero", "09600", std::nullopt},
                      ParseCase{"Overflow", "2147483648", std::nullopt},
                      ParseCase{"FarOverflow", "99999999999999999999", std::nullopt},
                      ParseCase{"LeadingBlank", " 115200", std::nullopt},
                      ParseCase{"TrailingBlank", "115200 ", std::nullopt},
                      ParseCase{"BlankAfterComma", "115200, 8N1", std::nullopt},
                      ParseCase{"BlankAtEnd", "115200,8N1 ", std::nullopt},
                      ParseCase{"Fraction", "9600.5", std::nullopt}, ParseCase{"Hex", "0x2580", std::nullopt},
                      ParseCase{"NoSpeed", ",8N1", std::nullopt},
                      ParseCase{"NineDataBits", "115200,9N1", std::nullopt},
                      ParseCase{"FourDataBits", "115200,4N1", std::nullopt},
                      ParseCase{"UnknownParity", "115200,8X1", std::nullopt},
                      ParseCase{"ThreeStopBits", "115200,8N3", std::nullopt},
                      ParseCase{"ZeroStopBits", "115200,8N0", std::nullopt},
                      ParseCase{"StopBitsOnePointZero", "115200,8N1.0", std::nullopt},
                      ParseCase{"StopBitsOnePoint", "115200,8N1.", std::nullopt},
                      ParseCase{"NoStopBits", "115200,8N", std::nullopt},
                      ParseCase{"ParityWord", "115200,8None1", std::nullopt},
                      ParseCase{"ExtraPart", "115200,8N1,x", std::nullopt},
                      ParseCase{"EmptyFraming", "115200,", std::nullopt},
                      ParseCase{"TwoCommas", "115200,,8N1", std::nullopt},
                      ParseCase{"Semicolon", "115200;8N1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the lookup against a map, so the result does not depend on the environment of the machine
// that runs the test.
TEST(SettingsVariableOfAPort, IsReadForPortNamesOnly)
{
    const std::map<std::string, std::string> environment = {
        {"DASHKIN_COM1_SETTINGS", "115200"}, {"DASHKIN_COM12_SETTINGS", "57600,7E1"},
        {"DASHKIN_COM3_SETTINGS", ""},       {"DASHKIN_COM1", "/dev/ttyUSB0"}};
    // Answers in the manner of getenv: null for an unset name, otherwise a pointer to the text.
    // The pointer refers to a string held in the map, which is const and outlives every call made
    // here.
    const auto lookUp = [&](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
    const auto com1 = dashkin::native::settingsVariable("\\\\.\\com1", lookUp);
    ASSERT_TRUE(com1.has_value());
    EXPECT_EQ(com1->name, "DASHKIN_COM1_SETTINGS");
    EXPECT_EQ(com1->value, "115200");
    // The number is carried over whole: com12 must lead to DASHKIN_COM12_SETTINGS and not stop at
    // the set variable of com1.
    const auto com12 = dashkin::native::settingsVariable("\\\\.\\com12", lookUp);
    ASSERT_TRUE(com12.has_value());
    EXPECT_EQ(com12->name, "DASHKIN_COM12_SETTINGS");
    EXPECT_EQ(com12->value, "57600,7E1");
    // Unset and empty alike leave the caller's settings, as an unset or
    // empty DASHKIN_COM<N> leaves the default device.
    EXPECT_FALSE(dashkin::native::settingsVariable("\\\\.\\com2", lookUp).has_value());
    // Unlike com2, this name is found, so lookUp returns a pointer to an empty string and not
    // null; both cases have to end in no value.
    EXPECT_FALSE(dashkin::native::settingsVariable("\\\\.\\com3", lookUp).has_value());
    // Not port names: no variable is made up for them.
    for (const char* device : {"\\\\.\\com01", "\\\\.\\com0", "COM1", "/dev/ttyS0", ""}) {
        // DASHKIN_COM1_SETTINGS is set above, so reading "com01" as the number 1, or accepting
        // "COM1" without its prefix, would yield a value and fail here.
        EXPECT_FALSE(dashkin::native::settingsVariable(device, lookUp).has_value()) << device;
    }
}

TEST(SettingsLines, NameTheVariableAndTheValueAndShowTheForm)
{
    // The expected text is compared in full, so a change of wording, spacing or quoting in either
    // line has to be made here as well.
    EXPECT_EQ(dashkin::native::malformedSettingsLine({"DASHKIN_COM1_SETTINGS", "115200,8X1"}),
              "###ERROR:  DASHKIN_COM1_SETTINGS=\"115200,8X1\" is not a speed and framing such as 115200,8N1");
    EXPECT_EQ(dashkin::native::rawBridgeSettingsLine({"DASHKIN_COM3_SETTINGS", "115200"}),
              "###ERROR:  DASHKIN_COM3_SETTINGS=\"115200\" is not for a tcp:// port: a raw TCP bridge keeps its "
              "own settings");
}

// A value from the environment can hold anything; on the console it stays
// one line of plain text, whatever it held.
TEST(SettingsLines, ShowEveryByteThatCouldDriveTheConsoleAsAnEscape)
{
    // Control bytes, 0x7F and the bytes from 0x80 up become \x and two lower-case hex digits, so a
    // line feed shows as \x0a and cannot start a second, forged error line. Escaping goes byte by
    // byte: the pair C2 9B, which is the UTF-8 form of a control character, shows as \xc2\x9b.
    // Quotes and backslashes inside the value get a backslash, which keeps them apart from the
    // quotes around it.
    const struct {
        std::string value;
        std::string shown;
    } rows[] = {
        {"9600\n###ERROR:  forged", "\"9600\\x0a###ERROR:  forged\""},
        {"9600\r\x1b[2J\x07", "\"9600\\x0d\\x1b[2J\\x07\""},
        {"\x7f\x9b\xc2\x9b\xff", "\"\\x7f\\x9b\\xc2\\x9b\\xff\""},
        {"say \"fast\" \\", "\"say \\\"fast\\\" \\\\\""},
    };
    for (const auto& [value, shown] : rows) {
        const std::string line = dashkin::native::malformedSettingsLine({"DASHKIN_COM2_SETTINGS", value});
        EXPECT_EQ(line, "###ERROR:  DASHKIN_COM2_SETTINGS=" + shown + " is not a speed and framing such as 115200,8N1");
        for (const char c : line) {
            // Checks the whole line, not only the value. A byte from 0x80 up fails whether char is
            // signed or not: as a negative number it is below 0x20, as a positive one it is not
            // below 0x7F. The cast through unsigned char makes the message report it as 128 to
            // 255.
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(static_cast<unsigned char>(c));
        }
    }
}

} // namespace
