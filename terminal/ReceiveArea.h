// SPDX-License-Identifier: MIT
// How the receive area grows: text goes in at the end without touching the
// user's selection, the view follows it only while it is at the bottom, and
// the area keeps the newest kReceiveLines lines.
//
// The oldest lines are cut in one go once kTrimSlack more have piled up.
// The text area's own block cap would drop one block for every line that
// arrives, which during a flood costs several times the insertion itself.
#pragma once

#include <QString>

class QPlainTextEdit;

namespace vellmar {

inline constexpr int kReceiveLines = 100000;
inline constexpr int kTrimSlack = 2000;

// Read-only, without an undo history of everything received.
void setUpReceiveArea(QPlainTextEdit& area);

// Appends text, then cuts the area back to the newest kReceiveLines lines
// once it holds more than kReceiveLines + kTrimSlack.
void appendToReceiveArea(QPlainTextEdit& area, const QString& text);

} // namespace vellmar
