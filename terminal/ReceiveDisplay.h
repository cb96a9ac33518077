// SPDX-License-Identifier: MIT
// Turns the bytes that arrive on the port into the text the receive area
// shows. Bytes in, text out; what a read leaves unfinished (the first half of
// a CR LF pair) carries over to the next.
//
// - CR LF, LF CR, LF and a lone CR are each one line break, also when the
//   pair is split across two reads.
// - Control bytes (0x00 to 0x1F except Tab, and 0x7F) become the Unicode
//   control pictures, so they are visible and never disturb the layout.
// - Bytes 0x80 to 0xFF are Latin-1: one character per byte.
// - Nothing else breaks a line: it is as long as what came without a line
//   end.
#pragma once

#include <QString>

#include <string_view>

namespace vellmar {

class ReceiveDisplay {
public:
    // Appends the text for `bytes` to `text`, which keeps its capacity from
    // one call to the next when the caller reuses it.
    void translate(std::string_view bytes, QString& text);
    // The next bytes come from another port: a line break pair begun by the
    // previous one is not finished by them.
    void startStream() { m_Pending = Pending::Nothing; }

private:
    enum class Pending { Nothing, CarriageReturn, LineFeed };

    Pending m_Pending = Pending::Nothing;
};

} // namespace vellmar
