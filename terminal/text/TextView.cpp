// SPDX-License-Identifier: MIT
#include "TextView.h"

#include "RowScrollBar.h"

#include <QAccessible>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>

#include <algorithm>
#include <climits>
#include <cmath>

namespace vellmar {

namespace {

// As the toolkit's own text areas have them.
constexpr int kMargin = 4;
// A tab at 100 pixels from the row's start advances 80 - 20 = 60 and ends at 160; one that begins
// right on a stop takes the full 80.
constexpr qreal kTabStop = 80;
// Marks a glyph not looked up yet. It has to differ from 0, which glyphOf() stores for a character
// the font lacks.
constexpr quint32 kGlyphUnknown = 0xFFFFFFFF;

} // namespace

TextView::TextView(QWidget* parent)
    : QAbstractScrollArea(parent), m_Layout([this](char32_t character) { return measure(character); }, kTabStop),
      m_Rows(m_Lines, m_Layout)
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBar(new RowScrollBar(Qt::Vertical, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_AutoScroll.setInterval(50);
    connect(&m_AutoScroll, &QTimer::timeout, this, &TextView::autoScroll);
    m_Relayout.setSingleShot(true);
    m_Relayout.setInterval(0);
    connect(&m_Relayout, &QTimer::timeout, this, &TextView::relayout);
    // measure() reads m_Font and m_Boxes, so measureFont() has to set up both before relayout()
    // lays out rows with the widths it gives.
    measureFont();
    relayout();
}

qreal TextView::measure(char32_t character) const
{
    if (const int box = ControlBoxes::boxOf(character); box != ControlBoxes::kNoBox) {
        return m_Boxes.width(box);
    }
    // As a string, so that a character the font lacks is measured in the
    // fallback font that will draw it.
    return QFontMetricsF(m_Font).horizontalAdvance(QString::fromUcs4(&character, 1));
}

// Renews what depends on the font, but not the rows: they still follow the old widths, so a caller
// has to call relayout() afterwards.
void TextView::measureFont()
{
    m_Font = font();
    // Each character is measured and drawn on its own place: shaping would
    // change nothing there but the cost.
    m_Font.setStyleStrategy(QFont::StyleStrategy(m_Font.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF metrics(m_Font);
    // Whole pixels keep rows on an integer y, and the lower limit of 1 matters because
    // visibleRows() and rowAt() divide by it.
    m_LineHeight = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    m_Ascent = static_cast<int>(std::ceil(metrics.ascent()));
    m_SpaceWidth = metrics.horizontalAdvance(QStringLiteral(" "));
    m_Boxes.setFont(m_Font, m_LineHeight);
    m_Layout.remeasure();
    m_RawFont = QRawFont::fromFont(m_Font);
    m_Glyphs.assign(0x10000, kGlyphUnknown);
}

qreal TextView::wrapWidth() const
{
    // As if the scroll bar were shown: whether it is then does not change
    // the rows, so it cannot flicker on and off.
    int width = viewport()->width() - 2 * kMargin;
    // With a viewport of 400 and a hidden bar 16 wide the result is 400 - 8 - 16 = 376. Once the
    // bar shows, the viewport is 384 and 384 - 8 gives 376 again.
    if (!verticalScrollBar()->isVisibleTo(this)) {
        width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    }
    return std::max(1, width);
}

int TextView::visibleRows() const { return std::max(1, (viewport()->height() - 2 * kMargin) / m_LineHeight); }

// Whether the view follows new text is stored nowhere; it is read from the bar each time. Text
// shorter than the view has the range 0 to 0 and so counts as at the bottom.
bool TextView::atBottom() const { return verticalScrollBar()->value() >= verticalScrollBar()->maximum(); }

int TextView::topY() const
{
    // At the bottom, what is left below the whole rows goes above them.
    const int rest = viewport()->height() - 2 * kMargin - visibleRows() * m_LineHeight;
    // In a viewport 208 high with rows of 16, 12 rows leave 200 - 192 = 8 pixels, so the top moves
    // from 4 to 12 and the last row ends at the lower margin.
    const bool anchored = atBottom() && m_Rows.rowCount() > visibleRows() && rest > 0;
    return kMargin + (anchored ? rest : 0);
}

// When topY() has moved down, the lower part of the row before shows in the gap: with a top of 12
// and rows of 16 that row begins at -4.
std::int64_t TextView::firstShownRow() const
{
    const std::int64_t top = verticalScrollBar()->value();
    return top > 0 && topY() > kMargin ? top - 1 : top;
}

std::int64_t TextView::rowY(std::int64_t row) const
{
    return topY() + (row - verticalScrollBar()->value()) * m_LineHeight;
}

std::int64_t TextView::rowAt(qreal y) const
{
    // Rounded down rather than towards zero: with a top of 12 and rows of 16, y = 5 gives -7 / 16
    // and must become -1, the row partly shown above, not 0.
    return verticalScrollBar()->value() + static_cast<std::int64_t>(std::floor((y - topY()) / m_LineHeight));
}

void TextView::updateRange()
{
    QScrollBar* bar = verticalScrollBar();
    const int rows = visibleRows();
    // The value is the row at the top, so 100 rows with 12 visible end at 88. A smaller maximum
    // can pull the value down at once, so atBottom() and topPosition() are read before this.
    bar->setRange(0, static_cast<int>(std::clamp<std::int64_t>(m_Rows.rowCount() - rows, 0, INT_MAX)));
    bar->setPageStep(rows);
    bar->setSingleStep(1);
}

// Names the top row by its first character instead of its row number, since a re-wrap or a cut
// renumbers rows. It must be taken while m_Rows still matches m_Lines.
TextView::Position TextView::topPosition() const
{
    const auto [index, row] = m_Rows.lineOfRow(verticalScrollBar()->value());
    return {m_Lines.firstLineNumber() + index, m_Lines.lineStart(index) + m_Rows.rowStart(index, row)};
}

std::int64_t TextView::rowOf(Position position) const
{
    const std::int64_t index = position.line - m_Lines.firstLineNumber();
    if (index < 0) {
        return 0; // on a line that was cut
    }
    if (index >= m_Lines.lineCount()) {
        return m_Rows.rowCount() - 1;
    }
    const auto line = static_cast<qsizetype>(index);
    const auto column = static_cast<qsizetype>(
        std::clamp<std::int64_t>(position.at - m_Lines.lineStart(line), 0, m_Lines.line(line).size()));
    return m_Rows.firstRowOf(line) + m_Rows.rowInLineOf(line, column);
}

void TextView::relayout()
{
    // paintEvent() may get here before the timer fires; stopping it avoids doing the same layout a
    // second time.
    m_Relayout.stop();
    const bool following = atBottom();
    const Position top = topPosition();
    m_Rows.relayout(wrapWidth());
    updateRange();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(following ? bar->maximum() : static_cast<int>(rowOf(top)));
    viewport()->update();
}

void TextView::append(QStringView text)
{
    if (text.isEmpty()) {
        return;
    }
    const bool following = atBottom();
    const Position top = following ? Position{} : topPosition();
    const qsizetype before = m_Lines.characterCount();
    const bool accessible = QAccessible::isActive();
    QString cutText;
    const TextLines::Cut cut = m_Lines.append(text, accessible ? &cutText : nullptr);
    // Has to follow the store at once: updateRange() and rowOf() below combine m_Rows with
    // m_Lines, and both must speak of the same lines.
    m_Rows.appended(cut);
    if (accessible) {
        // Insertion first, then removal, so that each offset fits the text left by the event
        // before. With 10 characters kept, 5 appended and 3 cut: 5 arrive at 10, then 3 go from 0,
        // leaving 12.
        QAccessibleTextInsertEvent inserted(this, static_cast<int>(before), text.toString());
        QAccessible::updateAccessibility(&inserted);
        if (cut.characters > 0) {
            QAccessibleTextRemoveEvent removed(this, 0, cutText);
            QAccessible::updateAccessibility(&removed);
        }
    }
    updateRange();
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(following ? bar->maximum() : static_cast<int>(rowOf(top)));
    viewport()->update();
}

void TextView::removeLast()
{
    const qsizetype before = m_Lines.characterCount();
    const bool accessible = QAccessible::isActive();
    // Fetched before the removal, two units because the last character may be a pair. For "ab\n"
    // the tail is "b\n"; one unit goes, and right(1) reports the "\n" at offset 2. text() clamps a
    // negative start to 0.
    const QString tail = accessible ? m_Lines.text(before - 2, before) : QString();
    const qsizetype removed = m_Lines.removeLast();
    if (removed == 0) {
        return;
    }
    m_Rows.lastLineShrank();
    if (accessible) {
        QAccessibleTextRemoveEvent event(this, static_cast<int>(before - removed), tail.right(removed));
        QAccessible::updateAccessibility(&event);
    }
    updateRange();
    viewport()->update();
}

void TextView::clear()
{
    if (QAccessible::isActive() && m_Lines.characterCount() > 0) {
        QAccessibleTextRemoveEvent removed(this, 0, toPlainText());
        QAccessible::updateAccessibility(&removed);
    }
    m_Lines.clear();
    m_Anchor = m_Cursor = {};
    m_Rows.relayout(wrapWidth());
    updateRange();
    viewport()->update();
}

void TextView::scrollToBottom() { verticalScrollBar()->setValue(verticalScrollBar()->maximum()); }

QString TextView::toPlainText() const { return m_Lines.text(0, m_Lines.characterCount()); }

qsizetype TextView::offsetOf(Position position) const
{
    const std::int64_t index = position.line - m_Lines.firstLineNumber();
    if (index < 0) {
        return 0; // on a line that was cut
    }
    if (index >= m_Lines.lineCount()) {
        return m_Lines.characterCount();
    }
    const auto line = static_cast<qsizetype>(index);
    const std::int64_t column = std::clamp<std::int64_t>(position.at - m_Lines.lineStart(line), 0, m_Lines.line(line).size());
    return m_Lines.offsetOfLine(line) + static_cast<qsizetype>(column);
}

TextView::Position TextView::positionOf(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, m_Lines.characterCount());
    const qsizetype line = m_Lines.lineAtOffset(offset);
    const qsizetype column = std::min(offset - m_Lines.offsetOfLine(line), m_Lines.line(line).size());
    return {m_Lines.firstLineNumber() + line, m_Lines.lineStart(line) + column};
}

std::pair<qsizetype, qsizetype> TextView::selection() const
{
    const qsizetype anchor = offsetOf(m_Anchor);
    const qsizetype cursor = offsetOf(m_Cursor);
    return {std::min(anchor, cursor), std::max(anchor, cursor)};
}

void TextView::setSelection(qsizetype start, qsizetype end)
{
    m_Anchor = positionOf(start);
    m_Cursor = positionOf(end);
    selectionChanged();
}

QString TextView::selectedText() const
{
    const auto [start, end] = selection();
    return m_Lines.text(start, end);
}

void TextView::selectAll() { setSelection(0, m_Lines.characterCount()); }

void TextView::copy() const
{
    if (const QString text = selectedText(); !text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

// Publishes a finished selection. A drag in progress only repaints, so the text is not copied on
// every mouse move. An empty selection leaves the clipboard as it was.
void TextView::selectionChanged()
{
    viewport()->update();
    const auto [start, end] = selection();
    if (start == end) {
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard->supportsSelection()) {
        clipboard->setText(selectedText(), QClipboard::Selection);
    }
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent changed(this, static_cast<int>(start), static_cast<int>(end));
        QAccessible::updateAccessibility(&changed);
    }
}

void TextView::scrollToOffset(qsizetype offset) { verticalScrollBar()->setValue(static_cast<int>(rowOf(positionOf(offset)))); }

quint32 TextView::glyphOf(char16_t unit)
{
    quint32& glyph = m_Glyphs[unit];
    if (glyph == kGlyphUnknown) {
        const QList<quint32> found = m_RawFont.glyphIndexesForString(QString(QChar(unit)));
        glyph = found.isEmpty() ? 0 : found.front();
    }
    return glyph;
}

// `x` and the result are measured from the row's start without the margin, because tab stops are
// counted from there. paintRow() passes the result of one run on to the next.
qreal TextView::paintRun(QPainter& painter, QStringView line, qsizetype from, qsizetype to, qreal x, int y,
                         const QColor& color)
{
    // What the text font has is drawn in one go, each glyph where the row
    // layout puts its character; tabs are gaps, control characters boxes,
    // and a character of another font (which the toolkit finds) is drawn
    // on its own.
    painter.setPen(color);
    const qreal baseline = y + m_Ascent;
    m_RunGlyphs.clear();
    m_RunPlaces.clear();
    for (qsizetype at = from; at < to;) {
        const qsizetype units = m_Layout.unitsAt(line, at);
        const qreal step = m_Layout.advance(line, at, x);
        const char16_t unit = line[at].unicode();
        if (unit != u'\t') {
            if (const int box = ControlBoxes::boxOf(unit); box != ControlBoxes::kNoBox) {
                m_Boxes.draw(painter, QPointF(kMargin + x, y), box, color);
            } else if (const quint32 glyph = units == 1 ? glyphOf(unit) : 0) {
                m_RunGlyphs.push_back(glyph);
                m_RunPlaces.emplace_back(kMargin + x, baseline);
            } else {
                painter.drawText(QPointF(kMargin + x, baseline), line.sliced(at, units).toString());
            }
        }
        x += step;
        at += units;
    }
    if (!m_RunGlyphs.empty()) {
        QGlyphRun run;
        run.setRawFont(m_RawFont);
        // setRawData() copies nothing, so both vectors must stay unchanged until the run is drawn.
        // The places are viewport coordinates already, hence the empty origin.
        run.setRawData(m_RunGlyphs.data(), m_RunPlaces.data(), static_cast<int>(m_RunGlyphs.size()));
        painter.drawGlyphRun(QPointF(), run);
    }
    return x;
}

void TextView::paintRow(QPainter& painter, QStringView line, qsizetype from, qsizetype to, int y,
                        std::pair<qsizetype, qsizetype> selected, bool lineEndSelected)
{
    const QPalette& colors = palette();
    // The selection comes in columns of the line and may lie partly or wholly outside the row. For
    // the row 80 to 160, a selection of 100 to 300 becomes 100 to 160; one of 0 to 50 becomes 80
    // to 80, and the last run draws the whole row.
    const qsizetype highlightFrom = std::clamp(selected.first, from, to);
    const qsizetype highlightTo = std::clamp(selected.second, from, to);
    qreal x = paintRun(painter, line, from, highlightFrom, 0, y, colors.color(QPalette::Text));
    if (highlightFrom < highlightTo) {
        const qreal end = m_Layout.xOf(line, from, highlightTo);
        painter.fillRect(QRectF(kMargin + x, y, end - x, m_LineHeight), colors.brush(QPalette::Highlight));
        x = paintRun(painter, line, highlightFrom, highlightTo, x, y, colors.color(QPalette::HighlightedText));
    }
    x = paintRun(painter, line, highlightTo, to, x, y, colors.color(QPalette::Text));
    if (to == line.size() && lineEndSelected) {
        // The line end is part of the selection too.
        painter.fillRect(QRectF(kMargin + x, y, m_SpaceWidth, m_LineHeight), colors.brush(QPalette::Highlight));
    }
}

void TextView::paintEvent(QPaintEvent* event)
{
    if (m_Relayout.isActive()) {
        // A new size is shown at once with its own rows.
        relayout();
    }
    QPainter painter(viewport());
    painter.setFont(m_Font);
    const QRect dirty = event->rect();
    const auto [selectionStart, selectionEnd] = selection();
    const qreal width = m_Rows.width();

    const std::int64_t row = firstShownRow();
    auto y = static_cast<int>(rowY(row));
    auto [index, rowInLine] = m_Rows.lineOfRow(row);
    qsizetype from = m_Rows.rowStart(index, rowInLine);
    for (; index < m_Lines.lineCount() && y <= dirty.bottom(); y += m_LineHeight) {
        const QStringView line = m_Lines.line(index);
        // Needed even for a row above the dirty area, because the next row starts where this one
        // ends.
        const qsizetype to = m_Layout.rowEnd(line, from, width);
        if (y + m_LineHeight > dirty.top()) {
            const qsizetype lineOffset = m_Lines.offsetOfLine(index);
            // With "ab" at offset 10 its line end is offset 12: a selection of 5 to 12 leaves it
            // out, 5 to 13 includes it.
            const bool lineEndSelected =
                selectionStart <= lineOffset + line.size() && selectionEnd > lineOffset + line.size();
            paintRow(painter, line, from, to, y, {selectionStart - lineOffset, selectionEnd - lineOffset},
                     lineEndSelected);
        }
        if (to >= line.size()) {
            ++index;
            from = 0;
        } else {
            from = to;
        }
    }
    paintOver(painter);
}

void TextView::paintOver(QPainter&) {}

QRectF TextView::endRect() const
{
    const qsizetype last = m_Lines.lineCount() - 1;
    const QStringView line = m_Lines.line(last);
    const qsizetype rowInLine = m_Rows.rowsOf(last) - 1;
    const std::int64_t row = m_Rows.firstRowOf(last) + rowInLine;
    const qreal x = m_Layout.xOf(line, m_Rows.rowStart(last, rowInLine), line.size());
    return {kMargin + x, static_cast<qreal>(rowY(row)), 0, static_cast<qreal>(m_LineHeight)};
}

TextView::Position TextView::positionAt(QPointF point) const
{
    const std::int64_t firstShown = firstShownRow();
    const std::int64_t row = rowAt(point.y());
    if (row >= m_Rows.rowCount()) {
        // Below the text: its end.
        const qsizetype last = m_Lines.lineCount() - 1;
        return {m_Lines.firstLineNumber() + last, m_Lines.lineStart(last) + m_Lines.line(last).size()};
    }
    const auto [index, rowInLine] = m_Rows.lineOfRow(std::max(row, firstShown));
    const QStringView line = m_Lines.line(index);
    const qsizetype from = m_Rows.rowStart(index, rowInLine);
    if (row < firstShown) {
        // Above the first row on screen: its start.
        return {m_Lines.firstLineNumber() + index, m_Lines.lineStart(index) + from};
    }
    const qsizetype to = m_Layout.rowEnd(line, from, m_Rows.width());
    // The nearest gap between characters, not the character under the pointer: with characters 8
    // wide, x = 11 gives column 1 and x = 13 column 2. Right of a wrapped row it gives `to`, which
    // is also where the next row starts.
    const qsizetype column = m_Layout.columnAt(line, from, to, point.x() - kMargin);
    return {m_Lines.firstLineNumber() + index, m_Lines.lineStart(index) + column};
}

qsizetype TextView::offsetAt(QPoint point) const
{
    if (!viewport()->rect().contains(point)) {
        return -1;
    }
    return offsetOf(positionAt(point));
}

QRect TextView::characterRect(qsizetype offset) const
{
    if (offset < 0 || offset >= m_Lines.characterCount()) {
        return {};
    }
    const Position wanted = positionOf(offset);
    const auto index = static_cast<qsizetype>(wanted.line - m_Lines.firstLineNumber());
    const QStringView line = m_Lines.line(index);
    const auto column = static_cast<qsizetype>(wanted.at - m_Lines.lineStart(index));
    const qsizetype rowInLine = m_Rows.rowInLineOf(index, column);
    const std::int64_t y = rowY(m_Rows.firstRowOf(index) + rowInLine);
    if (y + m_LineHeight <= 0 || y >= viewport()->height()) {
        return {};
    }
    const qreal x = m_Layout.xOf(line, m_Rows.rowStart(index, rowInLine), column);
    // The line end is as wide as a space.
    const qreal width = column < line.size() ? m_Layout.advance(line, column, x) : m_SpaceWidth;
    return QRectF(kMargin + x, static_cast<qreal>(y), width, m_LineHeight).toAlignedRect();
}

void TextView::resizeEvent(QResizeEvent* event)
{
    const bool following = atBottom();
    QAbstractScrollArea::resizeEvent(event);
    if (wrapWidth() != m_Rows.width()) {
        // Once for a burst of resizes (a drag brings one per step, and a
        // window both areas): at the end of this pass of the event loop,
        // or before a paint. Until then the rows and the scroll bar stay
        // the old width's, which is what is on screen.
        m_Relayout.start();
        return;
    }
    // Back at the width laid out, or never away from it.
    m_Relayout.stop();
    updateRange();
    // From 12 visible rows to 10, the maximum for 100 rows grows from 88 to 90 while the value
    // stays 88, which would leave the last two rows below the view.
    if (following) {
        scrollToBottom();
    }
}

void TextView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        measureFont();
        relayout();
    }
    QAbstractScrollArea::changeEvent(event);
}

// Repaints everything instead of shifting pixels, as a step is not always a whole row: with 8
// pixels to spare and rows of 16, leaving the bottom drops topY() from 12 to 4, so the text moves
// by 8.
void TextView::scrollContentsBy(int, int) { viewport()->update(); }

void TextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = positionAt(event->position());
    const QStyleHints* hints = QGuiApplication::styleHints();
    // isValid() is asked first because elapsed() means nothing on a timer that was never started.
    // Time and distance are counted from the double click.
    if (m_DoubleClicked.isValid() && m_DoubleClicked.elapsed() < hints->mouseDoubleClickInterval()
        && (event->position() - m_DoubleClickPoint).manhattanLength() < hints->startDragDistance()) {
        // A third click: the whole line, as it arrived.
        m_DoubleClicked.invalidate();
        const auto index = static_cast<qsizetype>(at.line - m_Lines.firstLineNumber());
        m_Anchor = {at.line, m_Lines.lineStart(index)};
        m_Cursor = {at.line, m_Lines.lineStart(index) + m_Lines.line(index).size()};
        m_Dragging = false;
        selectionChanged();
        return;
    }
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        m_Anchor = at;
    }
    m_Cursor = at;
    m_Dragging = true;
    m_DragPoint = event->position();
    viewport()->update();
}

void TextView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_Dragging) {
        return;
    }
    m_DragPoint = event->position();
    const qreal y = m_DragPoint.y();
    if (y < 0 || y >= viewport()->height()) {
        // Started only once: another start() on each move would begin the 50 milliseconds anew,
        // and a pointer kept moving would hold the scrolling back.
        if (!m_AutoScroll.isActive()) {
            m_AutoScroll.start();
        }
    } else {
        m_AutoScroll.stop();
    }
    // Outside the viewport the nearest edge counts, so the selection reaches the rows on screen
    // and autoScroll() brings in more.
    m_Cursor = positionAt(QPointF(m_DragPoint.x(), std::clamp<qreal>(y, 0, viewport()->height() - 1)));
    viewport()->update();
}

// One row per tick, up to 20 a second, going on while the pointer rests outside, from the point
// last seen. The cursor is found after the bar has moved, because positionAt() works from its
// value.
void TextView::autoScroll()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (m_DragPoint.y() < 0 ? -1 : 1));
    m_Cursor = positionAt(QPointF(m_DragPoint.x(), std::clamp<qreal>(m_DragPoint.y(), 0, viewport()->height() - 1)));
    viewport()->update();
}

void TextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_Dragging) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_Dragging = false;
    m_AutoScroll.stop();
    selectionChanged();
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The word under the pointer: the run of characters that are not
    // blanks around it.
    const Position at = positionAt(event->position());
    const auto index = static_cast<qsizetype>(at.line - m_Lines.firstLineNumber());
    const QStringView line = m_Lines.line(index);
    const std::int64_t start = m_Lines.lineStart(index);
    // In "ls -la /tmp" with the pointer at column 5, the two loops go back to 3 and on to 6,
    // selecting "-la". Between two blanks neither moves and the selection is empty.
    auto first = static_cast<qsizetype>(at.at - start);
    qsizetype last = first;
    while (first > 0 && !line[first - 1].isSpace()) {
        --first;
    }
    while (last < line.size() && !line[last].isSpace()) {
        ++last;
    }
    m_Anchor = {at.line, start + first};
    m_Cursor = {at.line, start + last};
    m_Dragging = false;
    m_DoubleClicked.start();
    m_DoubleClickPoint = event->position();
    selectionChanged();
}

void TextView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else {
        scrollByKey(event);
    }
}

void TextView::scrollByKey(QKeyEvent* event)
{
    if (event == QKeySequence::MoveToStartOfDocument) {
        verticalScrollBar()->setValue(0);
    } else if (event == QKeySequence::MoveToEndOfDocument) {
        // Being at the bottom is also what makes append() follow again.
        scrollToBottom();
    } else {
        // The page and arrow keys, by rows.
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace vellmar
