// SPDX-License-Identifier: MIT
#include "ReceiveDisplay.h"

#include <array>
#include <cstddef>

namespace vellmar {

namespace {

// What each byte other than CR and LF shows as.
constexpr std::array<char16_t, 256> kShown = [] {
    std::array<char16_t, 256> shown{};
    for (int byte = 0; byte < 256; ++byte) {
        shown[static_cast<std::size_t>(byte)] = static_cast<char16_t>(byte);
    }
    for (int byte = 0; byte < 0x20; ++byte) {
        // U+2400 shows 0x00, U+241F shows 0x1F.
        shown[static_cast<std::size_t>(byte)] = static_cast<char16_t>(0x2400 + byte);
    }
    shown['\t'] = u'\t';
    shown[0x7F] = u'\u2421';
    return shown;
}();

constexpr bool showsAsItself(unsigned char byte) { return byte >= 0x20 && byte != 0x7F; }

} // namespace

void ReceiveDisplay::translate(std::string_view bytes, QString& text)
{
    // Written in place: at most one character per byte.
    const qsizetype start = text.size();
    text.resize(start + static_cast<qsizetype>(bytes.size()));
    char16_t* const first = reinterpret_cast<char16_t*>(text.data()) + start;
    char16_t* out = first;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = in + bytes.size();
    while (in < end) {
        const unsigned char byte = *in;
        if (byte == '\r' || byte == '\n') {
            const Pending partner = byte == '\r' ? Pending::LineFeed : Pending::CarriageReturn;
            if (m_Pending == partner) {
                // Second half of a pair: its break is already out.
                m_Pending = Pending::Nothing;
            } else {
                *out++ = u'\n';
                m_Pending = byte == '\r' ? Pending::CarriageReturn : Pending::LineFeed;
            }
            ++in;
            continue;
        }
        m_Pending = Pending::Nothing;
        if (showsAsItself(byte)) {
            // Most bytes do: their run is widened in one go.
            while (in < end && showsAsItself(*in)) {
                *out++ = *in++;
            }
        } else {
            *out++ = kShown[byte];
            ++in;
        }
    }
    text.resize(start + (out - first));
}

} // namespace vellmar
