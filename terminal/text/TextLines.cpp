// SPDX-License-Identifier: MIT
#include "TextLines.h"

#include <algorithm>
#include <cstring>

namespace vellmar {

namespace {

constexpr std::size_t kInitialLines = 1024; // a power of two, as the ring stays
// Characters per block; a longer line gets a block of its own, half as
// large again as it needs (at most by the text bound), so that a line
// growing without end is copied a bounded number of times per character.
constexpr qsizetype kBlockChars = 64 * 1024;
constexpr qsizetype kKeptChars = kKeptTextBytes / qsizetype{sizeof(char16_t)};
// A last line over the text bound is cut back to this: well below the
// bound, so that it starts anew (and is wrapped anew on screen) only once
// in every eighth of the bound, not on every append.
constexpr qsizetype kTrimmedChars = kKeptChars / 8 * 7;

void copyChars(char16_t* to, const char16_t* from, qsizetype count)
{
    std::memmove(to, from, static_cast<std::size_t>(count) * sizeof(char16_t));
}

} // namespace

TextLines::TextLines() : m_Lines(kInitialLines)
{
    m_Blocks.push_back(newBlock(0));
    pushLine();
}

TextLines::Line& TextLines::entry(qsizetype index)
{
    return m_Lines[(m_Head + static_cast<std::size_t>(index)) & (m_Lines.size() - 1)];
}

const TextLines::Line& TextLines::entry(qsizetype index) const
{
    return m_Lines[(m_Head + static_cast<std::size_t>(index)) & (m_Lines.size() - 1)];
}

std::int64_t TextLines::end(qsizetype index) const
{
    return index + 1 < m_LineCount ? entry(index + 1).start : m_End;
}

QStringView TextLines::line(qsizetype index) const
{
    const Line& found = entry(index);
    const Block& block = m_Blocks[static_cast<std::size_t>(found.block - m_FirstBlock)];
    return {block.chars.get() + (found.start - block.origin), static_cast<qsizetype>(end(index) - found.start)};
}

qsizetype TextLines::characterCount() const
{
    return static_cast<qsizetype>(m_End - entry(0).start) + m_LineCount - 1;
}

qsizetype TextLines::offsetOfLine(qsizetype index) const
{
    return static_cast<qsizetype>(entry(index).start - entry(0).start) + index;
}

qsizetype TextLines::lineAtOffset(qsizetype offset) const
{
    // The last line whose offset is not past `offset`.
    qsizetype low = 0;
    qsizetype high = m_LineCount - 1;
    while (low < high) {
        const qsizetype middle = low + (high - low + 1) / 2;
        if (offsetOfLine(middle) <= offset) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

QString TextLines::text(qsizetype first, qsizetype last) const
{
    first = std::clamp<qsizetype>(first, 0, characterCount());
    last = std::clamp<qsizetype>(last, first, characterCount());
    QString joined;
    joined.reserve(last - first);
    qsizetype index = lineAtOffset(first);
    for (qsizetype at = first; at < last;) {
        const QStringView chars = line(index);
        const qsizetype column = at - offsetOfLine(index);
        if (column < chars.size()) {
            const qsizetype count = std::min(chars.size() - column, last - at);
            joined.append(chars.mid(column, count));
            at += count;
        } else {
            joined.append(u'\n');
            ++at;
            ++index;
        }
    }
    return joined;
}

TextLines::Block TextLines::newBlock(qsizetype needed)
{
    if (m_Spare.chars && m_Spare.capacity >= needed) {
        Block block = std::move(m_Spare);
        m_Spare = {};
        block.used = 0;
        return block;
    }
    Block block;
    block.capacity = std::max(kBlockChars, needed + std::min(needed, kKeptChars) / 2);
    block.chars = std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(block.capacity));
    return block;
}

void TextLines::pushLine()
{
    if (static_cast<std::size_t>(m_LineCount) == m_Lines.size()) {
        std::vector<Line> grown(m_Lines.size() * 2);
        for (qsizetype i = 0; i < m_LineCount; ++i) {
            grown[static_cast<std::size_t>(i)] = entry(i);
        }
        m_Lines.swap(grown);
        m_Head = 0;
    }
    // Even a line that has no characters yet lies in a block: the one its
    // characters will go to.
    m_Lines[(m_Head + static_cast<std::size_t>(m_LineCount)) & (m_Lines.size() - 1)] = {m_End, lastBlockNumber()};
    ++m_LineCount;
}

void TextLines::makeRoom(qsizetype more)
{
    Block& last = lastBlock();
    if (last.capacity - last.used >= more) {
        return;
    }
    // The open line is always at the end of the last block.
    Line& open = entry(m_LineCount - 1);
    const auto length = static_cast<qsizetype>(m_End - open.start);
    const qsizetype needed = length + more;
    const bool alone = m_LineCount == 1 || entry(m_LineCount - 2).block != lastBlockNumber();
    const char16_t* const chars = last.chars.get() + (open.start - last.origin);
    if (alone && last.capacity >= needed) {
        // What lies before it was cut from its front: it moves there.
        copyChars(last.chars.get(), chars, length);
        last.origin = open.start;
        last.used = length;
        return;
    }
    Block block = newBlock(needed);
    copyChars(block.chars.get(), chars, length);
    block.origin = open.start;
    block.used = length;
    if (alone) {
        // It was all the block held: the block grows, keeping its number.
        last = std::move(block);
        return;
    }
    // Lines never straddle two blocks: the open line moves on.
    last.used -= length;
    m_Blocks.push_back(std::move(block));
    open.block = lastBlockNumber();
}

void TextLines::appendToOpenLine(QStringView chars)
{
    makeRoom(chars.size());
    Block& last = lastBlock();
    copyChars(last.chars.get() + last.used, chars.utf16(), chars.size());
    last.used += chars.size();
    m_End += chars.size();
}

void TextLines::retire(Block&& block)
{
    // One goes back into use at once: a flood would otherwise map and
    // fault in a fresh block for every one it drops.
    if (block.capacity == kBlockChars && !m_Spare.chars) {
        m_Spare = std::move(block);
    }
}

void TextLines::dropUnusedBlocks()
{
    // Blocks before the one that holds the oldest line hold nothing kept.
    while (m_FirstBlock < entry(0).block) {
        retire(std::move(m_Blocks.front()));
        m_Blocks.pop_front();
        ++m_FirstBlock;
    }
}

qsizetype TextLines::countedLines() const
{
    const qsizetype last = m_LineCount - 1;
    return entry(last).start == m_End ? last : m_LineCount;
}

TextLines::Cut TextLines::cutToBounds(QString* cutText)
{
    qsizetype cut = std::max<qsizetype>(0, countedLines() - kKeptLines);
    while (cut < m_LineCount - 1 && m_End - entry(cut).start > kKeptChars) {
        ++cut;
    }
    qsizetype trimmed = 0;
    if (m_End - entry(cut).start > kKeptChars) {
        // Only the last line is left, and it alone is over the bound.
        trimmed = static_cast<qsizetype>(m_End - entry(cut).start) - kTrimmedChars;
        const QStringView last = line(cut);
        if (last[trimmed].isLowSurrogate() && last[trimmed - 1].isHighSurrogate()) {
            ++trimmed;
        }
    }
    if (cut == 0 && trimmed == 0) {
        return {};
    }
    const Cut done{cut, offsetOfLine(cut) + trimmed, trimmed};
    if (cutText != nullptr) {
        *cutText = text(0, done.characters);
    }
    m_Head = (m_Head + static_cast<std::size_t>(cut)) & (m_Lines.size() - 1);
    m_LineCount -= cut;
    m_FirstLineNumber += cut;
    entry(0).start += trimmed;
    dropUnusedBlocks();
    return done;
}

TextLines::Cut TextLines::append(QStringView text, QString* cutText)
{
    if (text.isEmpty()) {
        return {};
    }
    for (qsizetype from = 0;;) {
        const qsizetype lineEnd = text.indexOf(u'\n', from);
        const qsizetype until = lineEnd < 0 ? text.size() : lineEnd;
        if (until > from) {
            appendToOpenLine(text.sliced(from, until - from));
        }
        if (lineEnd < 0) {
            break;
        }
        pushLine();
        from = lineEnd + 1;
    }
    return cutToBounds(cutText);
}

qsizetype TextLines::removeLast()
{
    const QStringView open = line(m_LineCount - 1);
    if (!open.isEmpty()) {
        const qsizetype count = open.size() >= 2 && open.back().isLowSurrogate() && open[open.size() - 2].isHighSurrogate() ? 2 : 1;
        m_End -= count;
        lastBlock().used -= count;
        return count;
    }
    if (m_LineCount > 1) {
        // The line before is the open line again. It ends where the empty
        // one began, but maybe in an older block: the empty one may have
        // moved on to a block of its own, which must not stay the last.
        --m_LineCount;
        while (lastBlockNumber() > entry(m_LineCount - 1).block) {
            retire(std::move(m_Blocks.back()));
            m_Blocks.pop_back();
        }
        return 1;
    }
    return 0;
}

void TextLines::clear()
{
    // The memory goes back too, all but one empty block.
    m_FirstLineNumber += m_LineCount;
    m_Blocks.clear();
    m_Spare = {};
    m_Blocks.push_back(newBlock(0));
    m_Blocks.back().origin = m_End;
    m_FirstBlock = 0;
    m_Lines.assign(kInitialLines, {});
    m_Head = 0;
    m_LineCount = 0;
    pushLine();
}

} // namespace vellmar
