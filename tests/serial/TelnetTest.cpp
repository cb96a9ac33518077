// SPDX-License-Identifier: MIT
// The Telnet layer of remote ports: decoding a peer's stream, however the
// reads split it, and the bytes we build.
#include "remote/Telnet.h"

#include "Text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dashkin::native::telnet;

using vellmar::test::bytes;

// One of these is filled across all the feeds of a stream, so data and events each keep their own
// order, but nothing records how the two were interleaved.
struct Decoded {
    std::string data;
    std::vector<Event> events;
};

// The cuts are offsets into the whole stream and must ascend, since each piece runs from the last
// cut up to the next. "abcd" with cuts 1 and 3 is fed as "a", "bc" and "d". An empty list feeds
// the stream whole.
Decoded decodeInPieces(const std::string& stream, const std::vector<std::size_t>& cuts)
{
    // One decoder takes every piece, because a command cut in two can only be finished from what
    // the decoder remembers.
    Decoder decoder;
    Decoded out;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        decoder.feed(std::string_view(stream).substr(from, cut - from), out.data, out.events);
        from = cut;
    }
    decoder.feed(std::string_view(stream).substr(from), out.data, out.events);
    return out;
}

struct DecodeCase {
    const char* name;
    std::string stream;
    std::string data;
    std::vector<Event> events;
};

// GoogleTest finds this by the argument's type and prints the row's name when a case fails, not a
// dump of its bytes.
void PrintTo(const DecodeCase& row, std::ostream* out)
{
    *out << row.name;
}

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// Each stream decoded whole, byte by byte, and cut in two at every place:
// the result must not depend on where the reads split a command.
TEST_P(DecodeTest, GivesTheSameDataAndEventsWhereverTheReadsSplitIt)
{
    const auto& row = GetParam();
    std::vector<std::size_t> everyByte;
    // Starting at 1 leaves out the cut at 0, which would only add an empty first piece. A
    // three-byte stream gets the cuts 1 and 2, so three feeds of one byte.
    for (std::size_t i = 1; i < row.stream.size(); ++i) {
        everyByte.push_back(i);
    }
    // The empty list comes first, then the cut at every byte, then one list for each single cut: a
    // stream of 12 bytes is decoded 13 times.
    std::vector<std::vector<std::size_t>> splits{{}, everyByte};
    for (std::size_t i = 1; i < row.stream.size(); ++i) {
        splits.push_back({i});
    }
    for (const auto& cuts : splits) {
        const auto decoded = decodeInPieces(row.stream, cuts);
        EXPECT_EQ(decoded.data, row.data) << "with " << cuts.size() << " cuts";
        EXPECT_EQ(decoded.events, row.events) << "with " << cuts.size() << " cuts";
    }
}

// The last four bytes, read with the highest first, are 0x2580, which is 9600. None of them is
// 255, so the payload looks the same on the wire and decoded.
const Subnegotiation kBaudReply{kComPort, bytes({101, 0, 0, 0x25, 0x80})};

// The expected values are written out by hand and do not come from the builders tested below. In a
// run of 255s the pairs count from the left: five of them before the 240 are two payload bytes and
// then the 255 that belongs to the closing 240.
INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeTest,
    testing::Values(
        DecodeCase{"PlainBytesAreData", "hello\r\n\x01", "hello\r\n\x01", {}},
        DecodeCase{"DoubledIacIsOneFf", bytes({'a', 255, 255, 255, 255, 'b'}), bytes({'a', 255, 255, 'b'}), {}},
        DecodeCase{"NegotiationsBetweenData",
                   "x" + bytes({255, 251, 0, 255, 254, 1}) + "y",
                   "xy",
                   {Negotiation{Verb::Will, kBinary}, Negotiation{Verb::Dont, 1}}},
        DecodeCase{"SubnegotiationWithEscapedFf",
                   bytes({255, 250, 44, 101, 0, 0, 255, 255, 255, 255, 255, 240}) + "z",
                   "z",
                   {Subnegotiation{kComPort, bytes({101, 0, 0, 255, 255})}}},
        DecodeCase{"ReplyFollowedByDataFf",
                   bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 255}),
                   bytes({255}),
                   {kBaudReply}},
        DecodeCase{"OtherCommandsAreDropped",
                   "a" + bytes({255, 241, 255, 249, 255, 242, 255, 243, 255, 244}) + "b",
                   "ab",
                   {}},
        DecodeCase{"IacBeforeANonCommandDropsBoth", "a" + bytes({255, 'q'}) + "b", "ab", {}},
        DecodeCase{"StraySeIsDropped", "a" + bytes({255, 240}) + "b", "ab", {}},
        DecodeCase{"UnfinishedSubnegotiationGivesWayToTheNextCommand",
                   bytes({255, 250, 44, 1, 2, 255, 251, 3}) + "data",
                   "data",
                   {Negotiation{Verb::Will, kSuppressGoAhead}}},
        DecodeCase{"FfInsideAnOpenSubnegotiationIsNotData",
                   bytes({255, 250, 44, 1, 255, 255, 2}),
                   "",
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, OverlongSubnegotiationIsDroppedAndDecodingCarriesOn)
{
    std::string stream = bytes({255, 250, 44});
    // Ten bytes over the limit. The cut at half the limit falls among these bytes, so the decoder
    // has to keep its count of the payload from one feed to the next.
    stream.append(Decoder::kMaxPayload + 10, 'p');
    // The good subnegotiation at the end shows that nothing of the dropped one is left over to
    // spoil or suppress a later event.
    stream += bytes({255, 240}) + "after" + bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240});
    const auto decoded = decodeInPieces(stream, {Decoder::kMaxPayload / 2});
    EXPECT_EQ(decoded.data, "after");
    EXPECT_EQ(decoded.events, std::vector<Event>{kBaudReply});
}

TEST(Build, NegotiationIsIacVerbOption)
{
    EXPECT_EQ(negotiation(Verb::Will, kComPort), bytes({255, 251, 44}));
    EXPECT_EQ(negotiation(Verb::Do, kBinary), bytes({255, 253, 0}));
    EXPECT_EQ(negotiation(Verb::Wont, kSuppressGoAhead), bytes({255, 252, 3}));
    EXPECT_EQ(negotiation(Verb::Dont, 1), bytes({255, 254, 1}));
}

TEST(Build, SubnegotiationDoublesFfInItsPayload)
{
    // The two 255s of the payload become four, and the fifth belongs to the closing pair, which
    // must not be doubled.
    EXPECT_EQ(subnegotiation(kComPort, bytes({1, 0, 0, 255, 255})),
              bytes({255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}));
}

TEST(Build, EscapedDataDoublesEveryFfAndNothingElse)
{
    std::string all;
    // The counter is an int because an unsigned char would wrap to 0 after 255 and the loop would
    // not end.
    for (int value = 0; value < 256; ++value) {
        all.push_back(static_cast<char>(value));
    }
    // The text already there must survive, as the function appends to its output.
    std::string out = "kept";
    appendEscaped(all + bytes({255, 255}), out);
    // The sequence of all values ends in 255, and two more follow it. Those three become six: one
    // is the last byte of the sequence itself, and the other five are spelled out here.
    EXPECT_EQ(out, "kept" + all + bytes({255, 255, 255, 255, 255}));

    // And the decoder takes it back to what it was.
    std::string data;
    std::vector<Event> events;
    // Skips the four characters of "kept", which were never part of the escaped data.
    Decoder().feed(std::string_view(out).substr(4), data, events);
    EXPECT_EQ(data, all + bytes({255, 255}));
    EXPECT_TRUE(events.empty());
}

// A send cut short: how much of the data counts as gone, and what must go
// out first next time.
TEST(Build, EscapedBytesSentCountsAnFfCutInHalfAsGone)
{
    // The two counts are in different units: sent counts bytes after escaping, gone counts bytes
    // of the data before it.
    struct Row {
        std::string data;
        std::size_t sent;
        std::size_t gone;
        std::string rest;
    };
    // Escaped, these five bytes are eight: a, 255, 255, b, 255, 255, 255, 255. With two sent, the
    // first 255 is half out, so two bytes are gone and one 255 is owed. The third byte pays that
    // debt, and the count stays at two.
    const std::string mixed = bytes({'a', 255, 'b', 255, 255});
    const std::vector<Row> rows{
        {mixed, 0, 0, ""},
        {mixed, 1, 1, ""},
        {mixed, 2, 2, bytes({255})},
        {mixed, 3, 2, ""},
        {mixed, 4, 3, ""},
        {mixed, 5, 4, bytes({255})},
        {mixed, 6, 4, ""},
        {mixed, 7, 5, bytes({255})},
        {mixed, 8, 5, ""},
        {"plain", 3, 3, ""},
    };
    for (const auto& row : rows) {
        // Starting with a character in place shows that the owed byte is appended and that nothing
        // is cleared when none is owed.
        std::string rest = "x";
        EXPECT_EQ(escapedBytesSent(row.data, row.sent, rest), row.gone) << "after " << row.sent << " bytes";
        EXPECT_EQ(rest, "x" + row.rest) << "after " << row.sent << " bytes";
    }
}

} // namespace
