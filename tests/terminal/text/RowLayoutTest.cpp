// SPDX-License-Identifier: MIT
// Where lines break into rows, from made-up character widths: no font, no
// window.
#include "text/RowIndex.h"
#include "text/RowLayout.h"
#include "text/TextLines.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using vellmar::RowIndex;
using vellmar::RowLayout;
using vellmar::TextLines;

// Every character 1 wide but W and the emoji (2) and the control pictures,
// drawn as boxes (3); tab stops every 4.
qreal testWidth(char32_t character)
{
    if (character == u'W' || character == U'\U0001F600') {
        return 2;
    }
    return character >= 0x2400 && character <= 0x2421 ? 3 : 1;
}

constexpr qreal kTabStop = 4;

QStringList rowsOf(const RowLayout& layout, QStringView line, qreal width)
{
    QStringList rows;
    qsizetype from = 0;
    do {
        const qsizetype to = layout.rowEnd(line, from, width);
        rows << line.sliced(from, to - from).toString();
        from = to;
    } while (from < line.size());
    return rows;
}

struct WrapCase {
    const char* name;
    std::u16string line;
    qreal width;
    std::vector<std::u16string> rows;
};

void PrintTo(const WrapCase& row, std::ostream* out) { *out << row.name; }

class Wrapping : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrapping, BreaksWhereTheNextCharacterWouldCrossTheWidth)
{
    const RowLayout layout(testWidth, kTabStop);
    QStringList expected;
    for (const std::u16string& row : GetParam().rows) {
        expected << QString::fromStdU16String(row);
    }
    EXPECT_EQ(rowsOf(layout, QString::fromStdU16String(GetParam().line), GetParam().width), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Wrapping,
    ::testing::Values(WrapCase{"EmptyLineIsOneEmptyRow", u"", 5, {u""}},
                      WrapCase{"FitsExactly", u"abcde", 5, {u"abcde"}},
                      WrapCase{"OneOver", u"abcdef", 5, {u"abcde", u"f"}},
                      WrapCase{"AWideCharacterMovesOn", u"abcdW", 5, {u"abcd", u"W"}},
                      WrapCase{"ARowHoldsOneCharacterEvenIfTooWide", u"WW", 1, {u"W", u"W"}},
                      WrapCase{"ASurrogatePairIsNeverSplit", u"abcd\U0001F600x", 5, {u"abcd", u"\U0001F600x"}},
                      WrapCase{"ALonePairOnANarrowRow", u"\U0001F600\U0001F600", 1, {u"\U0001F600", u"\U0001F600"}},
                      WrapCase{"ALoneSurrogateIsOneCharacter", u"\xD83D" u"ab", 2, {u"\xD83D" u"a", u"b"}},
                      WrapCase{"ATabReachesTheNextStop", u"ab\tcd", 5, {u"ab\tc", u"d"}},
                      WrapCase{"TabStopsCountFromTheRowStart", u"abcdef\tg", 5, {u"abcde", u"f\tg"}},
                      WrapCase{"ATabAtAStopIsAWholeStop", u"abcd\tx", 9, {u"abcd\tx"}},
                      WrapCase{"ATabThatWouldCrossTheWidthMovesOn", u"abc\td", 3, {u"abc", u"\t", u"d"}},
                      WrapCase{"ControlBoxesTakeTheirWidth", u"ab\u2407cd\u241b", 5, {u"ab\u2407", u"cd\u241b"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RowLayoutPlaces, XAndColumnAgreeWithTheWidths)
{
    const RowLayout layout(testWidth, kTabStop);
    const QString line = QString::fromUtf16(u"a\tbW\U0001F600c");
    // a 0..1, tab 1..4, b 4..5, W 5..7, emoji 7..9, c 9..10.
    const std::vector<std::pair<qsizetype, qreal>> starts{{0, 0}, {1, 1}, {2, 4}, {3, 5}, {4, 7}, {6, 9}, {7, 10}};
    for (const auto& [column, x] : starts) {
        EXPECT_EQ(layout.xOf(line, 0, column), x) << "column " << column;
    }
    // A point belongs before the character whose middle is right of it.
    const std::vector<std::pair<qreal, qsizetype>> hits{{0.4, 0}, {0.6, 1}, {2.4, 1}, {2.6, 2}, {7.9, 4}, {8.1, 6}, {99, 7}};
    for (const auto& [x, column] : hits) {
        EXPECT_EQ(layout.columnAt(line, 0, line.size(), x), column) << "x " << x;
    }
    // Within a row that starts later, the tab counts from there.
    EXPECT_EQ(layout.xOf(line, 1, 3), 5);
}

TEST(RowLayoutPlaces, MeasuresEachCharacterOnceUntilTheFontChanges)
{
    std::map<char32_t, int> asked;
    const RowLayout layout(
        [&](char32_t character) {
            ++asked[character];
            return testWidth(character);
        },
        kTabStop);
    const QString line = QString::fromUtf16(u"abab\U0001F600ab");
    layout.rowEnd(line, 0, 100);
    layout.rowEnd(line, 0, 100);
    EXPECT_EQ(asked[u'a'], 1);
    EXPECT_EQ(asked[u'b'], 1);
    EXPECT_EQ(asked.count(u'\t'), 0u);
}

// The rows kept up to date at both ends of the store are the rows a fresh
// layout of everything gives.
void expectSameAsFresh(const TextLines& lines, const RowIndex& rows, const RowLayout& layout, const char* when)
{
    RowIndex fresh(lines, layout);
    fresh.relayout(rows.width());
    ASSERT_EQ(rows.rowCount(), fresh.rowCount()) << when;
    for (qsizetype index = 0; index < lines.lineCount(); ++index) {
        ASSERT_EQ(rows.firstRowOf(index), fresh.firstRowOf(index)) << when << ": line " << index;
        ASSERT_EQ(rows.rowsOf(index), fresh.rowsOf(index)) << when << ": line " << index;
    }
    // Rows of the long lines, far from their starts, and the last one.
    for (std::int64_t row = 0; row < rows.rowCount(); row += 997) {
        const auto [index, inLine] = rows.lineOfRow(row);
        ASSERT_EQ(std::pair(index, inLine), fresh.lineOfRow(row)) << when << ": row " << row;
        ASSERT_EQ(rows.rowStart(index, inLine), fresh.rowStart(index, inLine)) << when << ": row " << row;
    }
    const qsizetype last = lines.lineCount() - 1;
    ASSERT_EQ(rows.rowStart(last, rows.rowsOf(last) - 1), fresh.rowStart(last, fresh.rowsOf(last) - 1)) << when;
}

TEST(RowIndexUpdates, GiveTheRowsOfAFreshLayout)
{
    const RowLayout layout(testWidth, kTabStop);
    TextLines lines;
    RowIndex rows(lines, layout);
    rows.relayout(7);
    const auto append = [&](QStringView text) { rows.appended(lines.append(text)); };
    const auto removeLast = [&] {
        lines.removeLast();
        rows.lastLineShrank();
    };

    // A long line in small pieces, each wrapping on from its last row.
    for (int i = 0; i < 3000; ++i) {
        append(QStringLiteral("W%1\t").arg(i % 10));
    }
    expectSameAsFresh(lines, rows, layout, "a long open line");
    // Taken back past a checkpoint and across its line end.
    append(u"\nab");
    for (int i = 0; i < 2000; ++i) {
        removeLast();
    }
    expectSameAsFresh(lines, rows, layout, "after removals");
    // Many short lines, until the oldest are cut.
    QString many;
    for (int i = 0; i < vellmar::kKeptLines + 500; ++i) {
        many += QString::number(i) + QString::fromUtf16(i % 7 == 0 ? u"\u2407\u2407\u2407\n" : u"\n");
    }
    append(QStringView(many).first(many.size() / 2));
    append(QStringView(many).sliced(many.size() / 2));
    expectSameAsFresh(lines, rows, layout, "after lines were cut");
    // One line over the text bound: it loses its front.
    append(QString(vellmar::kKeptTextBytes / 2, u'x'));
    append(u"yz");
    append(u"and on");
    expectSameAsFresh(lines, rows, layout, "after the last line was trimmed");
}

TEST(RowIndexFinds, EveryRowOfALongLineAndTheLineEndOnItsLastRow)
{
    const RowLayout layout(testWidth, kTabStop);
    TextLines lines;
    RowIndex rows(lines, layout);
    rows.relayout(1);
    rows.appended(lines.append(QString(1000, u'a') + QStringLiteral("\nabcde")));
    ASSERT_EQ(rows.rowCount(), 1000 + 5);
    for (const qsizetype row : {0, 63, 64, 65, 777, 999}) {
        EXPECT_EQ(rows.rowStart(0, row), row);
        EXPECT_EQ(rows.rowInLineOf(0, row), row);
        EXPECT_EQ(rows.lineOfRow(row), (std::pair<qsizetype, qsizetype>(0, row)));
    }
    EXPECT_EQ(rows.rowInLineOf(0, 1000), 999) << "the line end";

    rows.relayout(5);
    EXPECT_EQ(rows.rowCount(), 201);
    EXPECT_EQ(rows.rowInLineOf(1, 5), 0) << "the end of a line that fills its row";
    EXPECT_EQ(rows.lineOfRow(200), (std::pair<qsizetype, qsizetype>(1, 0)));
    EXPECT_EQ(rows.lineOfRow(5000), (std::pair<qsizetype, qsizetype>(1, 0))) << "past the end";
}

} // namespace
