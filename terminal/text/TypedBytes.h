// SPDX-License-Identifier: MIT
// What text typed, pasted or dropped into the typing area sends to the port.
//
// A character from U+0000 to U+00FF goes out as its own byte; any other as
// one '?', the way a Latin-1 encoder replaces what it cannot encode. Taking
// only the low byte instead would turn letters into control bytes that the
// far end acts on (U+0103 into Ctrl+C, U+010D into CR). A character outside
// the Basic Multilingual Plane, a surrogate pair in the toolkit's text, is
// one character; so is a lone surrogate.
#pragma once

#include <QString>
#include <QStringView>

#include <string>
#include <vector>

namespace vellmar {

// The characters of text, surrogate pairs joined.
std::vector<char32_t> charactersOf(QStringView text);

// What typing one character sends: its byte or '?', and a line feed after a
// carriage return.
void appendTypedCharacter(char32_t character, std::string& bytes);

// Pasted or dropped text as the typing area shows it: every line break (CR
// LF, a lone CR or LF, the Unicode line and paragraph separators) as one
// "\n".
QString withLineFeeds(const QString& text);

// What pasting or dropping text sends: each character as typed, except that
// every line break is one Enter, CR LF.
void appendInsertedText(QStringView text, std::string& bytes);

} // namespace vellmar
