// SPDX-License-Identifier: MIT
#include "ReceiveView.h"

#include "CopyKeys.h"
#include "ReceiveViewAccessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace vellmar {

namespace {

// As a text area's document margin and tab stops, so both areas look alike.
constexpr int kMargin = 4;
// In pixels from the start of the row, the margin not counted.
constexpr qreal kTabStop = 80;

bool isHighSurrogate(QChar c) { return c.isHighSurrogate(); }

// The view's scroll bar moves with every append while the text grows,
// mostly by less than a pixel, and the style draws it (and the window under
// it) again each time. So a change of range or value repaints it only when
// what it shows has changed, once the append that made it is over: an
// append moves the range first and the value after.
class RowScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    // However many changes arrive before the event loop runs again, one check is posted. The bar
    // is its context object, so a check still waiting when the bar is destroyed is dropped.
    void sliderChange(SliderChange change) override
    {
        if (change != SliderRangeChange && change != SliderValueChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        if (!m_CheckPosted) {
            m_CheckPosted = true;
            QMetaObject::invokeMethod(
                this,
                [this, change] {
                    // Cleared first, so that a change from here on posts a check of its own.
                    m_CheckPosted = false;
                    // Before the first painting m_Painted is empty, which differs from every look,
                    // so the change goes through.
                    if (look() != m_Painted) {
                        QScrollBar::sliderChange(change);
                    }
                },
                Qt::QueuedConnection);
        }
    }

    void paintEvent(QPaintEvent* event) override
    {
        m_Painted = look();
        QScrollBar::paintEvent(event);
    }

private:
    // The two flags catch a value that leaves or reaches an end of the range by so little that the
    // slider's rectangle stays the same.
    struct Look {
        QRect slider;
        bool atStart = false;
        bool atEnd = false;
        bool operator==(const Look&) const = default;
    };

    Look look() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    bool m_CheckPosted = false;
    std::optional<Look> m_Painted;
};

} // namespace

// The font is measured before the range is worked out, because updateRange() divides by the line
// height. There is no horizontal scroll bar, as lines wrap at the viewport's width.
ReceiveView::ReceiveView(QWidget* parent) : QAbstractScrollArea(parent)
{
    installReceiveViewAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBar(new RowScrollBar(Qt::Vertical, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // Milliseconds: a drag held outside the view scrolls 20 lines a second.
    m_AutoScroll.setInterval(50);
    connect(&m_AutoScroll, &QTimer::timeout, this, &ReceiveView::autoScroll);
    measureFont();
    updateRange();
}

// Everything cached here belongs to one font, so it has to run again, followed by updateRange(),
// whenever the font changes.
void ReceiveView::measureFont()
{
    m_Font = font();
    // Received text needs no shaping; drawing it unshaped is faster.
    m_Font.setStyleStrategy(QFont::StyleStrategy(m_Font.styleStrategy() | QFont::PreferNoShaping));
    const QFontMetricsF metrics(m_Font);
    // Whole pixels keep the rows on a fixed grid, and at least 1 keeps visibleRows() from dividing
    // by zero.
    m_LineHeight = std::max(1, static_cast<int>(std::ceil(metrics.height())));
    m_Ascent = static_cast<int>(std::ceil(metrics.ascent()));
    // One entry per UTF-16 unit, with NaN for "not measured yet"; charWidth() fills an entry the
    // first time its character turns up.
    m_Widths.assign(0x10000, std::numeric_limits<float>::quiet_NaN());
    m_SpaceWidth = metrics.horizontalAdvance(QStringLiteral(" "));
}

// The first half of a surrogate pair carries the width of the whole character and the second half
// has none, so adding up the units of a line gives the right sum. A half without its partner is
// measured through the table like any other unit.
qreal ReceiveView::charWidth(QStringView line, qsizetype at) const
{
    const QChar c = line[at];
    if (isHighSurrogate(c) && at + 1 < line.size() && line[at + 1].isLowSurrogate()) {
        // Outside the table; rare enough to measure each time.
        return QFontMetricsF(m_Font).horizontalAdvance(line.mid(at, 2).toString());
    }
    if (c.isLowSurrogate() && at > 0 && isHighSurrogate(line[at - 1])) {
        return 0;
    }
    float& width = m_Widths[c.unicode()];
    if (std::isnan(width)) {
        // As a string, so that a character the font lacks is measured in
        // the fallback font that will draw it.
        width = static_cast<float>(QFontMetricsF(m_Font).horizontalAdvance(QString(c)));
    }
    return width;
}

// x is the distance from the start of the row without the margin, which a tab needs to find its
// stop: at 30 it is 50 wide, and exactly on a stop, at 80, it takes the full 80.
qreal ReceiveView::advance(QStringView line, qsizetype at, qreal x) const
{
    if (line[at] == u'\t') {
        return kTabStop - std::fmod(x, kTabStop);
    }
    return charWidth(line, at);
}

// Returns the column after the row's last character. With a width of 100 and characters 30 wide, a
// row takes three: the fourth would reach 120. Painting, hit testing and row counting all break
// lines here, so they agree as long as they pass the same width.
qsizetype ReceiveView::rowEnd(QStringView line, qsizetype from, qreal width) const
{
    qreal x = 0;
    qsizetype at = from;
    while (at < line.size()) {
        const qreal step = advance(line, at, x);
        // At least one character per row, and a pair is never split.
        if (x + step > width && at > from && !line[at].isLowSurrogate()) {
            break;
        }
        x += step;
        ++at;
    }
    return at;
}

// An empty line still takes one row. The loop ends because rowEnd() moves on by at least one
// character while any are left.
int ReceiveView::rowsOf(QStringView line, qreal width) const
{
    int rows = 1;
    for (qsizetype from = rowEnd(line, 0, width); from < line.size(); from = rowEnd(line, from, width)) {
        ++rows;
    }
    return rows;
}

// Never below 1, even when the viewport is narrower than its margins.
qreal ReceiveView::wrapWidth() const { return std::max(1, viewport()->width() - 2 * kMargin); }

// Rows that fit whole: a viewport 108 high with rows of 20 gives (108 - 8) / 20 = 5.
int ReceiveView::visibleRows() const { return std::max(1, (viewport()->height() - 2 * kMargin) / m_LineHeight); }

// The scroll bar counts lines, not rows or pixels: its value is the index of the line at the top
// of the view. This must run after every change to the lines, the viewport's size or the font.
void ReceiveView::updateRange()
{
    // Measured as if the scroll bar were shown: whether it is then does not
    // change the answer, so it cannot flicker on and off.
    qreal width = wrapWidth();
    if (!verticalScrollBar()->isVisibleTo(this)) {
        width = std::max<qreal>(1, width - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar()));
    }
    const int rows = visibleRows();
    // The highest top line that still shows the last line whole.
    qsizetype top = m_Lines.lineCount() - 1;
    // Counted upwards from the end, so the cost depends on what fits in the view and not on how
    // much is kept. With room for 10 rows and last lines of 3, 4 and 5 rows, 5 + 4 fit, 3 more do
    // not, and the line of 4 becomes the top.
    for (int used = rowsOf(m_Lines.line(top), width); top > 0;) {
        const int above = rowsOf(m_Lines.line(top - 1), width);
        if (used + above > rows) {
            break;
        }
        used += above;
        --top;
    }
    QScrollBar* bar = verticalScrollBar();
    // Shrinking the range also pulls the value into it, so a caller that needs the old value or
    // the old maximum reads it beforehand.
    bar->setRange(0, static_cast<int>(top));
    bar->setPageStep(rows);
    bar->setSingleStep(1);
}

// The selection needs no adjusting here: m_Anchor and m_Cursor hold line numbers that do not shift
// when older lines are cut.
void ReceiveView::append(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    // Read before the text goes in, as updateRange() moves the maximum.
    const bool following = bar->value() >= bar->maximum();
    // The old length is the offset at which the new text begins.
    const qsizetype before = m_Lines.characterCount();
    const bool accessible = QAccessible::isActive();
    QString cutText;
    // The cut text is collected only when an assistive technology is listening; otherwise the copy
    // would be wasted.
    const ReceiveLines::Cut cut = m_Lines.append(text, accessible ? &cutText : nullptr);
    if (accessible) {
        // The insertion is announced before the cut, because the cut is counted in the text as it
        // was with the new part already in it.
        QAccessibleTextInsertEvent inserted(this, static_cast<int>(before), text);
        QAccessible::updateAccessibility(&inserted);
        if (cut.characters > 0) {
            QAccessibleTextRemoveEvent removed(this, 0, cutText);
            QAccessible::updateAccessibility(&removed);
        }
    }
    const int top = std::max<qsizetype>(0, bar->value() - cut.lines);
    updateRange();
    bar->setValue(following ? bar->maximum() : top);
    viewport()->update();
}

void ReceiveView::clear()
{
    // Announced while the text is still there to be passed along.
    if (QAccessible::isActive() && m_Lines.characterCount() > 0) {
        QAccessibleTextRemoveEvent removed(this, 0, toPlainText());
        QAccessible::updateAccessibility(&removed);
    }
    m_Lines.clear();
    m_Anchor = m_Cursor = {};
    updateRange();
    viewport()->update();
}

QString ReceiveView::toPlainText() const { return m_Lines.text(0, m_Lines.characterCount()); }

qsizetype ReceiveView::offsetOf(Position position) const
{
    const std::int64_t index = position.line - m_Lines.firstLineNumber();
    if (index < 0) {
        return 0; // on a line that was cut
    }
    if (index >= m_Lines.lineCount()) {
        return m_Lines.characterCount();
    }
    const auto line = static_cast<qsizetype>(index);
    return m_Lines.offsetOfLine(line) + std::min(position.column, m_Lines.line(line).size());
}

// The reverse of offsetOf(). The offset of a "\n" gives the column just behind the line's last
// character.
ReceiveView::Position ReceiveView::positionOf(qsizetype offset) const
{
    offset = std::clamp<qsizetype>(offset, 0, m_Lines.characterCount());
    const qsizetype line = m_Lines.lineAtOffset(offset);
    return {m_Lines.firstLineNumber() + line, std::min(offset - m_Lines.offsetOfLine(line), m_Lines.line(line).size())};
}

// In ascending order whichever way the user dragged; the end is exclusive, and equal values mean
// nothing is selected.
std::pair<qsizetype, qsizetype> ReceiveView::selection() const
{
    const qsizetype anchor = offsetOf(m_Anchor);
    const qsizetype cursor = offsetOf(m_Cursor);
    return {std::min(anchor, cursor), std::max(anchor, cursor)};
}

// The start becomes the anchor and the end the cursor, so a later Shift+click extends from the
// start.
void ReceiveView::setSelection(qsizetype start, qsizetype end)
{
    m_Anchor = positionOf(start);
    m_Cursor = positionOf(end);
    selectionChanged();
}

QString ReceiveView::selectedText() const
{
    const auto [start, end] = selection();
    return m_Lines.text(start, end);
}

void ReceiveView::selectAll() { setSelection(0, m_Lines.characterCount()); }

void ReceiveView::copy() const
{
    // With nothing selected the clipboard keeps what it had.
    if (const QString text = selectedText(); !text.isEmpty()) {
        QGuiApplication::clipboard()->setText(text);
    }
}

// Called when a selection is complete, not on every step of a drag, since it copies the whole
// selected text on platforms with a selection clipboard.
void ReceiveView::selectionChanged()
{
    viewport()->update();
    const auto [start, end] = selection();
    // An empty selection is repainted but not published, so a plain click does not wipe the
    // selection clipboard.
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

void ReceiveView::scrollToOffset(qsizetype offset)
{
    // Brings the line to the top of the view, or as near as the range allows towards the end of
    // the text.
    verticalScrollBar()->setValue(static_cast<int>(m_Lines.lineAtOffset(offset)));
}

// Draws columns from to to and returns the x behind them, where the next part of the row goes on.
// Here x includes the margin, so it is taken off before a tab is measured.
qreal ReceiveView::drawRun(QPainter& painter, QStringView line, qsizetype from, qsizetype to, qreal x,
                           qreal baseline) const
{
    // Tabs are drawn as gaps up to the next stop; the rest in runs, one
    // call per run, at the positions the measured widths give.
    while (from < to) {
        if (line[from] == u'\t') {
            x += advance(line, from, x - kMargin);
            ++from;
            continue;
        }
        qsizetype until = from;
        qreal width = 0;
        while (until < to && line[until] != u'\t') {
            width += charWidth(line, until);
            ++until;
        }
        // The string refers to the line's characters without copying them, which is enough as they
        // stay in place during the call.
        painter.drawText(QPointF(x, baseline), QString::fromRawData(line.data() + from, until - from));
        x += width;
        from = until;
    }
    return x;
}

void ReceiveView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.setFont(m_Font);
    const QPalette& colors = palette();
    const QColor text = colors.color(QPalette::Text);
    const QColor highlighted = colors.color(QPalette::HighlightedText);
    const QBrush highlight = colors.brush(QPalette::Highlight);
    const qreal width = wrapWidth();
    const QRect dirty = event->rect();
    const auto [selectionStart, selectionEnd] = selection();

    int y = kMargin;
    // The first line painted is the one the scroll bar names, always from its first row.
    for (qsizetype index = verticalScrollBar()->value(); index < m_Lines.lineCount() && y <= dirty.bottom(); ++index) {
        const QStringView line = m_Lines.line(index);
        const qsizetype lineOffset = m_Lines.offsetOfLine(index);
        // The selected part of this line, in its columns.
        const qsizetype selectedFrom = std::clamp<qsizetype>(selectionStart - lineOffset, 0, line.size());
        const qsizetype selectedTo = std::clamp<qsizetype>(selectionEnd - lineOffset, 0, line.size());
        // The "\n" sits at the offset just behind the line's characters: for "ab" at offset 10 it
        // is at 12, and a selection from 11 to 13 includes it. For the last line this is never
        // true, as no offset lies beyond its end.
        const bool lineEndSelected = selectionStart <= lineOffset + line.size() && selectionEnd > lineOffset + line.size();
        qsizetype from = 0;
        // The body runs at least once, so that an empty line takes up its row.
        do {
            const qsizetype to = rowEnd(line, from, width);
            // Rows above the damaged area are still measured, because the rows below depend on
            // where they break, but not drawn.
            if (y + m_LineHeight > dirty.top()) {
                const qreal baseline = y + m_Ascent;
                painter.setPen(text);
                qreal x = drawRun(painter, line, from, std::clamp(selectedFrom, from, to), kMargin, baseline);
                // Each row is drawn as up to three parts: before, inside and after the selection.
                // The clamping leaves the parts that do not occur in this row empty.
                const qsizetype highlightFrom = std::clamp(selectedFrom, from, to);
                const qsizetype highlightTo = std::clamp(selectedTo, from, to);
                if (highlightFrom < highlightTo) {
                    // The width is added up first because the background has to be painted before
                    // the text on top of it.
                    qreal end = x;
                    for (qsizetype i = highlightFrom; i < highlightTo; ++i) {
                        end += advance(line, i, end - kMargin);
                    }
                    painter.fillRect(QRectF(x, y, end - x, m_LineHeight), highlight);
                    painter.setPen(highlighted);
                    x = drawRun(painter, line, highlightFrom, highlightTo, x, baseline);
                    painter.setPen(text);
                }
                x = drawRun(painter, line, highlightTo, to, x, baseline);
                // Only the last row of a wrapped line shows its line end.
                if (to == line.size() && lineEndSelected) {
                    // The line end is part of the selection too.
                    painter.fillRect(QRectF(x, y, m_SpaceWidth, m_LineHeight), highlight);
                }
            }
            y += m_LineHeight;
            from = to;
        } while (from < line.size() && y <= dirty.bottom());
    }
}

// Always gives a position: above the rows it is the start of the top line, below the text the end
// of the last one. It walks the rows from the top of the view, so it depends on the current scroll
// value.
ReceiveView::Position ReceiveView::positionAt(QPointF point) const
{
    const qreal width = wrapWidth();
    const qsizetype top = verticalScrollBar()->value();
    if (point.y() < kMargin) {
        return {m_Lines.firstLineNumber() + top, 0};
    }
    int y = kMargin;
    for (qsizetype index = top; index < m_Lines.lineCount(); ++index) {
        const QStringView line = m_Lines.line(index);
        qsizetype from = 0;
        do {
            const qsizetype to = rowEnd(line, from, width);
            y += m_LineHeight;
            if (point.y() < y) {
                // The column whose character's middle is right of the point.
                qreal x = kMargin;
                qsizetype column = from;
                while (column < to) {
                    const qreal step = advance(line, column, x - kMargin);
                    // For a character from x 10 to 20, a point at 14 gives the column before it
                    // and a point at 16 the one after. Right of the row's text the loop runs out
                    // and the column is the row's end.
                    if (x + step / 2 > point.x()) {
                        break;
                    }
                    x += step;
                    ++column;
                }
                return {m_Lines.firstLineNumber() + index, column};
            }
            from = to;
        } while (from < line.size());
    }
    const qsizetype last = m_Lines.lineCount() - 1;
    return {m_Lines.firstLineNumber() + last, m_Lines.line(last).size()};
}

// Unlike positionAt(), this does not settle for the nearest text when the point is outside the
// viewport: the answer is -1.
qsizetype ReceiveView::offsetAt(QPoint point) const
{
    if (!viewport()->rect().contains(point)) {
        return -1;
    }
    return offsetOf(positionAt(point));
}

// In viewport coordinates. The rectangle is empty when there is no character at the offset, the
// end of the text included, or when its line starts above the top of the view.
QRect ReceiveView::characterRect(qsizetype offset) const
{
    if (offset < 0 || offset >= m_Lines.characterCount()) {
        return {};
    }
    const Position wanted = positionOf(offset);
    const qsizetype index = static_cast<qsizetype>(wanted.line - m_Lines.firstLineNumber());
    const qsizetype top = verticalScrollBar()->value();
    if (index < top) {
        return {};
    }
    const qreal width = wrapWidth();
    int y = kMargin;
    for (qsizetype i = top; i <= index && y < viewport()->height(); ++i) {
        const QStringView line = m_Lines.line(i);
        qsizetype from = 0;
        do {
            const qsizetype to = rowEnd(line, from, width);
            // A column equal to the end of a wrapped row belongs to the next row; only on the
            // line's last row does it mean the line end.
            if (i == index && (wanted.column < to || to == line.size())) {
                qreal x = kMargin;
                for (qsizetype column = from; column < wanted.column; ++column) {
                    x += advance(line, column, x - kMargin);
                }
                // The line end is as wide as a space.
                const qreal step = wanted.column < line.size() ? advance(line, wanted.column, x - kMargin)
                                                               : m_SpaceWidth;
                return QRectF(x, y, step, m_LineHeight).toAlignedRect();
            }
            y += m_LineHeight;
            from = to;
        } while (from < line.size());
    }
    return {};
}

// Another width wraps the lines differently and so moves the maximum, hence whether the view was
// at the bottom is noted first. Elsewhere the value still names the same line, so the top line
// stays unless the new range forces it down.
void ReceiveView::resizeEvent(QResizeEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() >= bar->maximum();
    QAbstractScrollArea::resizeEvent(event);
    updateRange();
    if (following) {
        bar->setValue(bar->maximum());
    }
}

// The widths and the line height are replaced before the range is worked out from them.
void ReceiveView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        measureFont();
        updateRange();
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

// The bar moves in lines of differing height, so the amounts passed in are not pixels by which the
// viewport could be shifted; everything is drawn again.
void ReceiveView::scrollContentsBy(int, int) { viewport()->update(); }

void ReceiveView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const Position at = positionAt(event->position());
    // With Shift held the old anchor stays, and the selection stretches from it to the point
    // clicked.
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        m_Anchor = at;
    }
    m_Cursor = at;
    m_Dragging = true;
    // Kept for autoScroll(), which gets no mouse event to read the position from.
    m_DragPoint = event->position();
    viewport()->update();
}

void ReceiveView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_Dragging) {
        return;
    }
    m_DragPoint = event->position();
    const qreal y = m_DragPoint.y();
    if (y < 0 || y >= viewport()->height()) {
        // Starting a running timer would begin its interval anew, and a pointer that keeps moving
        // could then hold off the scrolling.
        if (!m_AutoScroll.isActive()) {
            m_AutoScroll.start();
        }
    } else {
        m_AutoScroll.stop();
    }
    // Clamped to the viewport, so outside it the selection reaches to the first or last row in
    // view and grows as the view scrolls.
    m_Cursor = positionAt(QPointF(m_DragPoint.x(), std::clamp<qreal>(y, 0, viewport()->height() - 1)));
    viewport()->update();
}

// A pointer held still outside the view sends no move events; the timer stands in for them until
// the pointer comes back or the button is released.
void ReceiveView::autoScroll()
{
    QScrollBar* bar = verticalScrollBar();
    // Scrolled first, since positionAt() below counts from the new top line. The bar itself stops
    // at either end.
    bar->setValue(bar->value() + (m_DragPoint.y() < 0 ? -1 : 1));
    m_Cursor = positionAt(QPointF(m_DragPoint.x(), std::clamp<qreal>(m_DragPoint.y(), 0, viewport()->height() - 1)));
    viewport()->update();
}

void ReceiveView::mouseReleaseEvent(QMouseEvent* event)
{
    // The release that follows a double click ends up here too, as the double click has already
    // ended the drag and published its selection.
    if (event->button() != Qt::LeftButton || !m_Dragging) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_Dragging = false;
    m_AutoScroll.stop();
    selectionChanged();
}

void ReceiveView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The word under the pointer: the run of characters that are not
    // blanks around it.
    const Position at = positionAt(event->position());
    const auto index = static_cast<qsizetype>(at.line - m_Lines.firstLineNumber());
    const QStringView line = m_Lines.line(index);
    qsizetype first = std::min(at.column, line.size());
    qsizetype last = first;
    // Both searches start between two characters. In "ab  cd" a click at column 2, right behind
    // the "b", selects "ab"; at column 3, between two blanks, nothing is selected. A word is found
    // whole even when it wraps over several rows.
    while (first > 0 && !line[first - 1].isSpace()) {
        --first;
    }
    while (last < line.size() && !line[last].isSpace()) {
        ++last;
    }
    m_Anchor = {at.line, first};
    m_Cursor = {at.line, last};
    m_Dragging = false;
    selectionChanged();
}

void ReceiveView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else {
        // Keys not handled here are left to the base class.
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void ReceiveView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, &ReceiveView::copy);
    copyAction->setShortcuts(copyKeys());
    const auto [start, end] = selection();
    // Decided when the menu opens. copy() looks at the selection again when it is chosen, by which
    // time an append may have cut part of it.
    copyAction->setEnabled(start < end);
    QAction* selectAllAction = menu.addAction(tr("Select All"), this, &ReceiveView::selectAll);
    selectAllAction->setShortcuts(selectAllKeys());
    selectAllAction->setEnabled(m_Lines.characterCount() > 0);
    // Blocks until the menu closes, so the menu can live on the stack; events are still handled
    // meanwhile.
    menu.exec(event->globalPos());
}

} // namespace vellmar
