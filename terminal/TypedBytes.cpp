// SPDX-License-Identifier: MIT
#include "TypedBytes.h"

namespace vellmar {

namespace {

// Turns typed or inserted UTF-16 text into single bytes for the line. Inserted text first has its
// line ends unified, then is split into code points, each of which takes the same path as a typed
// character.
constexpr char32_t kCarriageReturn = 0x0D;
constexpr char32_t kLineFeed = 0x0A;
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

} // namespace

std::vector<char32_t> charactersOf(QStringView text)
{
    std::vector<char32_t> characters;
    characters.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        // A pair becomes one code point, so U+1F600 later yields one '?' and not two; an unpaired
        // surrogate passes through alone.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            characters.push_back(QChar::surrogateToUcs4(unit, text[i + 1]));
            ++i;
        } else {
            characters.push_back(unit.unicode());
        }
    }
    return characters;
}

void appendTypedCharacter(char32_t character, std::string& bytes)
{
    // Values up to 0xFF go out as the byte of the same number, so U+00E9 is 0xE9.
    if (character > 0xFF) {
        bytes += '?';
        return;
    }
    bytes += static_cast<char>(static_cast<unsigned char>(character));
    if (character == kCarriageReturn) {
        bytes += static_cast<char>(kLineFeed);
    }
}

QString withLineFeeds(QStringView text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit == kCarriageReturn || unit == kLineFeed || unit == kLineSeparator || unit == kParagraphSeparator) {
            // CR LF counts as one line end, but LF CR as two.
            if (unit == kCarriageReturn && i + 1 < text.size() && text[i + 1].unicode() == kLineFeed) {
                ++i;
            }
            shown.append(u'\n');
        } else {
            shown.append(QChar(unit));
        }
    }
    return shown;
}

void appendInsertedText(QStringView text, std::string& bytes)
{
    // Line feeds become carriage returns, which append their own line feed: "a\nb" goes out as a,
    // CR, LF, b.
    for (const char32_t character : charactersOf(withLineFeeds(text))) {
        appendTypedCharacter(character == kLineFeed ? kCarriageReturn : character, bytes);
    }
}

} // namespace vellmar
