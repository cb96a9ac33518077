#include "ReceiveLines.h"

#include <algorithm>
#include <cstring>

namespace vellmar {

namespace {

constexpr std::size_t kInitialLines = 1024; // a power of two, as the ring stays

} // namespace

ReceiveLines::ReceiveLines() : m_Starts(kInitialLines) { pushLineStart(0); }

std::int64_t ReceiveLines::start(qsizetype index) const
{
    return m_Starts[(m_Head + static_cast<std::size_t>(index)) & (m_Starts.size() - 1)];
}

std::int64_t ReceiveLines::end(qsizetype index) const
{
    return index + 1 < m_LineCount ? start(index + 1) : m_End;
}

QStringView ReceiveLines::line(qsizetype index) const
{
    const std::int64_t first = start(index);
    return {m_Chars.get() + (first - m_Origin), static_cast<qsizetype>(end(index) - first)};
}

qsizetype ReceiveLines::characterCount() const
{
    return static_cast<qsizetype>(m_End - start(0)) + m_LineCount - 1;
}

qsizetype ReceiveLines::offsetOfLine(qsizetype index) const
{
    return static_cast<qsizetype>(start(index) - start(0)) + index;
}

qsizetype ReceiveLines::lineAtOffset(qsizetype offset) const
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

QString ReceiveLines::text(qsizetype first, qsizetype last) const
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

void ReceiveLines::pushLineStart(std::int64_t position)
{
    if (static_cast<std::size_t>(m_LineCount) == m_Starts.size()) {
        std::vector<std::int64_t> grown(m_Starts.size() * 2);
        for (qsizetype i = 0; i < m_LineCount; ++i) {
            grown[static_cast<std::size_t>(i)] = start(i);
        }
        m_Starts.swap(grown);
        m_Head = 0;
    }
    m_Starts[(m_Head + static_cast<std::size_t>(m_LineCount)) & (m_Starts.size() - 1)] = position;
    ++m_LineCount;
}

void ReceiveLines::ensureRoom(qsizetype count)
{
    if (m_Capacity - static_cast<qsizetype>(m_End - m_Origin) >= count) {
        return;
    }
    const std::int64_t first = start(0);
    const auto kept = static_cast<qsizetype>(m_End - first);
    // Moving what is kept to the front once a tenth of the block is free
    // moves each character at most nine times over, and keeps the block
    // within a quarter of what it holds.
    if (kept + count <= m_Capacity / 10 * 9) {
        std::memmove(m_Chars.get(), m_Chars.get() + (first - m_Origin), static_cast<std::size_t>(kept) * sizeof(char16_t));
    } else {
        const qsizetype capacity = std::max<qsizetype>((kept + count) / 4 * 5, 4096);
        auto chars = std::make_unique_for_overwrite<char16_t[]>(static_cast<std::size_t>(capacity));
        if (kept > 0) {
            std::memcpy(chars.get(), m_Chars.get() + (first - m_Origin), static_cast<std::size_t>(kept) * sizeof(char16_t));
        }
        m_Chars = std::move(chars);
        m_Capacity = capacity;
    }
    m_Origin = first;
}

qsizetype ReceiveLines::countedLines() const
{
    const qsizetype last = m_LineCount - 1;
    return start(last) == m_End ? last : m_LineCount;
}

ReceiveLines::Cut ReceiveLines::append(QStringView text, QString* cutText)
{
    if (text.isEmpty()) {
        return {};
    }
    ensureRoom(text.size());
    for (qsizetype from = 0;;) {
        const qsizetype lineEnd = text.indexOf(u'\n', from);
        const qsizetype until = lineEnd < 0 ? text.size() : lineEnd;
        std::memcpy(m_Chars.get() + (m_End - m_Origin), text.utf16() + from,
                    static_cast<std::size_t>(until - from) * sizeof(char16_t));
        m_End += until - from;
        if (lineEnd < 0) {
            break;
        }
        pushLineStart(m_End);
        from = lineEnd + 1;
    }

    qsizetype cut = std::max<qsizetype>(0, countedLines() - kReceiveLines);
    while (cut < m_LineCount - 1 && (m_End - start(cut)) * qsizetype{sizeof(char16_t)} > kReceiveTextBytes) {
        ++cut;
    }
    if (cut == 0) {
        return {};
    }
    const Cut done{cut, offsetOfLine(cut)};
    if (cutText != nullptr) {
        *cutText = this->text(0, done.characters);
    }
    m_Head = (m_Head + static_cast<std::size_t>(cut)) & (m_Starts.size() - 1);
    m_LineCount -= cut;
    m_FirstLineNumber += cut;
    return done;
}

void ReceiveLines::clear()
{
    // The memory goes back too: an emptied area holds nothing.
    m_FirstLineNumber += m_LineCount;
    m_Chars.reset();
    m_Capacity = 0;
    m_Origin = m_End;
    m_Starts.assign(kInitialLines, 0);
    m_Head = 0;
    m_LineCount = 0;
    pushLineStart(m_End);
}

} // namespace vellmar
