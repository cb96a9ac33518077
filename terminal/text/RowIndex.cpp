// SPDX-License-Identifier: MIT
#include "RowIndex.h"

#include <algorithm>

namespace vellmar {

RowIndex::RowIndex(const TextLines& lines, const RowLayout& layout) : m_Lines(lines), m_Layout(layout)
{
    relayout(m_Width);
}

void RowIndex::relayout(qreal width)
{
    m_Width = width;
    m_Checkpoints.clear();
    m_FirstRow.clear();
    m_EndRow = 0;
    for (qsizetype index = 0; index < m_Lines.lineCount(); ++index) {
        m_FirstRow.push_back(m_EndRow);
        layOut(index, 0, 0);
    }
}

const std::vector<qsizetype>* RowIndex::checkpointsOf(qsizetype index) const
{
    const auto found = m_Checkpoints.find(m_Lines.firstLineNumber() + index);
    return found == m_Checkpoints.end() ? nullptr : &found->second;
}

void RowIndex::layOut(qsizetype index, qsizetype row, qsizetype from)
{
    const QStringView line = m_Lines.line(index);
    const std::int64_t number = m_Lines.firstLineNumber() + index;
    std::vector<qsizetype>* checkpoints = nullptr;
    if (const auto found = m_Checkpoints.find(number); found != m_Checkpoints.end()) {
        checkpoints = &found->second;
        checkpoints->resize(static_cast<std::size_t>(row / kCheckpointRows));
    }
    for (qsizetype end = m_Layout.rowEnd(line, from, m_Width); end < line.size();
         end = m_Layout.rowEnd(line, from, m_Width)) {
        ++row;
        from = end;
        if (row % kCheckpointRows == 0) {
            if (checkpoints == nullptr) {
                checkpoints = &m_Checkpoints[number];
            }
            checkpoints->push_back(from);
        }
    }
    m_EndRow = m_FirstRow[static_cast<std::size_t>(index)] + row + 1;
    m_LastRowStart = from;
}

void RowIndex::appended(const TextLines::Cut& cut)
{
    const auto before = static_cast<qsizetype>(m_FirstRow.size());
    if (cut.lines >= before || cut.trimmed > 0) {
        // Nothing laid out is left as it was; what is left is one line or
        // the newest lines, no more than the append brought.
        relayout(m_Width);
        return;
    }
    m_FirstRow.erase(m_FirstRow.begin(), m_FirstRow.begin() + cut.lines);
    m_Checkpoints.erase(m_Checkpoints.begin(), m_Checkpoints.lower_bound(m_Lines.firstLineNumber()));
    const qsizetype open = before - 1 - cut.lines;
    layOut(open, rowsOf(open) - 1, m_LastRowStart);
    for (qsizetype index = open + 1; index < m_Lines.lineCount(); ++index) {
        m_FirstRow.push_back(m_EndRow);
        layOut(index, 0, 0);
    }
}

void RowIndex::lastLineShrank()
{
    while (static_cast<qsizetype>(m_FirstRow.size()) > m_Lines.lineCount()) {
        m_Checkpoints.erase(m_Lines.firstLineNumber() + static_cast<std::int64_t>(m_FirstRow.size()) - 1);
        m_FirstRow.pop_back();
    }
    // From the last row known to begin within what is left of the line.
    const qsizetype last = m_Lines.lineCount() - 1;
    qsizetype row = 0;
    qsizetype from = 0;
    if (const std::vector<qsizetype>* checkpoints = checkpointsOf(last)) {
        const auto within = std::lower_bound(checkpoints->begin(), checkpoints->end(), m_Lines.line(last).size())
                            - checkpoints->begin();
        if (within > 0) {
            row = within * kCheckpointRows;
            from = (*checkpoints)[static_cast<std::size_t>(within - 1)];
        }
    }
    layOut(last, row, from);
}

qsizetype RowIndex::rowsOf(qsizetype index) const
{
    const auto at = static_cast<std::size_t>(index);
    return static_cast<qsizetype>((at + 1 < m_FirstRow.size() ? m_FirstRow[at + 1] : m_EndRow) - m_FirstRow[at]);
}

std::pair<qsizetype, qsizetype> RowIndex::lineOfRow(std::int64_t row) const
{
    const std::int64_t wanted = m_FirstRow.front() + std::clamp<std::int64_t>(row, 0, rowCount() - 1);
    const auto found = std::upper_bound(m_FirstRow.begin(), m_FirstRow.end(), wanted) - 1;
    return {static_cast<qsizetype>(found - m_FirstRow.begin()), static_cast<qsizetype>(wanted - *found)};
}

qsizetype RowIndex::rowStart(qsizetype index, qsizetype rowInLine) const
{
    if (index == m_Lines.lineCount() - 1 && rowInLine == rowsOf(index) - 1) {
        return m_LastRowStart;
    }
    qsizetype row = 0;
    qsizetype from = 0;
    if (const std::vector<qsizetype>* checkpoints = checkpointsOf(index); checkpoints != nullptr) {
        const auto passed = std::min<qsizetype>(rowInLine / kCheckpointRows, static_cast<qsizetype>(checkpoints->size()));
        if (passed > 0) {
            row = passed * kCheckpointRows;
            from = (*checkpoints)[static_cast<std::size_t>(passed - 1)];
        }
    }
    const QStringView line = m_Lines.line(index);
    for (; row < rowInLine && from < line.size(); ++row) {
        from = m_Layout.rowEnd(line, from, m_Width);
    }
    return from;
}

qsizetype RowIndex::rowInLineOf(qsizetype index, qsizetype column) const
{
    qsizetype row = 0;
    qsizetype from = 0;
    if (const std::vector<qsizetype>* checkpoints = checkpointsOf(index); checkpoints != nullptr) {
        const auto passed = std::upper_bound(checkpoints->begin(), checkpoints->end(), column) - checkpoints->begin();
        if (passed > 0) {
            row = passed * kCheckpointRows;
            from = (*checkpoints)[static_cast<std::size_t>(passed - 1)];
        }
    }
    const QStringView line = m_Lines.line(index);
    for (;; ++row) {
        const qsizetype end = m_Layout.rowEnd(line, from, m_Width);
        if (column < end || end >= line.size()) {
            return row;
        }
        from = end;
    }
}

} // namespace vellmar
