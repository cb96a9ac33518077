// SPDX-License-Identifier: MIT
// The text areas' line store, against a plain model of the lines it must
// hold: a list of strings with the bounds applied the simple way.
#include "text/TextLines.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <ostream>
#include <string>

namespace {

using vellmar::TextLines;

constexpr qsizetype kKeptChars = vellmar::kKeptTextBytes / 2;

// What the store must show: the newest lines within the bounds, a last
// line over the text bound cut back to seven eighths of it.
class Model {
public:
    void append(QStringView text)
    {
        qsizetype from = 0;
        for (qsizetype end; (end = text.indexOf(u'\n', from)) >= 0; from = end + 1) {
            add(text.sliced(from, end - from));
            m_Lines.emplace_back();
        }
        add(text.sliced(from));
        bound();
    }

    void removeLast()
    {
        QString& last = m_Lines.back();
        if (!last.isEmpty()) {
            const qsizetype count = last.size() >= 2 && last.back().isLowSurrogate() && last[last.size() - 2].isHighSurrogate() ? 2 : 1;
            last.chop(count);
            m_Characters -= count;
        } else if (m_Lines.size() > 1) {
            m_Lines.pop_back();
        }
    }

    void clear()
    {
        m_FirstNumber += static_cast<qsizetype>(m_Lines.size());
        m_Lines = {QString()};
        m_Characters = 0;
    }

    const std::deque<QString>& lines() const { return m_Lines; }
    qsizetype firstNumber() const { return m_FirstNumber; }

private:
    void add(QStringView text)
    {
        m_Lines.back() += text;
        m_Characters += text.size();
    }

    void dropFirst()
    {
        m_Characters -= m_Lines.front().size();
        m_Lines.pop_front();
        ++m_FirstNumber;
    }

    void bound()
    {
        const auto counted = static_cast<qsizetype>(m_Lines.size()) - (m_Lines.back().isEmpty() ? 1 : 0);
        for (qsizetype over = counted - vellmar::kKeptLines; over > 0; --over) {
            dropFirst();
        }
        while (m_Lines.size() > 1 && m_Characters > kKeptChars) {
            dropFirst();
        }
        if (m_Characters > kKeptChars) {
            const qsizetype trimmed = m_Characters - kKeptChars / 8 * 7;
            m_Lines.front().remove(0, trimmed);
            m_Characters -= trimmed;
        }
    }

    std::deque<QString> m_Lines{QString()};
    qsizetype m_Characters = 0;
    qsizetype m_FirstNumber = 0;
};

// The store and the model, taking the same steps.
class Both {
public:
    void append(QStringView text)
    {
        store.append(text);
        model.append(text);
    }
    void removeLast()
    {
        store.removeLast();
        model.removeLast();
    }
    void clear()
    {
        store.clear();
        model.clear();
    }

    // Every line, the joined text and the offsets agree with the model.
    void check(const char* when) const
    {
        const std::deque<QString>& lines = model.lines();
        ASSERT_EQ(store.lineCount(), static_cast<qsizetype>(lines.size())) << when;
        ASSERT_EQ(store.firstLineNumber(), model.firstNumber()) << when;
        QString joined;
        for (qsizetype i = 0; i < store.lineCount(); ++i) {
            const QString& expected = lines[static_cast<std::size_t>(i)];
            ASSERT_EQ(store.offsetOfLine(i), joined.size()) << when << ": line " << i;
            ASSERT_TRUE(store.line(i) == expected)
                << when << ": line " << i << " holds " << store.line(i).left(40).toString().toStdString()
                << "… not " << expected.left(40).toStdString() << "…";
            joined += expected;
            if (i + 1 < store.lineCount()) {
                joined += u'\n';
            }
        }
        ASSERT_EQ(store.characterCount(), joined.size()) << when;
        ASSERT_TRUE(store.text(0, store.characterCount()) == joined) << when << ": the joined text";
    }

    TextLines store;
    Model model;
};

QString numberedLine(int i) { return QStringLiteral("line-%1-abcdefghij\n").arg(i, 6, 10, QChar(u'0')); }

// Appends `count` numbered lines, one append each, as a device sends them.
void appendLines(Both& both, int first, int count)
{
    for (int i = first; i < first + count; ++i) {
        both.append(numberedLine(i));
    }
}

struct StoreCase {
    const char* name;
    std::function<void(Both&)> steps;
};

void PrintTo(const StoreCase& row, std::ostream* out) { *out << row.name; }

class LineStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(LineStore, HoldsWhatTheModelHolds)
{
    Both both;
    GetParam().steps(both);
    both.check("at the end");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, LineStore,
    ::testing::Values(
        StoreCase{"EmptyLinesFirst",
                  [](Both& both) {
                      for (int i = 0; i < 50000; ++i) {
                          both.append(u"\n");
                      }
                      both.check("after the empty lines");
                      // The empty lines are cut while the blocks of the
                      // text after them are in use.
                      appendLines(both, 0, 60000);
                  }},
        StoreCase{"EmptyLinesAfterAClear",
                  [](Both& both) {
                      appendLines(both, 0, 1000);
                      both.clear();
                      both.append(u"\n\n");
                      appendLines(both, 0, 100010);
                  }},
        StoreCase{"LinesEndingAtEveryPlaceAroundABlockEnd",
                  [](Both& both) {
                      // Lines of every length near the sizes a block may
                      // have, each followed by empty lines, until the text
                      // bound cuts them all.
                      for (int round = 0; round < 4; ++round) {
                          for (const qsizetype power : {1 << 15, 1 << 16, 1 << 17}) {
                              for (qsizetype length = power - 2; length <= power + 2; ++length) {
                                  both.append(QString(length, QChar(static_cast<char16_t>(u'a' + length % 26))));
                                  both.append(u"\n\n");
                              }
                          }
                          both.check("after a round");
                      }
                  }},
        StoreCase{"LinesLongerThanABlockAmongShortOnes",
                  [](Both& both) {
                      for (int i = 0; i < 200; ++i) {
                          // A long line in pieces, as reads bring it.
                          for (int piece = 0; piece < 50; ++piece) {
                              both.append(QString(4000, QChar(static_cast<char16_t>(u'A' + i % 26))));
                          }
                          both.append(u"\n");
                          appendLines(both, i * 10, 10);
                      }
                  }},
        StoreCase{"TheNewestHundredThousandLinesInPiecesOfEverySize",
                  [](Both& both) {
                      QString all;
                      for (int i = 0; i < vellmar::kKeptLines + 12345; ++i) {
                          all += QString::number(i) + u'\n';
                      }
                      for (qsizetype at = 0, step = 1; at < all.size(); at += step, step = step * 3 % 70001 + 1) {
                          both.append(QStringView(all).sliced(at, std::min(step, all.size() - at)));
                      }
                      both.check("all lines ended");
                      // Text on the open line makes it count: the oldest goes.
                      both.append(u"open");
                  }},
        StoreCase{"AtMostTheTextBoundOfLongLines",
                  [](Both& both) {
                      const QString filler(995, u'x');
                      for (int i = 0; i < 20000; ++i) {
                          both.append(QString::number(i).rightJustified(5, u'0') + filler + u'\n');
                      }
                  }},
        StoreCase{"ALastLineOverTheTextBoundKeepsItsNewestPart",
                  [](Both& both) {
                      both.append(u"before\n");
                      for (int i = 0; i < 20; ++i) {
                          both.append(QString(1 << 20, QChar(static_cast<char16_t>(u'a' + i))));
                      }
                      both.check("one line over the bound");
                      for (int i = 0; i < 5000; ++i) {
                          both.append(QStringLiteral("%1,").arg(i, 7, 10, QChar(u'0')));
                      }
                      both.check("more on that line");
                      // Ended, it is an old line like any other.
                      both.append(u"\nnext");
                      both.append(QString(kKeptChars / 2, u'n'));
                  }},
        StoreCase{"RemovingTheLastCharacterAndLineEnds",
                  [](Both& both) {
                      both.append(QString::fromUtf16(u"ab\n\nc\U0001F600"));
                      for (int i = 0; i < 6; ++i) {
                          both.removeLast();
                          both.check("after a removal");
                      }
                      both.append(u"x\ny");
                      both.removeLast();
                      both.removeLast();
                      both.append(u"z");
                  }},
        StoreCase{"RemovingDownToAnOpenLineThatMovedBlocks",
                  [](Both& both) {
                      // A paste that nearly fills the first block, then a
                      // line typed past the block's end: it moves to a
                      // block of its own.
                      both.append(QString(65000, u'p'));
                      both.append(u"\n");
                      for (int i = 0; i < 1000; ++i) {
                          both.append(u"t");
                      }
                      // Taken back with its line end: the pasted line is
                      // the open one again, in the older block.
                      for (int i = 0; i < 1001; ++i) {
                          both.removeLast();
                      }
                      both.check("back to the pasted line");
                      both.removeLast();
                      both.append(u"k");
                      both.check("typed on after one more removal");
                      both.append(QString(2000, u'u') + QStringLiteral("\nnext"));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The joined text, its lines and its offsets agree with the text as it was
// appended, wherever the appends split it.
struct SplitCase {
    const char* name;
    QString text;
};

void PrintTo(const SplitCase& row, std::ostream* out) { *out << row.name; }

class LineStoreSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineStoreSplits, GiveTheSameLinesWhereverTheTextIsCut)
{
    const QString& text = GetParam().text;
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        for (qsizetype second = cut; second <= text.size(); ++second) {
            TextLines store;
            store.append(QStringView(text).first(cut));
            store.append(QStringView(text).sliced(cut, second - cut));
            store.append(QStringView(text).sliced(second));
            ASSERT_EQ(store.text(0, store.characterCount()), text) << "cut at " << cut << " and " << second;
            for (qsizetype a = 0; a <= text.size(); ++a) {
                ASSERT_EQ(store.text(a, text.size()), text.sliced(a));
                const qsizetype line = store.lineAtOffset(a);
                ASSERT_EQ(line, text.first(a).count(u'\n')) << "offset " << a;
                ASSERT_LE(store.offsetOfLine(line), a);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, LineStoreSplits,
    ::testing::Values(SplitCase{"Empty", ""}, SplitCase{"OneOpenLine", "abc"}, SplitCase{"LineEndLast", "ab\n"},
                      SplitCase{"OnlyLineEnds", "\n\n\n"},
                      SplitCase{"Mixed", QString::fromUtf16(u"one\n\ntw\u00e9\n\u2400\tx")}),
    [](const auto& info) { return std::string(info.param.name); });

QString numbered(int first, int count)
{
    QString text;
    for (int i = first; i < first + count; ++i) {
        text += QString::number(i) + u'\n';
    }
    return text;
}

TEST(LineStoreCut, TellsWhatLeftAndClearNeverUsesANumberTwice)
{
    TextLines store;
    store.append(numbered(0, static_cast<int>(vellmar::kKeptLines)));
    QString cutText;
    const TextLines::Cut cut = store.append(u"a\nb\n", &cutText);
    EXPECT_EQ(cut.lines, 2);
    EXPECT_EQ(cutText, "0\n1\n");
    EXPECT_EQ(cut.characters, cutText.size());
    EXPECT_EQ(cut.trimmed, 0);

    const std::int64_t before = store.firstLineNumber();
    const std::int64_t position = store.lineStart(store.lineCount() - 1);
    store.clear();
    EXPECT_EQ(store.characterCount(), 0);
    EXPECT_GT(store.firstLineNumber(), before + vellmar::kKeptLines);
    store.append(u"again\n");
    EXPECT_GE(store.lineStart(0), position) << "positions are never used twice";

    // A last line that fills the bound cuts the lines before it; one over
    // it loses its front, and that is part of the cut.
    const TextLines::Cut full = store.append(QString(kKeptChars, u'x'));
    EXPECT_EQ(full.lines, 1);
    EXPECT_EQ(full.characters, QStringLiteral("again\n").size());
    EXPECT_EQ(full.trimmed, 0);
    const TextLines::Cut trim = store.append(u"yz", &cutText);
    EXPECT_EQ(trim.lines, 0);
    EXPECT_GT(trim.trimmed, 0);
    EXPECT_EQ(trim.characters, trim.trimmed);
    EXPECT_EQ(cutText, QString(trim.trimmed, u'x'));
    EXPECT_EQ(store.line(0).size(), kKeptChars + 2 - trim.trimmed);
    EXPECT_TRUE(store.line(0).endsWith(u"xyz"));
}

} // namespace
