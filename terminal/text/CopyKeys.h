// SPDX-License-Identifier: MIT
// The keys that copy from the receive area and select all of it. Ctrl+C
// and Ctrl+A stay the bytes they are on the line (Ctrl+C interrupts the far
// end's program), so these are the keys terminals use for it.
#pragma once

#include <QKeySequence>
#include <QList>

class QKeyEvent;

namespace vellmar {

// Ctrl+Shift+C, then Ctrl+Insert; a menu shows the first.
QList<QKeySequence> copyKeys();
// Ctrl+Shift+A.
QList<QKeySequence> selectAllKeys();

// Whether the key press is one of `keys`, on the keypad or not.
bool isOneOf(const QKeyEvent& event, const QList<QKeySequence>& keys);

} // namespace vellmar
