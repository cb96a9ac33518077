// SPDX-License-Identifier: MIT
// A view of a line store, as a user knows it from a text area (wrapping,
// mouse selection, Copy, the X11 primary selection, a screen reader's text
// interface), but built so that its cost is the text and not a document:
// an append costs what it appends, a paint draws only the rows on screen,
// and a burst of resizes lays the rows out once, before the next paint.
// Both text areas are one: the receive area shows it read-only, the typing
// area adds to it at its end.
//
// It scrolls by rows (one wrapped screen line each): the scroll bar's value
// is the number of the row at the top. At the bottom the newest row sits at
// the bottom edge and new text is followed; a view scrolled up stays on its
// rows while lines arrive and old ones are cut.
#pragma once

#include "ControlBoxes.h"
#include "RowIndex.h"
#include "RowLayout.h"
#include "TextLines.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QTimer>

#include <cstdint>
#include <utility>
#include <vector>

namespace vellmar {

class TextView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit TextView(QWidget* parent = nullptr);

    // Appends text, "\n" ending a line.
    void append(QStringView text);
    virtual void clear();

    const TextLines& lines() const { return m_Lines; }
    QString toPlainText() const;
    bool isReadOnly() const { return m_ReadOnly; }

    // The selection as offsets into the text, start before end; an empty
    // range when there is none.
    std::pair<qsizetype, qsizetype> selection() const;
    void setSelection(qsizetype start, qsizetype end);
    QString selectedText() const;
    void selectAll();
    void copy() const;
    // Where a screen reader finds the text cursor: the end of the selection
    // unless the area has a cursor of its own.
    virtual qsizetype cursorOffset() const { return selection().second; }

    // Where the character at `offset` is drawn, in viewport coordinates; an
    // empty rectangle when it is not on screen.
    QRect characterRect(qsizetype offset) const;
    // The offset of the character under a viewport point, or -1.
    qsizetype offsetAt(QPoint point) const;
    // Scrolls so that the row holding `offset` is at the top.
    void scrollToOffset(qsizetype offset);

protected:
    void setReadOnly(bool readOnly) { m_ReadOnly = readOnly; }
    // Removes the last character, or the line end before an empty last
    // line.
    void removeLast();
    void scrollToBottom();
    // The keys that scroll: the document's start and end, pages, arrows.
    void scrollByKey(QKeyEvent* event);
    // Where the end of the text is drawn, one row high and no wide, in
    // viewport coordinates.
    QRectF endRect() const;
    const QFont& textFont() const { return m_Font; }
    // Draws on top of the text (a cursor).
    virtual void paintOver(QPainter& painter);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A place in the text that stays on its character while older text is
    // cut: the line's number since the store began, and the character's
    // position in the store.
    struct Position {
        std::int64_t line = 0;
        std::int64_t at = 0;
        auto operator<=>(const Position&) const = default;
    };

    qreal measure(char32_t character) const;
    void measureFont();
    qreal wrapWidth() const;
    int visibleRows() const;
    bool atBottom() const;
    // Where the row at the scroll bar's value is drawn.
    int topY() const;
    // The first row on screen: the one above the top whole row when it
    // shows in part.
    std::int64_t firstShownRow() const;
    // Where a row is drawn, and the row drawn at a height.
    std::int64_t rowY(std::int64_t row) const;
    std::int64_t rowAt(qreal y) const;
    void updateRange();
    // Lays out every line again (a new width or font), on the same rows.
    void relayout();
    Position topPosition() const;
    std::int64_t rowOf(Position position) const;
    void paintRow(QPainter& painter, QStringView line, qsizetype from, qsizetype to, int y,
                  std::pair<qsizetype, qsizetype> selected, bool lineEndSelected);
    // The text font's glyph for a character, 0 when it has none.
    quint32 glyphOf(char16_t unit);
    qreal paintRun(QPainter& painter, QStringView line, qsizetype from, qsizetype to, qreal x, int y,
                   const QColor& color);

    qsizetype offsetOf(Position position) const;
    Position positionOf(qsizetype offset) const;
    Position positionAt(QPointF point) const;
    void selectionChanged();
    void autoScroll();

    TextLines m_Lines;
    ControlBoxes m_Boxes;
    RowLayout m_Layout;
    RowIndex m_Rows;
    QFont m_Font;
    int m_LineHeight = 1;
    int m_Ascent = 0;
    qreal m_SpaceWidth = 0;
    QRawFont m_RawFont;
    std::vector<quint32> m_Glyphs;
    // The run being painted, kept for their memory.
    std::vector<quint32> m_RunGlyphs;
    std::vector<QPointF> m_RunPlaces;
    bool m_ReadOnly = true;

    Position m_Anchor;
    Position m_Cursor;
    bool m_Dragging = false;
    QPointF m_DragPoint;
    QTimer m_AutoScroll;
    // Runs while a new width waits to be laid out.
    QTimer m_Relayout;
    // The last double click, for a third click that selects the line.
    QElapsedTimer m_DoubleClicked;
    QPointF m_DoubleClickPoint;
};

} // namespace vellmar
