// SPDX-License-Identifier: MIT
// Random bytes cut into random chunks: the shown text must not depend on
// where the reads split the stream, must hold no raw control character but
// line breaks and Tab, and must show every other byte as one character.
#include "ReceiveDisplay.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first two bytes choose how the rest is cut; the rest repeats, so
    // that its pieces fall on other cuts each time.
    const unsigned cut = data[0] % 16 + 1;
    const unsigned repeat = data[1] % 8 + 1;
    std::string bytes;
    for (unsigned i = 0; i < repeat; ++i) {
        bytes.append(reinterpret_cast<const char*>(data + 2), size - 2);
    }

    vellmar::ReceiveDisplay whole;
    QString expected;
    whole.translate(bytes, expected);

    vellmar::ReceiveDisplay pieces;
    QString shown;
    std::size_t at = 0;
    std::size_t step = 0;
    while (at < bytes.size()) {
        const std::size_t length = (data[2 + step % (size - 2 == 0 ? 1 : size - 2)] % (cut * 8)) + 1;
        pieces.translate(std::string_view(bytes).substr(at, length), shown);
        at += length;
        ++step;
    }
    check(shown == expected);

    qsizetype visible = 0;
    for (const QChar c : shown) {
        if (c == u'\n') {
            continue;
        }
        check(c == u'\t' || (c.unicode() >= 0x20 && c.unicode() != 0x7F));
        ++visible;
    }
    std::size_t lineEnds = 0;
    for (const char b : bytes) {
        lineEnds += b == '\r' || b == '\n';
    }
    check(static_cast<std::size_t>(visible) == bytes.size() - lineEnds);
    return 0;
}
