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
#include <utility>
#include <vector>

namespace {

using vellmar::RowIndex;
using vellmar::RowLayout;
using vellmar::TextLines;

// Every character 1 wide but W and the emoji (2), the control pictures,
// drawn as boxes (3), and the zero-width space and joiner, which measure
// nothing; tab stops every 4.
qreal testWidth(char32_t character)
{
    if (character == u'W' || character == U'\U0001F600') {
        return 2;
    }
    if (character == 0x200B || character == 0x200D) {
        return 0;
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
                      WrapCase{"ControlBoxesTakeTheirWidth", u"ab\u2407cd\u241b", 5, {u"ab\u2407", u"cd\u241b"}},
                      // At least one unit each, so that a run of them ends.
                      WrapCase{"CharactersThatMeasureNothingStillFillRows", u"\u200b\u200b\u200b\u200b\u200b\u200b\u200b", 3, {u"\u200b\u200b\u200b", u"\u200b\u200b\u200b", u"\u200b"}},
                      WrapCase{"AmongOthersTheyTakeOneUnit", u"ab\u200dcd\u200b", 3, {u"ab\u200d", u"cd\u200b"}}),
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
    RowLayout layout(
        [&](char32_t character) {
            ++asked[character];
            return testWidth(character);
        },
        kTabStop);
    const QString line = QString::fromUtf16(u"ab\tab\U0001F600ab\U0001F600");
    const auto walk = [&] {
        for (const qreal width : {3.0, 100.0}) {
            for (qsizetype from = 0; from < line.size(); from = layout.rowEnd(line, from, width)) {
            }
        }
        layout.xOf(line, 0, line.size());
    };
    walk();
    walk();
    EXPECT_EQ(asked, (std::map<char32_t, int>{{u'a', 1}, {u'b', 1}, {U'\U0001F600', 1}})) << "a tab is not measured";
    // Another font: each is measured again, once.
    layout.remeasure();
    walk();
    walk();
    EXPECT_EQ(asked, (std::map<char32_t, int>{{u'a', 2}, {u'b', 2}, {U'\U0001F600', 2}}));
}

// Where each row of each line begins, walking the line as painting does.
std::vector<std::vector<qsizetype>> walkedRows(const TextLines& lines, const RowLayout& layout, qreal width)
{
    std::vector<std::vector<qsizetype>> rows;
    for (qsizetype index = 0; index < lines.lineCount(); ++index) {
        const QStringView line = lines.line(index);
        std::vector<qsizetype> starts{0};
        for (qsizetype from = 0; (from = layout.rowEnd(line, from, width)) < line.size();) {
            starts.push_back(from);
        }
        rows.push_back(std::move(starts));
    }
    return rows;
}

// The rows kept up to date at both ends of the store, or worked out for a
// new width, are the rows that walking every line gives: every line's
// count, its last row, and a row in every 997 of the others.
void expectWalkedRows(const TextLines& lines, const RowIndex& rows, const RowLayout& layout, const std::string& when)
{
    const std::vector<std::vector<qsizetype>> walked = walkedRows(lines, layout, rows.width());
    std::int64_t first = 0;
    for (qsizetype index = 0; index < lines.lineCount(); ++index) {
        const std::vector<qsizetype>& starts = walked[static_cast<std::size_t>(index)];
        const auto count = static_cast<qsizetype>(starts.size());
        ASSERT_EQ(rows.firstRowOf(index), first) << when << ": line " << index;
        ASSERT_EQ(rows.rowsOf(index), count) << when << ": line " << index;
        for (qsizetype row = 0; row < count; ++row) {
            if ((first + row) % 997 != 0 && row + 1 != count) {
                continue;
            }
            const qsizetype start = starts[static_cast<std::size_t>(row)];
            ASSERT_EQ(rows.rowStart(index, row), start) << when << ": line " << index << ", row " << row;
            ASSERT_EQ(rows.rowInLineOf(index, start), row) << when << ": line " << index << ", row " << row;
            ASSERT_EQ(rows.lineOfRow(first + row), std::pair(index, row)) << when << ": row " << first + row;
        }
        first += count;
    }
    ASSERT_EQ(rows.rowCount(), first) << when;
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
    expectWalkedRows(lines, rows, layout, "a long open line");
    // Taken back past a checkpoint and across its line end.
    append(u"\nab");
    for (int i = 0; i < 2000; ++i) {
        removeLast();
    }
    expectWalkedRows(lines, rows, layout, "after removals");
    // Many short lines, until the oldest are cut.
    QString many;
    for (int i = 0; i < vellmar::kKeptLines + 500; ++i) {
        many += QString::number(i) + QString::fromUtf16(i % 7 == 0 ? u"\u2407\u2407\u2407\n" : u"\n");
    }
    append(QStringView(many).first(many.size() / 2));
    append(QStringView(many).sliced(many.size() / 2));
    expectWalkedRows(lines, rows, layout, "after lines were cut");
    // One line over the text bound: it loses its front.
    append(QString(vellmar::kKeptTextBytes / 2, u'x'));
    append(u"yz");
    append(u"and on");
    expectWalkedRows(lines, rows, layout, "after the last line was trimmed");
}

// A new width works the rows of a line out from its length when all its
// characters share one advance and size, and walks the others: either way
// the rows are the walked ones, also once the characters measure anew and
// after the store was cleared.
TEST(RowIndexUpdates, ANewWidthGivesTheWalkedRows)
{
    qreal scale = 1;
    RowLayout layout(
        [&](char32_t character) {
            // And one advance that is no whole number.
            return scale * (character == u'\u00b7' ? 1.1 : testWidth(character));
        },
        kTabStop);
    TextLines lines;
    RowIndex rows(lines, layout);
    rows.relayout(7);
    const auto append = [&](QStringView text) { rows.appended(lines.append(text)); };
    const auto lineOf = [](const char16_t* unit, int count) { return QString::fromUtf16(unit).repeated(count) + u'\n'; };

    append(lineOf(u"a", 1000));
    append(lineOf(u"W", 30));
    append(lineOf(u"\u00b7", 50));
    append(lineOf(u"\U0001F600", 100));
    // The same advance, but one character in two code units, one in one.
    append(lineOf(u"W\U0001F600", 20));
    append(lineOf(u"aW", 20));
    append(lineOf(u"ab\tcd", 5));
    append(u"\n");
    append(QString::fromUtf16(u"\xD83D") + QStringLiteral("abc\n"));
    // Lines that were even until their last piece came.
    append(QString(40, u'a'));
    append(u"\tb\n");
    append(QString(40, u'a'));
    append(u"W\n");
    append(QString(300, u'z'));
    for (const qreal width : {1.0, 3.0, 5.5, 11.0, 64.0, 7.0}) {
        rows.relayout(width);
        expectWalkedRows(lines, rows, layout, "at width " + std::to_string(width));
    }

    // Characters taken back and others typed in their place.
    for (int i = 0; i < 10; ++i) {
        lines.removeLast();
        rows.lastLineShrank();
    }
    append(u"WWWW");
    rows.relayout(7);
    expectWalkedRows(lines, rows, layout, "wide letters typed in place of others");

    // A pair in two appends, its first half looked at on its own between
    // them.
    append(QString::fromUtf16(u"\xD83D"));
    rows.relayout(5);
    append(QString::fromUtf16(u"\xDE00") + u'z');
    rows.relayout(7);
    expectWalkedRows(lines, rows, layout, "a pair in two pieces");

    scale = 2;
    layout.remeasure();
    rows.relayout(9);
    expectWalkedRows(lines, rows, layout, "measured anew");

    // As the view does: a clear lays out the empty store.
    lines.clear();
    rows.relayout(9);
    append(u"a\tW\n\U0001F600a");
    rows.relayout(3);
    expectWalkedRows(lines, rows, layout, "after a clear");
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
