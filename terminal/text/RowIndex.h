// SPDX-License-Identifier: MIT
// The rows of every line a store keeps, at one wrap width: how many each
// line has and where they begin, kept up to date as the store changes at
// its two ends. An append costs what it appends: the last line goes on
// wrapping from the start of its last row, and lines cut from the front
// take their rows with them. Only a new width or font lays out everything
// again; at a new width, the rows of a line whose characters all share one
// advance (RowLayout::Uniform) are worked out from its length, so that
// only the other lines are walked.
//
// Rows are counted from the first row of the oldest kept line. Within a
// line, the start of every kCheckpointRows-th row is kept, so that finding
// any row of a long line walks at most that many rows.
#pragma once

#include "RowLayout.h"
#include "TextLines.h"

#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace vellmar {

class RowIndex {
public:
    static constexpr qsizetype kCheckpointRows = 64;

    RowIndex(const TextLines& lines, const RowLayout& layout);

    // Lays out every line at `width`.
    void relayout(qreal width);
    qreal width() const { return m_Width; }

    // The store took an append that cut `cut`.
    void appended(const TextLines::Cut& cut);
    // The store's last line got shorter or lost its line end.
    void lastLineShrank();

    std::int64_t rowCount() const { return m_EndRow - m_FirstRow.front(); }
    // The first row of line `index`, and how many rows it has.
    std::int64_t firstRowOf(qsizetype index) const { return m_FirstRow[static_cast<std::size_t>(index)] - m_FirstRow.front(); }
    qsizetype rowsOf(qsizetype index) const;
    // The line that holds `row` (clamped to the rows there are), and the
    // row's number within that line.
    std::pair<qsizetype, qsizetype> lineOfRow(std::int64_t row) const;
    // Where row `rowInLine` of line `index` begins.
    qsizetype rowStart(qsizetype index, qsizetype rowInLine) const;
    // The row within line `index` that holds `column`; the line's end is on
    // its last row.
    qsizetype rowInLineOf(qsizetype index, qsizetype column) const;

private:
    // Lays out line `index` from its row `row`, which begins at `from`, to
    // its end.
    void layOut(qsizetype index, qsizetype row, qsizetype from);
    // Lays out line `index`, whose characters share `uniform`, without
    // walking it.
    void layOutUniform(qsizetype index, RowLayout::Uniform uniform);
    // What the characters of line `index` share, looking at those not
    // looked at yet.
    RowLayout::Uniform uniformOf(qsizetype index);
    // Forgets what is known of lines the store no longer keeps, and of
    // every line once the measure has changed.
    void forgetStale();
    const std::vector<qsizetype>* checkpointsOf(qsizetype index) const;

    const TextLines& m_Lines;
    const RowLayout& m_Layout;
    qreal m_Width = 1;
    // The absolute first row of each kept line, and the row after the last.
    std::deque<std::int64_t> m_FirstRow{0};
    std::int64_t m_EndRow = 1;
    // Where the last line's last row begins.
    qsizetype m_LastRowStart = 0;
    // By line number, for lines of more than kCheckpointRows rows: where
    // rows kCheckpointRows, 2 * kCheckpointRows, … begin.
    std::map<std::int64_t, std::vector<qsizetype>> m_Checkpoints;
    // What the characters of the kept lines share, from line number
    // m_UniformFrom on, as of the measure's generation m_Generation: for
    // each line, of its first `looked` characters. Lines past its end are
    // not looked at yet.
    struct Known {
        RowLayout::Uniform uniform;
        qsizetype looked = 0;
    };
    std::deque<Known> m_Uniform;
    std::int64_t m_UniformFrom = 0;
    std::uint64_t m_Generation = 0;
    // How many characters a row of the width holds, by advance.
    std::vector<std::pair<float, qsizetype>> m_PerRow;
};

} // namespace vellmar
