// SPDX-License-Identifier: MIT
// The typing area: an editable text area that also tells what it inserts
// other than by a key press. Every paste (the paste keys, the context menu,
// a middle click of the X primary selection) and every drop goes through
// one hook of the toolkit's text area, so that hook is where it is seen.
#pragma once

#include <QPlainTextEdit>

#include <functional>

class QMimeData;

namespace vellmar {

class TypingArea : public QPlainTextEdit {
public:
    // Called with the text just before it is inserted.
    using Inserted = std::function<void(const QString& text)>;

    explicit TypingArea(QWidget* parent = nullptr);

    void onInserted(Inserted inserted);

protected:
    void insertFromMimeData(const QMimeData* source) override;

private:
    Inserted m_Inserted;
};

} // namespace vellmar
