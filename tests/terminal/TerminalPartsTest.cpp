// SPDX-License-Identifier: MIT
// The terminal's pure parts: display rules and layout arithmetic.
#include "ReceiveDisplay.h"
#include "WindowLayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Checks display rules and window arithmetic with tables of cases, without opening any window.
// Each table row carries its input and the exact result, and one parameterised test body per table
// runs the function under test on it. The row's name becomes part of the test's name, so it must
// be unique within its table and made of letters and digits. Display rows list the reads in the
// order they arrive, because a line break may be split between two of them.
struct DisplayCase {
    const char* name;
    std::vector<std::string> reads;
    std::u16string shown;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const DisplayCase& row, std::ostream* out) { *out << row.name; }

class DisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, ShowsBytesAsTheUserExpects)
{
    // One display takes all the reads of a row, since it has to remember a break character that
    // ended the read before. A new one per read would show "a\r" and "\nb" with two breaks.
    vellmar::ReceiveDisplay display;
    QString shown;
    for (const std::string& read : GetParam().reads) {
        // Each call adds to the text already shown, so the comparison below covers all reads
        // together.
        display.translate(read, shown);
    }
    EXPECT_EQ(shown, QString::fromStdU16String(GetParam().shown)) << shown.toStdString();
}

// A break character joins the other kind directly before it, and the pair is then complete: in
// "\r\n\r" the last one starts a second break. Control bytes become the picture at U+2400 plus
// their value, so 0x07 gives U+2407, while 0x7f has its own, U+2421. The row with a zero byte
// gives its length, as the string would otherwise end there. An empty read must not make the
// display forget a pending "\r".
INSTANTIATE_TEST_SUITE_P(
    Terminal, DisplayTest,
    ::testing::Values(
        DisplayCase{"PlainText", {"hello"}, u"hello"},
        DisplayCase{"CrLfIsOneBreak", {"a\r\nb"}, u"a\nb"},
        DisplayCase{"LfCrIsOneBreak", {"a\n\rb"}, u"a\nb"},
        DisplayCase{"LoneLfIsOneBreak", {"a\nb"}, u"a\nb"},
        DisplayCase{"LoneCrIsOneBreak", {"a\rb"}, u"a\nb"},
        DisplayCase{"CrLfSplitAcrossReads", {"a\r", "\nb"}, u"a\nb"},
        DisplayCase{"LfCrSplitAcrossReads", {"a\n", "\rb"}, u"a\nb"},
        DisplayCase{"CrAtEndOfReadThenText", {"a\r", "b"}, u"a\nb"},
        DisplayCase{"TwoCrLfAreTwoBreaks", {"a\r\n\r\nb"}, u"a\n\nb"},
        DisplayCase{"CrCrIsTwoBreaks", {"a\r\rb"}, u"a\n\nb"},
        DisplayCase{"LfLfIsTwoBreaks", {"a\n\nb"}, u"a\n\nb"},
        DisplayCase{"CrLfLfIsTwoBreaks", {"a\r\n\nb"}, u"a\n\nb"},
        DisplayCase{"CrLfCrIsTwoBreaks", {"a\r\n\rb"}, u"a\n\nb"},
        DisplayCase{"TabStaysATab", {"a\tb"}, u"a\tb"},
        DisplayCase{"NulBellEscapeAsPictures", {std::string("\0\a\x1b", 3)}, u"\u2400\u2407\u241B"},
        DisplayCase{"UnitSeparatorAsPicture", {"\x1f"}, u"\u241F"},
        DisplayCase{"BackspaceAsPicture", {"ab\b"}, u"ab\u2408"},
        DisplayCase{"DeleteAsPicture", {"\x7f"}, u"\u2421"},
        DisplayCase{"HighBytesAsLatin1", {"caf\xe9 \x80\xff"}, u"caf\u00e9 \u0080\u00ff"},
        DisplayCase{"EmptyReadChangesNothing", {"a\r", "", "\n"}, u"a\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line is as long as what came without a line end, however many reads
// bring it.
TEST(TerminalDisplay, NeverBreaksALongLine)
{
    vellmar::ReceiveDisplay display;
    QString shown;
    for (int read = 0; read < 100; ++read) {
        // No read holds a break, so the 100 pieces of 1000 must join into 100000 characters with
        // nothing between them.
        display.translate(std::string(1000, 'x'), shown);
    }
    EXPECT_EQ(shown, QString(100000, u'x'));
}

struct LayoutCase {
    const char* name;
    std::int32_t width, height;
    vellmar::Insets insets;
    // Both are given as left, top, width and height within the frame, insets included.
    vellmar::Bounds typing, receive;
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const LayoutCase& row, std::ostream* out) { *out << row.name; }

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, SplitsTheInsideInHalves)
{
    const LayoutCase& row = GetParam();
    const vellmar::AreaBounds areas = vellmar::splitInHalves(row.width, row.height, row.insets);
    EXPECT_EQ(areas.typing, row.typing);
    EXPECT_EQ(areas.receive, row.receive);
}

// The first inset is the top one. For 400 x 600 the inside is 400 - 8 = 392 wide and 600 - 34 =
// 566 high, so each half is 283 high and the second starts at 30 + 283 = 313. An odd height is
// rounded down and its last row stays unused. A frame smaller than its insets gives negative
// sizes, not zero: (20 - 34) / 2 = -7.
INSTANTIATE_TEST_SUITE_P(
    Terminal, LayoutTest,
    ::testing::Values(
        LayoutCase{"DecoratedFrame", 400, 600, {30, 4, 4, 4}, {4, 30, 392, 283}, {4, 313, 392, 283}},
        LayoutCase{"OddInnerHeightLeavesLastRow", 400, 601, {30, 4, 4, 4}, {4, 30, 392, 283}, {4, 313, 392, 283}},
        LayoutCase{"NoDecorations", 400, 600, {22, 0, 0, 0}, {0, 22, 400, 289}, {0, 311, 400, 289}},
        LayoutCase{"SmallerThanInsets", 6, 20, {30, 4, 4, 4}, {4, 30, -2, -7}, {4, 23, -2, -7}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
    const char* name;
    // The screen is the usable area, whose origin need not be (0, 0) and may be negative.
    vellmar::Bounds screen, fitted;
};

// Rows are named after their case, not dumped as numbers.
void PrintTo(const FitCase& row, std::ostream* out) { *out << row.name; }

class FitTest : public ::testing::TestWithParam<FitCase> {};

// The frame meant for 400 x 600 at (100, 100) on screens of all kinds.
TEST_P(FitTest, KeepsThePlaceWhereItFitsElseMovesThenShrinks)
{
    const FitCase& row = GetParam();
    EXPECT_EQ(vellmar::fitOnScreen({100, 100, 400, 600}, row.screen), row.fitted);
}

// Each direction is settled by itself: the size is cut to the screen's, then the place is moved
// just enough to keep both edges inside. On a height of 650 the top moves to 650 - 600 = 50. On a
// height of 570 starting at 30, the frame shrinks to 570 and starts at 30. At (1920, -200) the
// screen ends at 824, so a top of 100 can stay.
INSTANTIATE_TEST_SUITE_P(
    Terminal, FitTest,
    ::testing::Values(
        FitCase{"Fits", {0, 0, 1600, 1000}, {100, 100, 400, 600}},
        FitCase{"FitsExactly", {100, 100, 400, 600}, {100, 100, 400, 600}},
        // 1600 x 1000 device pixels at a scale of 2.
        FitCase{"ScaledTwice", {0, 0, 800, 500}, {100, 0, 400, 500}},
        FitCase{"MovedUpRatherThanShrunk", {0, 0, 1024, 650}, {100, 50, 400, 600}},
        FitCase{"NarrowScreen", {0, 0, 300, 1000}, {0, 100, 300, 600}},
        FitCase{"BelowATopPanel", {0, 150, 1600, 850}, {100, 150, 400, 600}},
        FitCase{"BesideALeftPanelAndShortened", {120, 30, 1480, 570}, {120, 30, 400, 570}},
        FitCase{"ScreenElsewhereInTheDesktop", {1920, -200, 1280, 1024}, {1920, 100, 400, 600}},
        FitCase{"NoRoomAtAll", {0, 0, 0, 0}, {0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
