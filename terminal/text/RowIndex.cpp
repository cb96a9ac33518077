// SPDX-License-Identifier: MIT
#include "RowIndex.h"

#include <algorithm>
#include <cmath>

namespace vellmar {

// Maps lines of text to wrapped rows and back. relayout rebuilds everything, while appended and
// lastLineShrank run after the store has changed and lay out again only from a known row start
// near its end where they can. Lookups find the line by binary search in m_FirstRow, then walk
// from the nearest checkpoint. Row numbers inside are absolute and stay as they are when lines
// leave the front; rowCount, firstRowOf and lineOfRow subtract the first one. The store and the
// layout are held by reference and must outlive the index.
RowIndex::RowIndex(const TextLines& lines, const RowLayout& layout) : m_Lines(lines), m_Layout(layout)
{
    relayout(m_Width);
}

void RowIndex::relayout(qreal width)
{
    forgetStale();
    // The cached counts depend on the width and are keyed by advance, so a new font at the same
    // width can keep them.
    if (width != m_Width) {
        m_PerRow.clear();
    }
    m_Width = width;
    m_Checkpoints.clear();
    m_FirstRow.clear();
    m_EndRow = 0;
    for (qsizetype index = 0; index < m_Lines.lineCount(); ++index) {
        // Must come before the layout of the line, which reads this entry and moves m_EndRow past
        // the line's rows.
        m_FirstRow.push_back(m_EndRow);
        if (const RowLayout::Uniform uniform = uniformOf(index); uniform.holds()) {
            layOutUniform(index, uniform);
        } else {
            layOut(index, 0, 0);
        }
    }
}

RowLayout::Uniform RowIndex::uniformOf(qsizetype index)
{
    // Looked at when a width needs it, not on every append: once for each
    // character, and never again for a line found mixed.
    const auto at = static_cast<std::size_t>(index);
    // relayout asks for the lines in order from 0, so the entry wanted is at most one past the
    // end.
    if (at == m_Uniform.size()) {
        m_Uniform.emplace_back();
    }
    Known& known = m_Uniform[at];
    const QStringView line = m_Lines.line(index);
    if (known.looked > 0 && known.looked < line.size() && line[known.looked].isLowSurrogate()
        && line[known.looked - 1].isHighSurrogate()) {
        // A pair that came in two appends: its first half was looked at as
        // a character of its own.
        known = {};
    }
    if (known.looked < line.size() && !std::isnan(known.uniform.advance)) {
        // With 100 of 130 units looked at, only the last 30 are measured and joined to what is
        // known.
        known.uniform = RowLayout::joined(known.uniform, m_Layout.uniformOf(line, known.looked));
        known.looked = line.size();
    }
    return known.uniform;
}

void RowIndex::forgetStale()
{
    if (m_Generation != m_Layout.generation()) {
        m_Generation = m_Layout.generation();
        m_Uniform.clear();
    }
    // With m_UniformFrom at 10 and a first line now numbered 13, three entries go; the clamp
    // covers a cut longer than the deque.
    const std::int64_t cut = std::clamp<std::int64_t>(m_Lines.firstLineNumber() - m_UniformFrom, 0,
                                                      static_cast<std::int64_t>(m_Uniform.size()));
    m_Uniform.erase(m_Uniform.begin(), m_Uniform.begin() + cut);
    m_UniformFrom = m_Lines.firstLineNumber();
    if (static_cast<qsizetype>(m_Uniform.size()) > m_Lines.lineCount()) {
        m_Uniform.resize(static_cast<std::size_t>(m_Lines.lineCount()));
    }
}

const std::vector<qsizetype>* RowIndex::checkpointsOf(qsizetype index) const
{
    // Keyed by line number rather than index, so a cut at the front leaves the keys of the
    // remaining lines valid.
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
        // Keeps the checkpoints up to the row to resume from: at row 130 those of rows 64 and 128
        // stay, and that of row 192 is found anew.
        checkpoints->resize(static_cast<std::size_t>(row / kCheckpointRows));
    }
    // A row that ends exactly at the line's end is the last one, so no empty row follows it; an
    // empty line still counts as one row.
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
    // The row number is zero-based, hence the 1. This sets the end of all rows, so the line must
    // be the last one in m_FirstRow.
    m_EndRow = m_FirstRow[static_cast<std::size_t>(index)] + row + 1;
    m_LastRowStart = from;
}

void RowIndex::layOutUniform(qsizetype index, RowLayout::Uniform uniform)
{
    auto found = std::find_if(m_PerRow.begin(), m_PerRow.end(),
                              [&](const auto& known) { return known.first == uniform.advance; });
    if (found == m_PerRow.end()) {
        found = m_PerRow.insert(m_PerRow.end(), {uniform.advance, RowLayout::perRow(uniform.advance, m_Width)});
    }
    // Columns count UTF-16 units, so 80 characters of two units each make a row of 160.
    const qsizetype rowUnits = found->second * uniform.units;
    const qsizetype length = m_Lines.line(index).size();
    // Rounds up: at 160 units a row, a length of 160 gives one row and 161 gives two. The max
    // gives an empty line its one row.
    const qsizetype rows = std::max<qsizetype>(1, (length + rowUnits - 1) / rowUnits);
    if (rows > kCheckpointRows) {
        std::vector<qsizetype>& checkpoints = m_Checkpoints[m_Lines.firstLineNumber() + index];
        checkpoints.clear();
        // Row 64 exists only from 65 rows on; 150 rows get checkpoints for rows 64 and 128.
        for (qsizetype row = kCheckpointRows; row < rows; row += kCheckpointRows) {
            checkpoints.push_back(row * rowUnits);
        }
    }
    m_EndRow = m_FirstRow[static_cast<std::size_t>(index)] + rows;
    m_LastRowStart = (rows - 1) * rowUnits;
}

void RowIndex::appended(const TextLines::Cut& cut)
{
    // Still the line count from before the append, since m_FirstRow has not been touched yet.
    const auto before = static_cast<qsizetype>(m_FirstRow.size());
    forgetStale();
    if (cut.lines >= before || cut.trimmed > 0) {
        // What is left of the rows laid out starts anew: the lines that the
        // append brought, or its last line trimmed at its front, which is
        // looked at again from its new start.
        const qsizetype open = before - 1 - cut.lines;
        // Drops what is known of the formerly last line and of those after it, as its front may
        // have changed.
        if (open >= 0 && open < static_cast<qsizetype>(m_Uniform.size())) {
            m_Uniform.resize(static_cast<std::size_t>(open));
        }
        relayout(m_Width);
        return;
    }
    m_FirstRow.erase(m_FirstRow.begin(), m_FirstRow.begin() + cut.lines);
    m_Checkpoints.erase(m_Checkpoints.begin(), m_Checkpoints.lower_bound(m_Lines.firstLineNumber()));
    // The formerly last line under its new index: with 5 lines before and 2 cut, index 4 becomes
    // 2.
    const qsizetype open = before - 1 - cut.lines;
    // Only the last row can take in more text, so wrapping resumes at its start. This must precede
    // the loop below: rowsOf and m_LastRowStart still describe this line only while it is the last
    // entry.
    layOut(open, rowsOf(open) - 1, m_LastRowStart);
    for (qsizetype index = open + 1; index < m_Lines.lineCount(); ++index) {
        m_FirstRow.push_back(m_EndRow);
        layOut(index, 0, 0);
    }
}

void RowIndex::lastLineShrank()
{
    forgetStale();
    while (static_cast<qsizetype>(m_FirstRow.size()) > m_Lines.lineCount()) {
        // The key is worked out from the size before the pop, while the line is still counted.
        m_Checkpoints.erase(m_Lines.firstLineNumber() + static_cast<std::int64_t>(m_FirstRow.size()) - 1);
        m_FirstRow.pop_back();
    }
    const qsizetype last = m_Lines.lineCount() - 1;
    if (static_cast<std::size_t>(last) < m_Uniform.size()) {
        // What comes in its place is not looked at yet.
        Known& known = m_Uniform[static_cast<std::size_t>(last)];
        known.looked = std::min(known.looked, m_Lines.line(last).size());
    }
    // From the last row known to begin within what is left of the line.
    qsizetype row = 0;
    qsizetype from = 0;
    if (const std::vector<qsizetype>* checkpoints = checkpointsOf(last)) {
        // Counts only checkpoints strictly before the line's end, since one at the end would begin
        // an empty row. With checkpoints 5120 and 10240 and a length of 10240, layout resumes at
        // row 64 from 5120.
        const auto within = std::lower_bound(checkpoints->begin(), checkpoints->end(), m_Lines.line(last).size())
                            - checkpoints->begin();
        if (within > 0) {
            row = within * kCheckpointRows;
            from = (*checkpoints)[static_cast<std::size_t>(within - 1)];
        }
    }
    // Also resets m_EndRow and m_LastRowStart, which may still describe a line dropped above.
    layOut(last, row, from);
}

qsizetype RowIndex::rowsOf(qsizetype index) const
{
    const auto at = static_cast<std::size_t>(index);
    // The last line has no successor, so m_EndRow takes its place.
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
    // The last row of the last line is known without a walk.
    if (index == m_Lines.lineCount() - 1 && rowInLine == rowsOf(index) - 1) {
        return m_LastRowStart;
    }
    qsizetype row = 0;
    qsizetype from = 0;
    if (const std::vector<qsizetype>* checkpoints = checkpointsOf(index); checkpoints != nullptr) {
        // For row 130 the walk starts at the checkpoint of row 128 and takes two steps.
        const auto passed = std::min<qsizetype>(rowInLine / kCheckpointRows, static_cast<qsizetype>(checkpoints->size()));
        if (passed > 0) {
            row = passed * kCheckpointRows;
            from = (*checkpoints)[static_cast<std::size_t>(passed - 1)];
        }
    }
    const QStringView line = m_Lines.line(index);
    // A row past the line's last one stops the walk at the line's end, which is then returned.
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
        // A checkpoint equal to the column counts as passed, because the column that begins a row
        // belongs to that row.
        const auto passed = std::upper_bound(checkpoints->begin(), checkpoints->end(), column) - checkpoints->begin();
        if (passed > 0) {
            row = passed * kCheckpointRows;
            from = (*checkpoints)[static_cast<std::size_t>(passed - 1)];
        }
    }
    const QStringView line = m_Lines.line(index);
    for (;; ++row) {
        const qsizetype end = m_Layout.rowEnd(line, from, m_Width);
        // A column at a row's end belongs to the next row, except at the line's end: with rows of
        // 80 and a length of 160, columns 80 and 160 are both on row 1.
        if (column < end || end >= line.size()) {
            return row;
        }
        from = end;
    }
}

} // namespace vellmar
