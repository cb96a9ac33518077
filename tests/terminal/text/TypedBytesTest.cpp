// SPDX-License-Identifier: MIT
// What typed and pasted text sends, and how the typing area shows a paste.
#include "Text.h"
#include "text/TypedBytes.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using vellmar::test::bytes;
using vellmar::test::hex;

struct TextCase {
    const char* name;
    std::u16string text;
    std::string typed;    // typed, one character after the other
    std::string inserted; // pasted or dropped as a whole
};

// Rows are named after their case, not dumped as bytes.
void PrintTo(const TextCase& row, std::ostream* out) { *out << row.name; }

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, SendsLatin1AsItsBytesAndAnythingElseAsOneQuestionMark)
{
    const TextCase& row = GetParam();
    const QString text = QString::fromStdU16String(row.text);
    std::string typed;
    for (const char32_t character : vellmar::charactersOf(text)) {
        vellmar::appendTypedCharacter(character, typed);
    }
    EXPECT_EQ(hex(typed), hex(row.typed));
    std::string inserted;
    vellmar::appendInsertedText(text, inserted);
    EXPECT_EQ(hex(inserted), hex(row.inserted));
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TextTest,
    ::testing::Values(
        TextCase{"Ascii", u"ls -l", "ls -l", "ls -l"},
        TextCase{"Latin1", u"\u00e9\u00ff\u0080", bytes({0xE9, 0xFF, 0x80}), bytes({0xE9, 0xFF, 0x80})},
        TextCase{"NulIsAByteToo", std::u16string(1, u'\0'), std::string(1, '\0'), std::string(1, '\0')},
        TextCase{"ControlCharacters", u"\x03\x08\t\x1b", "\x03\x08\t\x1b", "\x03\x08\t\x1b"},
        TextCase{"BeyondLatin1WhoseLowByteIsCr", u"\u010d", "?", "?"},
        TextCase{"BeyondLatin1", u"\u0100\u0103\u20ac\uffff", "????", "????"},
        TextCase{"SurrogatePairIsOneCharacter", u"a\U0001F600b", "a?b", "a?b"},
        TextCase{"LoneSurrogatesAreOneEach", u"\xd83d-\xde00", "?-?", "?-?"},
        TextCase{"Cr", u"a\rb", "a\r\nb", "a\r\nb"},
        TextCase{"Lf", u"a\nb", "a\nb", "a\r\nb"},
        TextCase{"CrLf", u"a\r\nb", "a\r\n\nb", "a\r\nb"},
        TextCase{"LfCrIsTwoBreaks", u"a\n\rb", "a\n\r\nb", "a\r\n\r\nb"},
        TextCase{"CrLfAtTheEnd", u"a\r\n", "a\r\n\n", "a\r\n"},
        TextCase{"LineAndParagraphSeparators", u"a\u2028b\u2029c", "a?b?c", "a\r\nb\r\nc"},
        TextCase{"Empty", u"", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The typing area shows every line break of pasted text as one line end,
// as it sends each as one Enter.
TEST(TerminalText, PastedLineBreaksAreShownAsLineEnds)
{
    const std::vector<std::pair<std::u16string, std::u16string>> table{
        {u"1\r\n2\r3\n4", u"1\n2\n3\n4"},
        {u"a\u2028b\u2029c", u"a\nb\nc"},
        {u"\r\r\n\n\r", u"\n\n\n\n"},
        {u"no break \u00e9", u"no break \u00e9"},
        {u"", u""},
    };
    for (const auto& [pasted, shown] : table) {
        EXPECT_EQ(vellmar::withLineFeeds(QString::fromStdU16String(pasted)), QString::fromStdU16String(shown));
    }
}

} // namespace
