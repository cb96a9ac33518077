// SPDX-License-Identifier: MIT
// The text of the receive area, kept as lines: blocks of characters, each
// holding whole lines, and where every line starts. Appending costs what is
// appended; the oldest lines are cut as new ones arrive, and a block goes
// back as soon as none of its lines is left, so what is kept is never moved
// or copied as a whole.
//
// Seen as one string, the lines are joined by "\n": that is the text a user
// copies and an assistive technology reads, and offsets count in it. The
// last line is the one still open; "a\nb\n" is the lines "a", "b" and "".
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace vellmar {

// The area keeps the newest kReceiveLines lines (an empty open line at the
// end does not count), and at most kReceiveTextBytes of text (two bytes per
// character), whichever bound comes first.
inline constexpr qsizetype kReceiveLines = 100000;
inline constexpr qsizetype kReceiveTextBytes = qsizetype{32} * 1024 * 1024;

class ReceiveLines {
public:
    ReceiveLines();

    // What an append cut from the front, counted in the joined text.
    struct Cut {
        qsizetype lines = 0;
        qsizetype characters = 0;
    };

    // Appends text, "\n" ending a line, then cuts the oldest lines beyond
    // the bounds. When `cutText` is given it receives what was cut.
    Cut append(QStringView text, QString* cutText = nullptr);
    void clear();

    // Lines kept, the open last one included: at least 1.
    qsizetype lineCount() const { return m_LineCount; }
    // Line `index`, 0 the oldest kept; valid until the next append or clear.
    QStringView line(qsizetype index) const;
    // The number of line 0 counted from the first line ever appended: a
    // line keeps its number while older ones are cut.
    std::int64_t firstLineNumber() const { return m_FirstLineNumber; }

    // The joined text: its length, any range of it, and where lines begin.
    qsizetype characterCount() const;
    QString text(qsizetype start, qsizetype end) const;
    qsizetype offsetOfLine(qsizetype index) const;
    // The line holding `offset` (the "\n" after a line belongs to it);
    // offsets outside the text give the first or the last line.
    qsizetype lineAtOffset(qsizetype offset) const;

private:
    struct Block {
        std::unique_ptr<char16_t[]> chars;
        qsizetype capacity = 0;
        qsizetype used = 0;
    };
    // Where a line starts: its absolute position (counting every character
    // ever stored) and its characters.
    struct Line {
        std::int64_t start = 0;
        char16_t* chars = nullptr;
    };

    Line& entry(qsizetype index);
    const Line& entry(qsizetype index) const;
    std::int64_t end(qsizetype index) const;
    void pushLine();
    void appendToOpenLine(QStringView chars);
    void dropUnusedBlocks();
    qsizetype countedLines() const;

    std::deque<Block> m_Blocks;
    // A dropped block kept for the next one needed.
    Block m_Spare;
    std::int64_t m_End = 0;
    // A ring of lines, oldest at m_Head; its size is a power of two.
    std::vector<Line> m_Lines;
    std::size_t m_Head = 0;
    qsizetype m_LineCount = 0;
    std::int64_t m_FirstLineNumber = 0;
};

} // namespace vellmar
