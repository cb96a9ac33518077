// SPDX-License-Identifier: MIT
#include "ReceiveDisplay.h"

namespace vellmar {

namespace {

constexpr char16_t kControlPictures = 0x2400; // U+2400 shows 0x00, U+241F 0x1F
constexpr char16_t kDeletePicture = 0x2421;

} // namespace

QString ReceiveDisplay::translate(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char raw : bytes) {
        const auto byte = static_cast<unsigned char>(raw);
        if (byte == '\r' || byte == '\n') {
            const Pending partner = byte == '\r' ? Pending::LineFeed : Pending::CarriageReturn;
            if (m_Pending == partner) {
                // Second half of a pair: its break is already out.
                m_Pending = Pending::Nothing;
            } else {
                breakLine(text);
                m_Pending = byte == '\r' ? Pending::CarriageReturn : Pending::LineFeed;
            }
            continue;
        }
        m_Pending = Pending::Nothing;
        if (byte == '\t') {
            put(text, QChar(u'\t'));
        } else if (byte < 0x20) {
            put(text, QChar(static_cast<char16_t>(kControlPictures + byte)));
        } else if (byte == 0x7F) {
            put(text, QChar(kDeletePicture));
        } else {
            put(text, QChar(static_cast<char16_t>(byte)));
        }
    }
    return text;
}

void ReceiveDisplay::breakLine(QString& text)
{
    text += u'\n';
    m_LineLength = 0;
}

void ReceiveDisplay::put(QString& text, QChar character)
{
    if (m_LineLength == kMaxLineLength) {
        breakLine(text);
    }
    text += character;
    ++m_LineLength;
}

} // namespace vellmar
