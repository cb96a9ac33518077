// SPDX-License-Identifier: MIT
#include "TypingArea.h"

#include <QMimeData>

#include <utility>

namespace vellmar {

TypingArea::TypingArea(QWidget* parent) : QPlainTextEdit(parent) {}

void TypingArea::onInserted(Inserted inserted) { m_Inserted = std::move(inserted); }

void TypingArea::insertFromMimeData(const QMimeData* source)
{
    // A plain text area inserts the plain text and nothing else of the data.
    // Without any (an X clipboard that no program owns offers data of no
    // format at all) nothing is inserted, and the toolkit's own insertion,
    // which crashes on data of no format, is not reached.
    if (source == nullptr || !source->hasText()) {
        return;
    }
    if (m_Inserted && !isReadOnly()) {
        const QString text = source->text();
        if (!text.isEmpty()) {
            m_Inserted(text);
        }
    }
    QPlainTextEdit::insertFromMimeData(source);
}

} // namespace vellmar
