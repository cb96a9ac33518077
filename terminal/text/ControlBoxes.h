// SPDX-License-Identifier: MIT
// Control characters drawn legibly whatever fonts are installed: the
// control pictures (U+2400 to U+2421) and raw C0 controls as the picture
// that stands for them, the C1 controls (U+0080 to U+009F) and the soft
// hyphen, which fonts draw as nothing or over the next character. Each is
// its abbreviation (NUL, SOH, … US, SP, DEL; PAD … APC; SHY) in small
// capitals inside a thin box, sized from the text's font and as wide as
// the abbreviation needs. Only the drawing changes: the text keeps its
// characters.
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
    static constexpr int kNoBox = -1;

    // The box that `character` is drawn as, or kNoBox when it is drawn as
    // itself (a tab is a gap, not a box).
    static int boxOf(char32_t character)
    {
        if (character < 0x20) {
            return character == u'\t' ? kNoBox : static_cast<int>(character);
        }
        if (character == 0x7F) {
            return kDelete;
        }
        if (character >= 0x80 && character <= 0x9F) {
            return kFirstC1 + static_cast<int>(character - 0x80);
        }
        if (character == 0xAD) {
            return kSoftHyphen;
        }
        return character >= 0x2400 && character <= 0x2421 ? static_cast<int>(character - 0x2400) : kNoBox;
    }

    // Sizes the boxes for text in `font`, in rows `rowHeight` high.
    void setFont(const QFont& font, int rowHeight);
    // The width of `box`.
    qreal width(int box) const { return m_Widths[static_cast<std::size_t>(box)]; }
    // Draws `box` in the cell whose top left is `at`.
    void draw(QPainter& painter, QPointF at, int box, const QColor& color);

private:
    // Boxes 0 to 0x21 are the pictures U+2400 to U+2421, in their order.
    static constexpr int kDelete = 0x21;
    static constexpr int kFirstC1 = 0x22;
    static constexpr int kSoftHyphen = kFirstC1 + 0x20;
    static constexpr int kBoxes = kSoftHyphen + 1;

    QPixmap render(int box, const QColor& color, qreal ratio) const;

    QFont m_Font;
    int m_RowHeight = 1;
    int m_BoxHeight = 1;
    int m_Padding = 1;
    std::array<qreal, kBoxes> m_Widths{};
    // Each box drawn once per colour and device pixel ratio.
    QHash<quint64, QPixmap> m_Drawn;
    qreal m_DrawnRatio = 0;
};

} // namespace vellmar
