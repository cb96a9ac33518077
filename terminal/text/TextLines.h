// SPDX-License-Identifier: MIT
// The text of a text area, kept as lines: blocks of characters, each
// holding whole lines, and where every line starts. Appending costs what is
// appended; the oldest lines are cut as new ones arrive, and a block goes
// back as soon as none of its lines is left, so what is kept is never moved
// or copied as a whole. A line is as long as what came without a line end.
//
// Every character has a position that it keeps while older text is cut:
// the count of characters stored before it since the store began.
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

// A store keeps the newest kKeptLines lines (an empty open line at the end
// does not count), and at most kKeptTextBytes of text (two bytes per
// character), whichever bound comes first. A last line longer than the text
// bound keeps its newest part.
inline constexpr qsizetype kKeptLines = 100000;
inline constexpr qsizetype kKeptTextBytes = qsizetype{32} * 1024 * 1024;

class TextLines {
public:
    TextLines();

    // What an append cut from the front, counted in the joined text.
    struct Cut {
        // Whole lines, each with its line end.
        qsizetype lines = 0;
        // Everything, the characters trimmed from the front of the line
        // that is now the first one included.
        qsizetype characters = 0;
        // Those trimmed characters alone.
        qsizetype trimmed = 0;
    };

    // Appends text, "\n" ending a line, then cuts the oldest text beyond
    // the bounds. When `cutText` is given it receives what was cut.
    Cut append(QStringView text, QString* cutText = nullptr);
    // Removes the last character (a surrogate pair as one), or the line end
    // before an empty last line. Returns how many characters of the joined
    // text went: 0 when there were none.
    qsizetype removeLast();
    void clear();

    // Lines kept, the open last one included: at least 1.
    qsizetype lineCount() const { return m_LineCount; }
    // Line `index`, 0 the oldest kept; valid until the next change.
    QStringView line(qsizetype index) const;
    // The number of line 0 counted from the first line ever appended: a
    // line keeps its number while older ones are cut.
    std::int64_t firstLineNumber() const { return m_FirstLineNumber; }
    // The position of line `index`'s first character.
    std::int64_t lineStart(qsizetype index) const { return entry(index).start; }

    // The joined text: its length, any range of it, and where lines begin.
    qsizetype characterCount() const;
    QString text(qsizetype start, qsizetype end) const;
    qsizetype offsetOfLine(qsizetype index) const;
    // The line holding `offset` (the "\n" after a line belongs to it);
    // offsets outside the text give the first or the last line.
    qsizetype lineAtOffset(qsizetype offset) const;

private:
    // Characters from the position `origin` on; a line lies in one block.
    struct Block {
        std::unique_ptr<char16_t[]> chars;
        qsizetype capacity = 0;
        qsizetype used = 0;
        std::int64_t origin = 0;
    };
    // Where a line starts, and the block that holds it, by the block's
    // number (blocks are numbered in the order they are made).
    struct Line {
        std::int64_t start = 0;
        std::int64_t block = 0;
    };

    Line& entry(qsizetype index);
    const Line& entry(qsizetype index) const;
    std::int64_t end(qsizetype index) const;
    Block& lastBlock() { return m_Blocks.back(); }
    std::int64_t lastBlockNumber() const { return m_FirstBlock + static_cast<std::int64_t>(m_Blocks.size()) - 1; }
    Block newBlock(qsizetype needed);
    void pushLine();
    void appendToOpenLine(QStringView chars);
    void makeRoom(qsizetype more);
    Cut cutToBounds(QString* cutText);
    // A block no line lies in any more: kept as the spare, or freed.
    void retire(Block&& block);
    void dropUnusedBlocks();
    qsizetype countedLines() const;

    // Never empty: the open line always ends at the end of the last block,
    // where it grows.
    std::deque<Block> m_Blocks;
    std::int64_t m_FirstBlock = 0;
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
