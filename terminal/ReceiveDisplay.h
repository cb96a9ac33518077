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
// - A line longer than kMaxLineLength characters continues on a new line.
//   A device that sends megabytes without a line end would otherwise build
//   one paragraph that the text area lays out again on every append.
#pragma once

#include <QString>

#include <string_view>

namespace vellmar {

class ReceiveDisplay {
public:
    static constexpr int kMaxLineLength = 1024;

    QString translate(std::string_view bytes);
    // The next bytes come from another port: a line break pair begun by the
    // previous one is not finished by them. The line goes on being counted,
    // since it is the same line on screen.
    void startStream() { m_Pending = Pending::Nothing; }

private:
    enum class Pending { Nothing, CarriageReturn, LineFeed };

    void breakLine(QString& text);
    void put(QString& text, QChar character);

    Pending m_Pending = Pending::Nothing;
    int m_LineLength = 0;
};

} // namespace vellmar
