// SPDX-License-Identifier: MIT
#include "win32/Settings.h"

#include "dashkin.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using dashkin::native::Dcb;
using dashkin::native::LineSettings;
using dashkin::native::makeDcb;

using namespace std::chrono_literals;

// What a driver may hand over: every handshake on, errors replaced, and a
// rate and format other than any a case asks for.
Dcb cookedBlock()
{
    // Fields not set below start at zero, among them the length, binary and parityCheck. The test
    // expects other values there, so the builder has to fill them in and cannot just copy the
    // block.
    Dcb cooked{};
    cooked.baudRate = 300;
    cooked.byteSize = 7;
    cooked.parity = DASHKIN_PARITY_EVEN;
    cooked.stopBits = DASHKIN_STOPBITS_ONE5;
    cooked.ctsFlow = 1;
    cooked.dsrFlow = 1;
    cooked.dtrControl = 2;
    cooked.dsrSensitivity = 1;
    cooked.xonXoffOut = 1;
    cooked.xonXoffIn = 1;
    cooked.replaceErrors = 1;
    cooked.discardNulls = 1;
    cooked.rtsControl = 2;
    cooked.abortOnError = 1;
    // A value other than zero, so that a block built from scratch can be told from one that
    // started as the driver's.
    cooked.specialChars[0] = 0x11;
    return cooked;
}

// The settings are written in the order baud, data bits, stop bits, parity. Stop bits come before
// parity, unlike in the usual 8N1 notation.
struct LineCase {
    const char* name;
    LineSettings settings;
};

// Found by GoogleTest through the argument's type, so that a failing case shows its name and not
// the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class DcbBuilder : public ::testing::TestWithParam<LineCase> {};

TEST_P(DcbBuilder, GivesRawModeWithTheLineSettings)
{
    const LineSettings& s = GetParam().settings;
    // Kept in a variable because the last check compares the result with the input.
    const Dcb cooked = cookedBlock();
    const auto dcb = makeDcb(cooked, s);
    // Has to be an ASSERT: the lines below dereference the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(dcb.has_value());
    EXPECT_EQ(dcb->length, sizeof(Dcb));
    // The rate is signed in the settings and unsigned in the block. The highest case, 2147483647,
    // is the largest 32-bit signed value and survives the cast unchanged.
    EXPECT_EQ(dcb->baudRate, static_cast<std::uint32_t>(s.baud));
    EXPECT_EQ(dcb->byteSize, s.dataBits);
    EXPECT_EQ(dcb->stopBits, s.stopBits);
    EXPECT_EQ(dcb->parity, s.parity);
    // The parity kind and the flag that turns checking on are separate fields and must agree: 7E1
    // needs 1 here, 8N1 needs 0.
    EXPECT_EQ(dcb->parityCheck, s.parity != DASHKIN_PARITY_NONE ? 1u : 0u);
    // Win32 supports binary mode only, so this bit must be set whatever the block held before.
    EXPECT_EQ(dcb->binary, 1u);
    EXPECT_EQ(dcb->ctsFlow, 0u);
    EXPECT_EQ(dcb->dsrFlow, 0u);
    EXPECT_EQ(dcb->dsrSensitivity, 0u);
    EXPECT_EQ(dcb->xonXoffOut, 0u);
    EXPECT_EQ(dcb->xonXoffIn, 0u);
    EXPECT_EQ(dcb->txContinueOnXoff, 1u);
    EXPECT_EQ(dcb->replaceErrors, 0u);
    EXPECT_EQ(dcb->discardNulls, 0u);
    EXPECT_EQ(dcb->abortOnError, 0u);
    // The input has 2 in this field and the next, so both have to be overwritten.
    EXPECT_EQ(dcb->dtrControl, dashkin::native::kDtrControlEnable);
    EXPECT_EQ(dcb->rtsControl, dashkin::native::kRtsControlEnable);
    // What the builder has no say in stays as the driver had it.
    EXPECT_EQ(dcb->specialChars[0], cooked.specialChars[0]);
}

// The rate is the driver's to refuse: any positive one is passed on.
INSTANTIATE_TEST_SUITE_P(
    Settings, DcbBuilder,
    ::testing::Values(LineCase{"Baud9600_8N1", {9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE}},
                      LineCase{"Baud115200_7E1", {115200, 7, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_EVEN}},
                      LineCase{"Baud19200_8O2", {19200, 8, DASHKIN_STOPBITS_TWO, DASHKIN_PARITY_ODD}},
                      LineCase{"MarkParity", {9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_MARK}},
                      LineCase{"SpaceParity", {9600, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_SPACE}},
                      LineCase{"FiveBitsOneAndAHalfStop", {300, 5, DASHKIN_STOPBITS_ONE5, DASHKIN_PARITY_NONE}},
                      LineCase{"SixBits", {2400, 6, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE}},
                      LineCase{"Baud12345", {12345, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE}},
                      LineCase{"Baud74880", {74880, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE}},
                      LineCase{"Baud250000_8N2", {250000, 8, DASHKIN_STOPBITS_TWO, DASHKIN_PARITY_NONE}},
                      LineCase{"Baud921600_7O1", {921600, 7, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_ODD}},
                      LineCase{"HighestBaud", {2147483647, 8, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_NONE}}),
    [](const auto& info) { return std::string(info.param.name); });

// A type of its own lets these rows run against a different test body while sharing the row
// struct.
class RefusedBlock : public ::testing::TestWithParam<LineCase> {};

TEST_P(RefusedBlock, GivesNoBlock)
{
    // The block handed in is all zeros, as only the settings are under test here.
    EXPECT_FALSE(makeDcb(Dcb{}, GetParam().settings).has_value());
}

// Each row spoils one field and leaves the others at values that are accepted elsewhere. Four and
// nine data bits lie just outside the five to eight that the table above covers. The names may
// hold letters, digits and underscores only, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(Settings, RefusedBlock,
                         ::testing::Values(LineCase{"Baud0", {0, 8, 0, 0}},
                                           LineCase{"NegativeBaud", {-9600, 8, 0, 0}},
                                           LineCase{"NineDataBits", {9600, 9, 0, 0}},
                                           LineCase{"FourDataBits", {9600, 4, 0, 0}},
                                           LineCase{"Parity5", {9600, 8, 0, 5}},
                                           LineCase{"ParityMinus1", {9600, 8, 0, -1}},
                                           LineCase{"StopCode3", {9600, 8, 3, 0}},
                                           LineCase{"StopCodeMinus1", {9600, 8, -1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SameBlockSettings, NoticesADroppedSettingOrAHandshakeLeftOn)
{
    // Every change below must differ from this 9600 7E1 block. A row that set seven data bits, for
    // example, would change nothing and fail.
    const auto wanted = makeDcb(cookedBlock(), {9600, 7, DASHKIN_STOPBITS_ONE, DASHKIN_PARITY_EVEN});
    ASSERT_TRUE(wanted.has_value());
    // The baseline: without it, a comparison that always said no would pass all the rows below.
    EXPECT_TRUE(dashkin::native::sameLineSettings(*wanted, *wanted));
    const struct {
        const char* what;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*change)(Dcb&);
    } changes[] = {
        {"rate", [](Dcb& d) { d.baudRate = 4800; }},
        {"data bits", [](Dcb& d) { d.byteSize = 8; }},
        {"parity", [](Dcb& d) { d.parity = DASHKIN_PARITY_NONE; }},
        {"stop bits", [](Dcb& d) { d.stopBits = DASHKIN_STOPBITS_TWO; }},
        {"XON/XOFF out", [](Dcb& d) { d.xonXoffOut = 1; }},
        {"XON/XOFF in", [](Dcb& d) { d.xonXoffIn = 1; }},
        {"CTS flow", [](Dcb& d) { d.ctsFlow = 1; }},
        {"DSR flow", [](Dcb& d) { d.dsrFlow = 1; }},
    };
    for (const auto& [what, change] : changes) {
        // A fresh copy for each row keeps the changes from adding up, so a failure points at the
        // one field named.
        Dcb actual = *wanted;
        change(actual);
        EXPECT_FALSE(dashkin::native::sameLineSettings(*wanted, actual)) << what;
    }
}

TEST(Timeouts, ReadsReturnAtOnceAndWritesGiveUpAfterTheBound)
{
    const auto t = dashkin::native::makeTimeouts(2000ms);
    // In Win32, the largest interval together with two zero totals makes a read return at once
    // with whatever has already arrived, even if that is nothing.
    EXPECT_EQ(t.readInterval, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(t.readTotalMultiplier, 0u);
    EXPECT_EQ(t.readTotalConstant, 0u);
    // A write's limit is the multiplier times its byte count plus the constant. With a multiplier
    // of zero it is 2000 ms for one byte or for a thousand.
    EXPECT_EQ(t.writeTotalMultiplier, 0u);
    EXPECT_EQ(t.writeTotalConstant, 2000u);
}

} // namespace
