// SPDX-License-Identifier: MIT
#include "TypedBytes.h"

namespace vellmar {

namespace {

constexpr char32_t kCarriageReturn = 0x0D;
constexpr char32_t kLineFeed = 0x0A;
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

bool isLineBreak(char32_t character)
{
    return character == kCarriageReturn || character == kLineFeed || character == kLineSeparator
           || character == kParagraphSeparator;
}

// The character at `at`, a surrogate pair joined; `at` moves on past it.
char32_t nextCharacter(QStringView text, qsizetype& at)
{
    const QChar unit = text[at++];
    if (unit.isHighSurrogate() && at < text.size() && text[at].isLowSurrogate()) {
        return QChar::surrogateToUcs4(unit, text[at++]);
    }
    return unit.unicode();
}

// Writes what typing `character` sends (one or two bytes) at `out`;
// returns where it ends.
char* writeTypedCharacter(char32_t character, char* out)
{
    if (character > 0xFF) {
        *out++ = '?';
        return out;
    }
    *out++ = static_cast<char>(static_cast<unsigned char>(character));
    if (character == kCarriageReturn) {
        *out++ = static_cast<char>(kLineFeed);
    }
    return out;
}

} // namespace

std::vector<char32_t> charactersOf(QStringView text)
{
    std::vector<char32_t> characters;
    characters.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype at = 0; at < text.size();) {
        characters.push_back(nextCharacter(text, at));
    }
    return characters;
}

void appendTypedCharacter(char32_t character, std::string& bytes)
{
    char typed[2];
    bytes.append(typed, static_cast<std::size_t>(writeTypedCharacter(character, typed) - typed));
}

// Both below go through the text once, without a copy of it on the way: a
// paste may be megabytes.

QString withLineFeeds(const QString& text)
{
    if (!text.contains(u'\r') && !text.contains(u'\u2028') && !text.contains(u'\u2029')) {
        return text; // shared, not copied
    }
    // No longer than the text, written in place.
    QString shown(text.size(), Qt::Uninitialized);
    char16_t* const first = reinterpret_cast<char16_t*>(shown.data());
    char16_t* out = first;
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        if (!isLineBreak(unit)) {
            *out++ = unit;
            continue;
        }
        if (unit == kCarriageReturn && at + 1 < text.size() && text[at + 1].unicode() == kLineFeed) {
            ++at;
        }
        *out++ = u'\n';
    }
    shown.resize(out - first);
    return shown;
}

void appendInsertedText(QStringView text, std::string& bytes)
{
    // At most two bytes per character, written in place.
    const std::size_t start = bytes.size();
    bytes.resize(start + 2 * static_cast<std::size_t>(text.size()));
    char* const first = bytes.data() + start;
    char* out = first;
    for (qsizetype at = 0; at < text.size();) {
        // Most characters are Latin-1 but line breaks: their byte at once.
        if (const char16_t unit = text[at].unicode(); unit <= 0xFF && unit != kCarriageReturn && unit != kLineFeed) {
            *out++ = static_cast<char>(unit);
            ++at;
            continue;
        }
        char32_t character = nextCharacter(text, at);
        if (isLineBreak(character)) {
            if (character == kCarriageReturn && at < text.size() && text[at].unicode() == kLineFeed) {
                ++at;
            }
            character = kCarriageReturn;
        }
        out = writeTypedCharacter(character, out);
    }
    bytes.resize(start + static_cast<std::size_t>(out - first));
}

} // namespace vellmar
