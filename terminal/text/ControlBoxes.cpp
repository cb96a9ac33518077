// SPDX-License-Identifier: MIT
#include "ControlBoxes.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace vellmar {

namespace {

// The names of the characters 0x00 to 0x1F, space and delete, as the
// pictures U+2400 to U+2421 show them; then of 0x80 to 0x9F and the soft
// hyphen, by their usual abbreviations.
constexpr std::array<const char*, 0x22 + 0x20 + 1> kAbbreviations = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",  "VT",
    "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
    "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP",  "DEL",
    "PAD", "HOP", "BPH", "NBH", "IND", "NEL", "SSA", "ESA", "HTS", "HTJ", "VTS", "PLD",
    "PLU", "RI",  "SS2", "SS3", "DCS", "PU1", "PU2", "STS", "CCH", "MW",  "SPA", "EPA",
    "SOS", "SGCI", "SCI", "CSI", "ST", "OSC", "PM",  "APC", "SHY"};

// Small capitals: capitals about as high as the text's small letters.
constexpr qreal kCapitalScale = 0.7;
// Left free on either side, so that neighbouring boxes do not touch.
constexpr int kGap = 1;

} // namespace

void ControlBoxes::setFont(const QFont& font, int rowHeight)
{
    m_Font = font;
    if (font.pixelSize() > 0) {
        m_Font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * kCapitalScale))));
    } else {
        m_Font.setPointSizeF(font.pointSizeF() * kCapitalScale);
    }
    m_RowHeight = rowHeight;
    const QFontMetricsF metrics(m_Font);
    m_Padding = std::max(1, static_cast<int>(std::lround(metrics.averageCharWidth() / 3)));
    m_BoxHeight = std::min(rowHeight, static_cast<int>(std::ceil(metrics.capHeight())) + 2 * m_Padding + 2);
    static_assert(kAbbreviations.size() == kBoxes);
    for (std::size_t i = 0; i < kAbbreviations.size(); ++i) {
        const qreal text = metrics.horizontalAdvance(QLatin1String(kAbbreviations[i]));
        m_Widths[i] = std::ceil(text + 2 * m_Padding + 2 + 2 * kGap);
    }
    m_Drawn.clear();
}

void ControlBoxes::draw(QPainter& painter, QPointF at, int box, const QColor& color)
{
    const qreal ratio = painter.device()->devicePixelRatioF();
    if (ratio != m_DrawnRatio) {
        m_Drawn.clear();
        m_DrawnRatio = ratio;
    }
    const quint64 key = (quint64{color.rgba()} << 8) | static_cast<quint64>(box);
    auto found = m_Drawn.constFind(key);
    if (found == m_Drawn.constEnd()) {
        found = m_Drawn.insert(key, render(box, color, ratio));
    }
    painter.drawPixmap(at, *found);
}

QPixmap ControlBoxes::render(int box, const QColor& color, qreal ratio) const
{
    const auto index = static_cast<std::size_t>(box);
    const qreal width = m_Widths[index];
    QPixmap pixmap(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(m_RowHeight * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // On pixel centres, so that the one-pixel frame stays sharp.
    const QRectF frame(kGap + 0.5, (m_RowHeight - m_BoxHeight) / 2 + 0.5, width - 2 * kGap - 1, m_BoxHeight - 1);
    painter.setPen(QPen(color, 1));
    painter.drawRect(frame);
    painter.setFont(m_Font);
    painter.drawText(frame, Qt::AlignCenter, QLatin1String(kAbbreviations[index]));
    return pixmap;
}

} // namespace vellmar
