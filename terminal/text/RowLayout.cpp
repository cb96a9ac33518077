// SPDX-License-Identifier: MIT
#include "RowLayout.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace vellmar {

namespace {

// No character advances less: a run of characters that measure nothing
// (controls without a glyph, joiners, marks) still breaks into rows.
constexpr qreal kMinimumAdvance = 1;

constexpr RowLayout::Uniform kMixed{std::numeric_limits<float>::quiet_NaN(), 1};

} // namespace

RowLayout::RowLayout(Measure measure, qreal tabStop) : m_Measure(std::move(measure)), m_TabStop(tabStop)
{
    remeasure();
}

void RowLayout::remeasure()
{
    m_Widths.assign(0x10000, std::numeric_limits<float>::quiet_NaN());
    m_Wide.clear();
    ++m_Generation;
}

qreal RowLayout::widthOf(char32_t character) const
{
    const auto measured = [&] { return static_cast<float>(std::max(kMinimumAdvance, m_Measure(character))); };
    if (character > 0xFFFF) {
        // Each measure of one of these makes a font metrics object of its
        // own: a line of emoji would cost that per character and row.
        const auto [found, added] = m_Wide.try_emplace(character, 0.0F);
        if (added) {
            found->second = measured();
        }
        return found->second;
    }
    float& width = m_Widths[character];
    if (std::isnan(width)) {
        width = measured();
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

RowLayout::Uniform RowLayout::uniformOf(QStringView line, qsizetype from) const
{
    // As in rowEnd(), plain characters straight from the table.
    const char16_t* const chars = line.utf16();
    const qsizetype size = line.size();
    const float* const widths = m_Widths.data();
    Uniform found;
    for (qsizetype at = from; at < size;) {
        const char16_t unit = chars[at];
        if (unit == u'\t') {
            return kMixed;
        }
        const float known = widths[unit];
        const bool plain = !std::isnan(known) && !QChar::isSurrogate(unit);
        const qsizetype units = plain ? 1 : unitsAt(line, at);
        const float width = plain ? known : static_cast<float>(advance(line, at, 0));
        if (at == from) {
            found = {width, units};
        } else if (width != found.advance || units != found.units) {
            return kMixed;
        }
        at += units;
    }
    return found;
}

RowLayout::Uniform RowLayout::joined(Uniform first, Uniform second)
{
    if (first.advance == 0) {
        return second;
    }
    if (second.advance == 0 || (first.advance == second.advance && first.units == second.units)) {
        return first;
    }
    return kMixed;
}

qsizetype RowLayout::perRow(qreal advance, qreal width)
{
    // The very sums rowEnd() makes, so that rounding ends rows in the same
    // place.
    qreal x = 0;
    qsizetype count = 0;
    while (count == 0 || x + advance <= width) {
        x += advance;
        ++count;
    }
    return count;
}

} // namespace vellmar
