// SPDX-License-Identifier: MIT
#include "RowLayout.h"

#include <QChar>

#include <cmath>
#include <limits>
#include <utility>

namespace vellmar {

RowLayout::RowLayout(Measure measure, qreal tabStop) : m_Measure(std::move(measure)), m_TabStop(tabStop)
{
    remeasure();
}

void RowLayout::remeasure() { m_Widths.assign(0x10000, std::numeric_limits<float>::quiet_NaN()); }

qreal RowLayout::widthOf(char32_t character) const
{
    if (character > 0xFFFF) {
        return m_Measure(character);
    }
    float& width = m_Widths[character];
    if (std::isnan(width)) {
        width = static_cast<float>(m_Measure(character));
    }
    return width;
}

qsizetype RowLayout::unitsAt(QStringView line, qsizetype at) const
{
    return QChar::isHighSurrogate(line[at].unicode()) && at + 1 < line.size() && line[at + 1].isLowSurrogate() ? 2 : 1;
}

qreal RowLayout::advance(QStringView line, qsizetype at, qreal x) const
{
    const char16_t unit = line[at].unicode();
    if (unit == u'\t') {
        return m_TabStop - std::fmod(x, m_TabStop);
    }
    if (unitsAt(line, at) == 2) {
        return widthOf(QChar::surrogateToUcs4(unit, line[at + 1].unicode()));
    }
    return widthOf(unit);
}

qsizetype RowLayout::rowEnd(QStringView line, qsizetype from, qreal width) const
{
    // The hot loop of every re-wrap: plain characters straight from the
    // table.
    const char16_t* const chars = line.utf16();
    const qsizetype size = line.size();
    const float* const widths = m_Widths.data();
    qreal x = 0;
    qsizetype at = from;
    while (at < size) {
        const char16_t unit = chars[at];
        const float known = widths[unit];
        const bool plain = !std::isnan(known) && unit != u'\t' && !QChar::isSurrogate(unit);
        const qreal step = plain ? known : advance(line, at, x);
        if (x + step > width && at > from) {
            break;
        }
        x += step;
        at += plain ? 1 : unitsAt(line, at);
    }
    return at;
}

qreal RowLayout::xOf(QStringView line, qsizetype from, qsizetype column) const
{
    qreal x = 0;
    for (qsizetype at = from; at < column; at += unitsAt(line, at)) {
        x += advance(line, at, x);
    }
    return x;
}

qsizetype RowLayout::columnAt(QStringView line, qsizetype from, qsizetype to, qreal x) const
{
    qreal left = 0;
    qsizetype at = from;
    while (at < to) {
        const qreal step = advance(line, at, left);
        if (left + step / 2 > x) {
            break;
        }
        left += step;
        at += unitsAt(line, at);
    }
    return at;
}

} // namespace vellmar
