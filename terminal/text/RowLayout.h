// SPDX-License-Identifier: MIT
// How a line breaks into rows on screen, from the widths of its characters:
// a row holds what fits in the width, and at least one character; a
// surrogate pair is one character and never split; a tab reaches to the
// next tab stop counted from the row's start; no character is narrower
// than one unit (a pixel on screen), so that every row ends within the
// width. Nothing here knows fonts: the widths come from a measure, asked
// once per character until the measure changes.
//
// Painting, hit-testing and the places of characters all go through here,
// so what is drawn, what a click finds and where rows break agree.
#pragma once

#include <QStringView>

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

namespace vellmar {

class RowLayout {
public:
    using Measure = std::function<qreal(char32_t character)>;

    RowLayout(Measure measure, qreal tabStop);

    // The measure answers differently from now on (another font).
    void remeasure();
    // Counts the calls of remeasure().
    std::uint64_t generation() const { return m_Generation; }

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

    // What all characters of a stretch share, when they do: one advance and
    // one size in code units. Such a stretch has the same number of
    // characters in every row but its last, so its rows are worked out
    // rather than walked (the common case: a fixed font, no tabs).
    struct Uniform {
        // 0 when there are no characters; NaN when they differ, or one is a
        // tab (whose advance depends on where it is).
        float advance = 0;
        qsizetype units = 1;

        bool holds() const { return advance > 0; }
    };
    // What the characters of `line` from `from` on share.
    Uniform uniformOf(QStringView line, qsizetype from) const;
    // Two stretches as one.
    static Uniform joined(Uniform first, Uniform second);
    // How many characters of one `advance` a row of `width` holds, as
    // rowEnd() counts them.
    static qsizetype perRow(qreal advance, qreal width);

private:
    qreal widthOf(char32_t character) const;

    Measure m_Measure;
    qreal m_TabStop;
    std::uint64_t m_Generation = 0;
    // NaN until a character is first measured.
    mutable std::vector<float> m_Widths;
    // Characters outside the Basic Multilingual Plane, as they are met.
    mutable std::unordered_map<char32_t, float> m_Wide;
};

} // namespace vellmar
