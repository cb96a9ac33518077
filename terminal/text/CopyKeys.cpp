// SPDX-License-Identifier: MIT
#include "CopyKeys.h"

#include <QKeyEvent>

#include <algorithm>

namespace vellmar {

// Lists the keys for copying and selecting all, and matches a key press against such a list.
QList<QKeySequence> copyKeys()
{
    return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), QKeySequence(Qt::CTRL | Qt::Key_Insert)};
}

QList<QKeySequence> selectAllKeys() { return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)}; }

bool isOneOf(const QKeyEvent& event, const QList<QKeySequence>& keys)
{
    // Ctrl+Insert on the keypad carries KeypadModifier as well and would not match without this
    // mask.
    const QKeyCombination pressed(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key()));
    return std::any_of(keys.begin(), keys.end(), [&](const QKeySequence& key) {
        return key.count() == 1 && key[0] == pressed;
    });
}

} // namespace vellmar
