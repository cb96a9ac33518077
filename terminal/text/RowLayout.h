// SPDX-License-Identifier: MIT
// How a line breaks into rows on screen, from the widths of its characters:
// a row holds what fits in the width, and at least one character; a
// surrogate pair is one character and never split; a tab reaches to the
// next tab stop counted from the row's start. Nothing here knows fonts: the
// widths come from a measure, asked once per character of the Basic
// Multilingual Plane (the rest, being rare, each time).
//
// Painting, hit-testing and the places of characters all go through here,
// so what is drawn, what a click finds and where rows break agree.
#pragma once

#include <QStringView>

#include <functional>
#include <vector>

namespace vellmar {

class RowLayout {
public:
    using Measure = std::function<qreal(char32_t character)>;

    RowLayout(Measure measure, qreal tabStop);

    // The measure answers differently from now on (another font).
    void remeasure();

    // The character at `at`: how many code units it takes (2 for a pair)
    // and how far it advances a row at `x` from the row's start.
    qsizetype unitsAt(QStringView line, qsizetype at) const;
    qreal advance(QStringView line, qsizetype at, qreal x) const;

    // Where the row that begins at `from` ends: at the line's end, or
    // before the first character that would cross `width`.
    qsizetype rowEnd(QStringView line, qsizetype from, qreal width) const;
    // How far `column` lies from the start of the row that begins at
    // `from`.
    qreal xOf(QStringView line, qsizetype from, qsizetype column) const;
    // The column in the row [from, to) nearest to `x`: before the first
    // character whose middle lies right of it, `to` if none does.
    qsizetype columnAt(QStringView line, qsizetype from, qsizetype to, qreal x) const;

private:
    qreal widthOf(char32_t character) const;

    Measure m_Measure;
    qreal m_TabStop;
    // NaN until a character is first measured.
    mutable std::vector<float> m_Widths;
};

} // namespace vellmar
