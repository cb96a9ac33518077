// SPDX-License-Identifier: MIT
// Control characters drawn legibly whatever fonts are installed: the
// control pictures (U+2400 to U+2421), and raw control characters as the
// picture that stands for them, each as its abbreviation (NUL, SOH, … US,
// SP, DEL) in small capitals inside a thin box, sized from the text's font
// and as wide as the abbreviation needs. Only the drawing changes: the text
// keeps its characters.
#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPixmap>

#include <array>

class QPainter;
class QPointF;

namespace vellmar {

class ControlBoxes {
public:
    // The control picture that `character` is drawn as, or 0 when it is
    // drawn as itself (a tab is a gap, not a box).
    static char32_t pictureOf(char32_t character)
    {
        if (character < 0x20 && character != u'\t') {
            return 0x2400 + character;
        }
        if (character == 0x7F) {
            return 0x2421;
        }
        return character >= 0x2400 && character <= 0x2421 ? character : 0;
    }

    // Sizes the boxes for text in `font`, in rows `rowHeight` high.
    void setFont(const QFont& font, int rowHeight);
    // The width of the box for `picture`.
    qreal width(char32_t picture) const { return m_Widths[picture - 0x2400]; }
    // Draws the box for `picture` in the cell whose top left is `at`.
    void draw(QPainter& painter, QPointF at, char32_t picture, const QColor& color);

private:
    QPixmap render(char32_t picture, const QColor& color, qreal ratio) const;

    QFont m_Font;
    int m_RowHeight = 1;
    int m_BoxHeight = 1;
    int m_Padding = 1;
    std::array<qreal, 0x22> m_Widths{};
    // Each box drawn once per colour and device pixel ratio.
    QHash<quint64, QPixmap> m_Drawn;
    qreal m_DrawnRatio = 0;
};

} // namespace vellmar
