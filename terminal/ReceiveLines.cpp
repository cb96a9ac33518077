// SPDX-License-Identifier: MIT
#include "ReceiveLines.h"

#include <algorithm>
#include <cstring>

namespace vellmar {

namespace {

// Also the ring size that clear() goes back to.
constexpr std::size_t kInitialLines = 1024; // a power of two, as the ring stays
// Characters per block; a longer line gets a block of its own size.
constexpr qsizetype kBlockChars = 64 * 1024;

} // namespace

// The open line exists from the start, so the line count is never 0 and entry(0) and
// entry(m_LineCount - 1) need no test for an empty store.
ReceiveLines::ReceiveLines() : m_Lines(kInitialLines) { pushLine(); }

ReceiveLines::Line& ReceiveLines::entry(qsizetype index)
{
    // The mask wraps the index round the ring and works only while the size is a power of two:
    // with 1024 entries and m_Head at 1020, index 6 lands in slot 2. The index itself is not
    // checked.
    return m_Lines[(m_Head + static_cast<std::size_t>(index)) & (m_Lines.size() - 1)];
}

const ReceiveLines::Line& ReceiveLines::entry(qsizetype index) const
{
    return m_Lines[(m_Head + static_cast<std::size_t>(index)) & (m_Lines.size() - 1)];
}

std::int64_t ReceiveLines::end(qsizetype index) const
{
    // Line ends are not stored, so a line stops exactly where the next one starts.
    return index + 1 < m_LineCount ? entry(index + 1).start : m_End;
}

QStringView ReceiveLines::line(qsizetype index) const
{
    const Line& found = entry(index);
    return {found.chars, static_cast<qsizetype>(end(index) - found.start)};
}

qsizetype ReceiveLines::characterCount() const
{
    // One "\n" between each two lines: "a\nb\n" stores 2 characters in 3 lines, which gives 2 + 3
    // - 1 = 4.
    return static_cast<qsizetype>(m_End - entry(0).start) + m_LineCount - 1;
}

qsizetype ReceiveLines::offsetOfLine(qsizetype index) const
{
    // The index stands for the line ends before this line: for "a\nb\n" the offsets are 0, 2 and
    // 4. They rise strictly even across empty lines, which the binary search in lineAtOffset()
    // needs.
    return static_cast<qsizetype>(entry(index).start - entry(0).start) + index;
}

qsizetype ReceiveLines::lineAtOffset(qsizetype offset) const
{
    // The last line whose offset is not past `offset`.
    qsizetype low = 0;
    qsizetype high = m_LineCount - 1;
    while (low < high) {
        // Rounded up, since low = middle would otherwise repeat forever once low and high are
        // neighbours.
        const qsizetype middle = low + (high - low + 1) / 2;
        if (offsetOfLine(middle) <= offset) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

QString ReceiveLines::text(qsizetype first, qsizetype last) const
{
    // Out of range or reversed arguments shrink to a valid, possibly empty range, and this keeps
    // the loop from walking past the last line.
    first = std::clamp<qsizetype>(first, 0, characterCount());
    last = std::clamp<qsizetype>(last, first, characterCount());
    QString joined;
    joined.reserve(last - first);
    qsizetype index = lineAtOffset(first);
    for (qsizetype at = first; at < last;) {
        const QStringView chars = line(index);
        const qsizetype column = at - offsetOfLine(index);
        // A column equal to the line's length is the "\n" behind it. For lines "ab" and "c",
        // text(1, 4) takes "b", then the break at offset 2, then "c".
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

void ReceiveLines::pushLine()
{
    // The ring is full. The entries are unrolled in order, oldest at slot 0, while m_Head and the
    // old size still describe them; only then may the two change.
    if (static_cast<std::size_t>(m_LineCount) == m_Lines.size()) {
        std::vector<Line> grown(m_Lines.size() * 2);
        for (qsizetype i = 0; i < m_LineCount; ++i) {
            grown[static_cast<std::size_t>(i)] = entry(i);
        }
        m_Lines.swap(grown);
        m_Head = 0;
    }
    // The new line starts where the stored text ends. Without a block yet it has no address;
    // appendToOpenLine() sets one with the first characters.
    char16_t* at = m_Blocks.empty() ? nullptr : m_Blocks.back().chars.get() + m_Blocks.back().used;
    m_Lines[(m_Head + static_cast<std::size_t>(m_LineCount)) & (m_Lines.size() - 1)] = {m_End, at};
    ++m_LineCount;
}

void ReceiveLines::appendToOpenLine(QStringView chars)
{
    Line& open = entry(m_LineCount - 1);
    const auto length = static_cast<qsizetype>(m_End - open.start);
    if (m_Blocks.empty() || m_Blocks.back().capacity - m_Blocks.back().used < chars.size()) {
        // The open line moves on to a new block: lines never straddle two.
        Block block;
        if (m_Spare.capacity >= length + chars.size()) {
            block = std::move(m_Spare);
            // Moving a Block empties its pointer but leaves its capacity, so without this reset
            // the spare would still look usable.
            m_Spare = {};
        } else {
            block.capacity = std::max(kBlockChars, length + chars.size());
            block.chars = std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(block.capacity));
        }
        if (length > 0) {
            std::memcpy(block.chars.get(), open.chars, static_cast<std::size_t>(length) * sizeof(char16_t));
            // The moved characters no longer count in the old block, whose used part ends again
            // with its last complete line.
            m_Blocks.back().used -= length;
        }
        block.used = length;
        open.chars = block.chars.get();
        m_Blocks.push_back(std::move(block));
    }
    Block& last = m_Blocks.back();
    std::memcpy(last.chars.get() + last.used, chars.utf16(), static_cast<std::size_t>(chars.size()) * sizeof(char16_t));
    last.used += chars.size();
    m_End += chars.size();
}

void ReceiveLines::dropUnusedBlocks()
{
    // Blocks before the one that holds the oldest line hold nothing kept.
    const char16_t* oldest = entry(0).chars;
    while (m_Blocks.size() > 1) {
        const Block& first = m_Blocks.front();
        if (oldest >= first.chars.get() && oldest <= first.chars.get() + first.used) {
            break;
        }
        // One goes back into use at once: a flood would otherwise map
        // and fault in a fresh block for every one it drops.
        if (first.capacity == kBlockChars && !m_Spare.chars) {
            m_Spare = std::move(m_Blocks.front());
            m_Spare.used = 0;
        }
        m_Blocks.pop_front();
    }
}

qsizetype ReceiveLines::countedLines() const
{
    const qsizetype last = m_LineCount - 1;
    // After "a\nb\n" the open line is empty and only 2 of the 3 lines count against kReceiveLines.
    return entry(last).start == m_End ? last : m_LineCount;
}

ReceiveLines::Cut ReceiveLines::append(QStringView text, QString* cutText)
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

    qsizetype cut = std::max<qsizetype>(0, countedLines() - kReceiveLines);
    // The open last line is never cut, so at least one line remains. The bound of 32 MiB is
    // 16777216 characters, line ends not counted.
    while (cut < m_LineCount - 1 && (m_End - entry(cut).start) * qsizetype{sizeof(char16_t)} > kReceiveTextBytes) {
        ++cut;
    }
    if (cut == 0) {
        return {};
    }
    // The offset of the first line that stays is the length of what goes, including the "\n" after
    // the last line cut.
    const Cut done{cut, offsetOfLine(cut)};
    // Must come before m_Head moves on, while the cut lines are still reachable.
    if (cutText != nullptr) {
        *cutText = this->text(0, done.characters);
    }
    m_Head = (m_Head + static_cast<std::size_t>(cut)) & (m_Lines.size() - 1);
    m_LineCount -= cut;
    m_FirstLineNumber += cut;
    dropUnusedBlocks();
    return done;
}

void ReceiveLines::clear()
{
    // The memory goes back too: an emptied area holds nothing.
    m_FirstLineNumber += m_LineCount;
    // m_End runs on, since only differences between positions matter; pushLine() below opens the
    // new first line at that position.
    m_Blocks.clear();
    m_Spare = {};
    m_Lines.assign(kInitialLines, {});
    m_Head = 0;
    m_LineCount = 0;
    pushLine();
}

} // namespace vellmar
