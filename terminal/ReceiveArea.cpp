// SPDX-License-Identifier: MIT
#include "ReceiveArea.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vellmar {

void setUpReceiveArea(QPlainTextEdit& area)
{
    area.setReadOnly(true);
    area.setUndoRedoEnabled(false);
}

void appendToReceiveArea(QPlainTextEdit& area, const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    QScrollBar* bar = area.verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    QTextDocument* document = area.document();
    // A cursor of its own leaves the user's selection alone, and inserting
    // at the end costs only what is inserted.
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    if (document->blockCount() > kReceiveLines + kTrimSlack) {
        // One selection by position: moving a cursor block by block is far
        // slower.
        QTextCursor oldest(document);
        oldest.setPosition(document->findBlockByNumber(document->blockCount() - kReceiveLines).position(),
                           QTextCursor::KeepAnchor);
        oldest.removeSelectedText();
    }
    if (following) {
        bar->setValue(bar->maximum());
    }
}

} // namespace vellmar
