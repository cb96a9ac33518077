// SPDX-License-Identifier: MIT
// Turns the bytes that arrive on the port into the text the receive area
// shows. Bytes in, text out; what a read leaves unfinished (the first half of
// a CR LF pair, the length of the current line) carries over to the next.
//
// - CR LF, LF CR, LF and a lone CR are each one line break, also when the
//   pair is split across two reads.
// - Control bytes (0x00 to 0x1F except Tab, and 0x7F) show as the Unicode
//   control pictures, so they are visible and never disturb the layout.
// - Bytes 0x80 to 0xFF are Latin-1: one character per byte.
// - A line longer than kMaxLineLength characters continues on a new line, so
//   a device that sends megabytes without a line end still gives lines that
//   cost little to measure and wrap.
#pragma once

#include <QString>

#include <string_view>

namespace vellmar {

class ReceiveDisplay {
public:
    static constexpr int kMaxLineLength = 1024;

    // Appends the text for `bytes` to `text`, which keeps its capacity from
    // one call to the next when the caller reuses it.
    void translate(std::string_view bytes, QString& text);
    // The next bytes come from another port: a line break pair begun by the
    // previous one is not finished by them. The line goes on being counted,
    // since it is the same line on screen.
    void startStream() { m_Pending = Pending::Nothing; }
    // The next text begins a line of its own on screen (the area was
    // emptied). A pair begun before still ends as one break.
    void startLine() { m_LineLength = 0; }

private:
    enum class Pending { Nothing, CarriageReturn, LineFeed };

    Pending m_Pending = Pending::Nothing;
    int m_LineLength = 0;
};

} // namespace vellmar
