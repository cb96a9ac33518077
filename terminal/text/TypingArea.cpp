// SPDX-License-Identifier: MIT
#include "TypingArea.h"

#include "TypedBytes.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QTimerEvent>

#include <algorithm>
#include <utility>

namespace vellmar {

namespace {

// Shown in one pass of the event loop: a few milliseconds' work.
constexpr qsizetype kSliceChars = 64 * 1024;

// A key types its text unless the text holds a control character (the key
// acts, or it is Ctrl with a letter) or Ctrl is held without Alt (a
// shortcut; Ctrl and Alt together are AltGr on some systems).
bool typesText(const QKeyEvent* event)
{
    const QString text = event->text();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (text.isEmpty() || ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier))) {
        return false;
    }
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.category() == QChar::Other_Control && c != u'\t'; });
}

} // namespace

TypingArea::TypingArea(QWidget* parent) : TextView(parent)
{
    setReadOnly(false);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    // A flash time of 0 (the cursor stops blinking) or back.
    connect(QGuiApplication::styleHints(), &QStyleHints::cursorFlashTimeChanged, this, [this] { restartBlink(); });
    m_ShowMore.setInterval(0);
    connect(&m_ShowMore, &QTimer::timeout, this, &TypingArea::showMore);
}

void TypingArea::clear()
{
    m_Unshown.clear();
    m_UnshownAt = 0;
    m_ShowMore.stop();
    TextView::clear();
}

void TypingArea::onInserted(Inserted inserted) { m_Inserted = std::move(inserted); }

void TypingArea::insertFromMimeData(const QMimeData* source)
{
    // Data without text (an X clipboard that no program owns offers data
    // of no format at all) inserts and sends nothing.
    if (source == nullptr || !source->hasText()) {
        return;
    }
    const QString text = source->text();
    if (text.isEmpty()) {
        return;
    }
    if (m_Inserted) {
        m_Inserted(text);
    }
    type(withLineFeeds(text));
}

void TypingArea::type(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    if (m_UnshownAt < m_Unshown.size() || text.size() > kSliceChars) {
        m_Unshown.remove(0, m_UnshownAt);
        m_UnshownAt = 0;
        m_Unshown.append(text);
        m_ShowMore.start();
        return;
    }
    display(text);
}

void TypingArea::display(QStringView text)
{
    // The selection does not stand in the way: text only ever goes at the
    // end.
    const qsizetype end = lines().characterCount();
    setSelection(end, end);
    append(text);
    scrollToBottom();
    cursorMoved();
}

void TypingArea::showMore()
{
    const qsizetype left = m_Unshown.size() - m_UnshownAt;
    qsizetype count = std::min(kSliceChars, left);
    if (count < left && m_Unshown[m_UnshownAt + count - 1].isHighSurrogate()) {
        ++count; // a pair stays whole
    }
    display(QStringView(m_Unshown).sliced(m_UnshownAt, count));
    m_UnshownAt += count;
    if (m_UnshownAt == m_Unshown.size()) {
        m_Unshown.clear();
        m_UnshownAt = 0;
        m_ShowMore.stop();
    }
}

void TypingArea::typeBackspace()
{
    if (m_UnshownAt < m_Unshown.size()) {
        // The last character typed is still to be shown.
        const qsizetype size = m_Unshown.size();
        const bool pair = size - m_UnshownAt >= 2 && m_Unshown[size - 1].isLowSurrogate()
                          && m_Unshown[size - 2].isHighSurrogate();
        m_Unshown.chop(pair ? 2 : 1);
        return;
    }
    removeLast();
    scrollToBottom();
    cursorMoved();
}

void TypingArea::paste(QClipboard::Mode mode) { insertFromMimeData(QGuiApplication::clipboard()->mimeData(mode)); }

void TypingArea::cursorMoved()
{
    restartBlink();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, static_cast<int>(cursorOffset()));
        QAccessible::updateAccessibility(&moved);
    }
    if (hasFocus()) {
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
}

void TypingArea::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Paste) {
        paste(QClipboard::Clipboard);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        type(QStringLiteral("\n"));
    } else if (event->key() == Qt::Key_Backspace) {
        typeBackspace();
    } else if (typesText(event)) {
        type(event->text());
    } else {
        // Only the keys that scroll: Ctrl+C and Ctrl+A are bytes for the far
        // end, and neither copies nor selects here.
        scrollByKey(event);
    }
}

void TypingArea::inputMethodEvent(QInputMethodEvent* event)
{
    // A replacement range has nothing to act on: no text around the cursor
    // is offered.
    m_Preedit = event->preeditString();
    if (!event->commitString().isEmpty()) {
        type(event->commitString());
    } else {
        viewport()->update();
    }
    event->accept();
}

QVariant TypingArea::inputMethodQuery(Qt::InputMethodQuery query) const
{
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return cursorRect().translated(viewport()->pos());
    case Qt::ImFont:
        return textFont();
    // No text around the cursor: what is typed has gone out already and
    // cannot be replaced, so an input method is given none to replace.
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
        return 0;
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
        return QString();
    case Qt::ImHints:
        return static_cast<int>(Qt::ImhMultiLine);
    default:
        return TextView::inputMethodQuery(query);
    }
}

void TypingArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        event->accept(); // the paste comes with the release
        return;
    }
    TextView::mousePressEvent(event);
}

void TypingArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        if (QGuiApplication::clipboard()->supportsSelection()) {
            paste(QClipboard::Selection);
        }
        return;
    }
    TextView::mouseReleaseEvent(event);
}

void TypingArea::contextMenuEvent(QContextMenuEvent* event)
{
    // Copy and Select All show no keys: here Ctrl+C and Ctrl+A send bytes.
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("&Copy"), this, &TypingArea::copy);
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    const auto [start, end] = selection();
    copyAction->setEnabled(start < end);
    QAction* pasteAction = menu.addAction(tr("&Paste"), this, [this] { paste(QClipboard::Clipboard); });
    pasteAction->setObjectName(QStringLiteral("edit-paste"));
    pasteAction->setShortcut(QKeySequence::Paste);
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    pasteAction->setEnabled(clipboard != nullptr && clipboard->hasText());
    menu.addSeparator();
    QAction* selectAllAction = menu.addAction(tr("Select All"), this, &TypingArea::selectAll);
    selectAllAction->setObjectName(QStringLiteral("select-all"));
    selectAllAction->setEnabled(lines().characterCount() > 0);
    menu.exec(event->globalPos());
}

void TypingArea::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void TypingArea::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasText()) {
        event->acceptProposedAction();
    }
}

void TypingArea::dropEvent(QDropEvent* event)
{
    insertFromMimeData(event->mimeData());
    event->acceptProposedAction();
}

void TypingArea::focusInEvent(QFocusEvent* event)
{
    TextView::focusInEvent(event);
    restartBlink();
}

void TypingArea::focusOutEvent(QFocusEvent* event)
{
    TextView::focusOutEvent(event);
    m_Blink.stop();
    viewport()->update(cursorRect());
}

bool TypingArea::focusNextPrevChild(bool) { return false; }

void TypingArea::restartBlink()
{
    m_CursorOn = true;
    const int flashTime = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flashTime > 0) {
        m_Blink.start(flashTime / 2, this);
    } else {
        // Steady: no timer runs.
        m_Blink.stop();
    }
    viewport()->update(cursorRect());
}

void TypingArea::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_Blink.timerId()) {
        TextView::timerEvent(event);
        return;
    }
    m_CursorOn = !m_CursorOn;
    viewport()->update(cursorRect());
}

QRect TypingArea::cursorRect() const
{
    const QRectF end = endRect();
    const qreal preedit = m_Preedit.isEmpty() ? 0 : QFontMetricsF(textFont()).horizontalAdvance(m_Preedit);
    const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this);
    return QRectF(end.x() + preedit, end.y(), std::max(1, width), end.height()).toAlignedRect();
}

void TypingArea::paintOver(QPainter& painter)
{
    const QRectF end = endRect();
    if (!m_Preedit.isEmpty()) {
        // What the input method is composing, underlined, before the cursor.
        QFont composing = textFont();
        composing.setUnderline(true);
        painter.setFont(composing);
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QPointF(end.x(), end.y() + QFontMetricsF(composing).ascent()), m_Preedit);
        painter.setFont(textFont());
    }
    if (hasFocus() && m_CursorOn) {
        painter.fillRect(cursorRect(), palette().color(QPalette::Text));
    }
}

} // namespace vellmar
