// SPDX-License-Identifier: MIT
// The receive area: a read-only view of what arrived, as a user knows it
// from a read-only text area (wrapping, mouse selection, Copy, the X11
// primary selection, a screen reader's text interface), but built on the
// line store of its own so that its cost is the text and not a document:
// an append costs what it appends, and a paint draws only the rows on
// screen.
//
// It scrolls by lines: the scroll bar's value is the number of the line at
// the top. It follows new text only while it is at the bottom; a view
// scrolled up stays on its text while lines arrive and old ones are cut.
#pragma once

#include "ReceiveLines.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QPointF>
#include <QTimer>

#include <cstdint>
#include <utility>
#include <vector>

namespace vellmar {

class ReceiveView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ReceiveView(QWidget* parent = nullptr);

    // Appends text, "\n" ending a line.
    void append(const QString& text);
    void clear();

    const ReceiveLines& lines() const { return m_Lines; }
    QString toPlainText() const;

    // The selection as offsets into the text, start before end; an empty
    // range when there is none.
    std::pair<qsizetype, qsizetype> selection() const;
    void setSelection(qsizetype start, qsizetype end);
    QString selectedText() const;
    void selectAll();
    void copy() const;

    // Where the character at `offset` is drawn, in viewport coordinates; an
    // empty rectangle when it is not on screen.
    QRect characterRect(qsizetype offset) const;
    // The offset of the character under a viewport point, or -1.
    qsizetype offsetAt(QPoint point) const;
    // Scrolls so that the line holding `offset` is at the top.
    void scrollToOffset(qsizetype offset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A place in the text that stays on its character while older lines
    // are cut: the line's number since the store began, and a column.
    struct Position {
        std::int64_t line = 0;
        qsizetype column = 0;
        auto operator<=>(const Position&) const = default;
    };

    void measureFont();
    qreal charWidth(QStringView line, qsizetype at) const;
    qreal advance(QStringView line, qsizetype at, qreal x) const;
    qsizetype rowEnd(QStringView line, qsizetype from, qreal width) const;
    int rowsOf(QStringView line, qreal width) const;
    qreal wrapWidth() const;
    int visibleRows() const;
    void updateRange();
    qreal drawRun(QPainter& painter, QStringView line, qsizetype from, qsizetype to, qreal x, qreal baseline) const;

    qsizetype offsetOf(Position position) const;
    Position positionOf(qsizetype offset) const;
    Position positionAt(QPointF point) const;
    void selectionChanged();
    void autoScroll();

    ReceiveLines m_Lines;
    QFont m_Font;
    int m_LineHeight = 1;
    int m_Ascent = 0;
    qreal m_SpaceWidth = 0;
    // Advances measured once per character in the font (fallback fonts
    // included); NaN until a character is first seen.
    mutable std::vector<float> m_Widths;

    Position m_Anchor;
    Position m_Cursor;
    bool m_Dragging = false;
    QPointF m_DragPoint;
    QTimer m_AutoScroll;
};

} // namespace vellmar
