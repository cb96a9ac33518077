// SPDX-License-Identifier: MIT
// The typing area: the text view that grows at its end as the user types,
// within the same bounds as the receive area, so that neither a long paste
// nor a day of typing costs more time or memory than what arrives. Typed
// characters, pasted and dropped text and an input method's text go at
// the end, Enter is a line break, Backspace takes the last character back;
// what was typed can be selected and copied. A text cursor blinks at the
// end while the area has the focus, as the desktop's flash time says.
//
// A long paste is shown a slice at a time, one per pass of the event loop,
// so that the window answers meanwhile; what is typed after it is shown
// after it.
//
// Every paste (the paste keys, the context menu, a middle click of the X
// primary selection) and every drop goes through insertFromMimeData, which
// tells what it inserts.
#pragma once

#include "TextView.h"

#include <QBasicTimer>
#include <QClipboard>
#include <QString>
#include <QTimer>

#include <functional>

class QMimeData;

namespace vellmar {

class TypingArea : public TextView {
    Q_OBJECT

public:
    // Called with the text just before it is inserted.
    using Inserted = std::function<void(const QString& text)>;

    explicit TypingArea(QWidget* parent = nullptr);

    void onInserted(Inserted inserted);
    // Empties the area, what is still to be shown included.
    void clear() override;
    qsizetype cursorOffset() const override { return lines().characterCount(); }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    void insertFromMimeData(const QMimeData* source);

    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    // Tab is typed, not a move to the next widget.
    bool focusNextPrevChild(bool next) override;
    void paintOver(QPainter& painter) override;

private:
    // Puts text at the end and the cursor after it.
    void type(const QString& text);
    void display(QStringView text);
    void showMore();
    void typeBackspace();
    void paste(QClipboard::Mode mode);
    void cursorMoved();
    void restartBlink();
    QRect cursorRect() const;

    Inserted m_Inserted;
    // Typed but not shown yet: m_Unshown from m_UnshownAt on.
    QString m_Unshown;
    qsizetype m_UnshownAt = 0;
    QTimer m_ShowMore;
    QString m_Preedit;
    QBasicTimer m_Blink;
    bool m_CursorOn = true;
};

} // namespace vellmar
