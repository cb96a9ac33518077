// SPDX-License-Identifier: MIT
// The com port option: line settings in its codes, its commands and
// replies, and the opening conversation against scripted servers, one of
// them the bytes a real serial server sent.
#include "remote/ComPortOption.h"

#include "Text.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dashkin::native;
using comport::Command;
using comport::Session;
using telnet::Verb;

using vellmar::test::bytes;

// Each of the four helpers builds one telnet negotiation command: 255 introduces it, 251 to 254 is
// WILL, WONT, DO or DONT, and the option number follows. WILL and WONT speak of the sender's own
// side, DO and DONT of the receiver's, so an option such as binary (0) is settled separately for
// each direction.
std::string will(int option) { return bytes({255, 251, option}); }
std::string wont(int option) { return bytes({255, 252, option}); }
std::string doOption(int option) { return bytes({255, 253, option}); }
std::string dont(int option) { return bytes({255, 254, option}); }

// A server's confirmation: the command's code plus 100, then the value.
std::string confirmation(Command command, std::uint32_t value)
{
    // Scripts built this way follow request() if its encoding changes; the literal bytes in the
    // ComPortRequest test and in kSer2netConfirmations do not, and so pin the wire format
    // independently.
    auto request = comport::request(command, value);
    // Index 3 is the command code, right behind 255 250 44. Doubling of 255 can only lengthen the
    // value after it, so the position holds for every value: SetBaudRate's 1 becomes 101.
    request[3] = static_cast<char>(request[3] + comport::kReplyOffset);
    return request;
}

constexpr int kEcho = 1;
constexpr int kTerminalType = 24;

// Parity comes before stop bits here, while settingsFor takes stop bits before parity.
const comport::Settings k9600N81{9600, 8, comport::kParityNone, comport::kStopBitsOne};

std::string confirmations(const comport::Settings& settings)
{
    return confirmation(Command::SetBaudRate, settings.baudRate)
           + confirmation(Command::SetDataSize, settings.dataSize)
           + confirmation(Command::SetParity, settings.parity)
           + confirmation(Command::SetStopSize, settings.stopSize);
}

// What Debian's ser2net 4.3.11 sent to an open of 9600 8N1, byte for byte:
// its own offers on connect, one more DO SUPPRESS-GO-AHEAD and a modem state
// notification after ours, then a confirmation of each setting and of
// SET-CONTROL.
const std::string kSer2netGreeting = bytes({255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1,
                                            255, 253, 0, 255, 251, 0, 255, 253, 44});
// Neither part may draw an answer or count as a confirmation: the DO repeats one from the
// greeting, and code 107 is outside the 101 to 105 that parseReply accepts.
const std::string kSer2netAfterOffers = bytes({255, 253, 3, 255, 250, 44, 107, 0, 255, 240});
// The baud rate takes four bytes, high byte first: 0x25 0x80 is 37 * 256 + 128 = 9600. The other
// values take one byte each.
const std::string kSer2netConfirmations =
    bytes({255, 250, 44, 101, 0, 0, 0x25, 0x80, 255, 240, 255, 250, 44, 102, 8, 255, 240,
           255, 250, 44, 103, 1, 255, 240, 255, 250, 44, 104, 1, 255, 240, 255, 250, 44, 105, 1, 255, 240});

// Everything a willing server says, without SET-CONTROL's reply.
std::string willingServer(const comport::Settings& settings)
{
    // DO 44 has to stand before the confirmations, because a session does not count those that
    // arrive before the option is taken.
    return doOption(0) + will(0) + doOption(3) + will(3) + doOption(44) + confirmations(settings);
}

TEST(ComPortSettings, TheLibraryCodesBecomeTheOptionCodes)
{
    struct Row {
        std::int32_t baud, dataBits, stopBits, parity;
        std::optional<comport::Settings> expected;
    };
    // The library's codes are not passed through: its parity 2 is even, sent as 3, and its stop
    // bits 1 means one and a half, also sent as 3. The rate 12345 shows that any positive number
    // will do, not just the usual speeds. The rejected rows step just outside each range: data
    // bits 5 to 8, stop bits 0 to 2, parity 0 to 4.
    const std::vector<Row> rows{
        {9600, 8, 0, 0, comport::Settings{9600, 8, comport::kParityNone, comport::kStopBitsOne}},
        {115200, 7, 0, 1, comport::Settings{115200, 7, comport::kParityOdd, comport::kStopBitsOne}},
        {300, 7, 2, 2, comport::Settings{300, 7, comport::kParityEven, comport::kStopBitsTwo}},
        {1200, 5, 1, 3, comport::Settings{1200, 5, comport::kParityMark, comport::kStopBitsOneAndHalf}},
        {50, 6, 0, 4, comport::Settings{50, 6, comport::kParitySpace, comport::kStopBitsOne}},
        {12345, 8, 0, 0, comport::Settings{12345, 8, comport::kParityNone, comport::kStopBitsOne}},
        {0, 8, 0, 0, std::nullopt},
        {-9600, 8, 0, 0, std::nullopt},
        {9600, 4, 0, 0, std::nullopt},
        {9600, 9, 0, 0, std::nullopt},
        {9600, 8, 3, 0, std::nullopt},
        {9600, 8, -1, 0, std::nullopt},
        {9600, 8, 0, 5, std::nullopt},
        {9600, 8, 0, -1, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(comport::settingsFor(row.baud, row.dataBits, row.stopBits, row.parity), row.expected)
            << row.baud << " " << row.dataBits << " " << row.stopBits << " " << row.parity;
    }
}

TEST(ComPortRequest, CarriesTheValueInTheOptionsWireForm)
{
    EXPECT_EQ(comport::request(Command::SetBaudRate, 9600), bytes({255, 250, 44, 1, 0, 0, 0x25, 0x80, 255, 240}));
    // A 255 inside the value is doubled so that it cannot be taken for the start of a command:
    // 0x01FF00FF is 1, 255, 0, 255 and goes out as 1, 255, 255, 0, 255, 255. The last 255 240 is
    // the end marker and stays single.
    EXPECT_EQ(comport::request(Command::SetBaudRate, 0x01FF00FF),
              bytes({255, 250, 44, 1, 1, 255, 255, 0, 255, 255, 255, 240}));
    EXPECT_EQ(comport::request(Command::SetDataSize, 7), bytes({255, 250, 44, 2, 7, 255, 240}));
    EXPECT_EQ(comport::request(Command::SetParity, comport::kParityEven), bytes({255, 250, 44, 3, 3, 255, 240}));
    EXPECT_EQ(comport::request(Command::SetStopSize, comport::kStopBitsOneAndHalf),
              bytes({255, 250, 44, 4, 3, 255, 240}));
    EXPECT_EQ(comport::request(Command::SetControl, comport::kNoFlowControl), bytes({255, 250, 44, 5, 1, 255, 240}));
}

// parseReply gets the option number and the payload with the framing already removed. It checks
// option, code and exact length, but does not judge the value; comparing that with what was asked
// is left to the session. Codes 1 to 5 are rejected, so a client's command sent back is not
// mistaken for a confirmation.
TEST(ComPortReply, OnlyTheServersAnswersToConfigurationCommandsParse)
{
    struct Row {
        const char* name;
        telnet::Subnegotiation subnegotiation;
        std::optional<comport::Reply> expected;
    };
    // In the first row 0, 1, 0xC2, 0 is 65536 + 194 * 256 = 115200.
    const std::vector<Row> rows{
        {"baud", {44, bytes({101, 0, 1, 0xC2, 0})}, comport::Reply{Command::SetBaudRate, 115200}},
        {"data size", {44, bytes({102, 7})}, comport::Reply{Command::SetDataSize, 7}},
        {"parity", {44, bytes({103, 5})}, comport::Reply{Command::SetParity, 5}},
        {"stop size", {44, bytes({104, 2})}, comport::Reply{Command::SetStopSize, 2}},
        {"control", {44, bytes({105, 1})}, comport::Reply{Command::SetControl, 1}},
        {"baud too short", {44, bytes({101, 0, 0x25, 0x80})}, std::nullopt},
        {"parity too long", {44, bytes({103, 1, 1})}, std::nullopt},
        {"empty", {44, ""}, std::nullopt},
        {"client's own command", {44, bytes({1, 0, 0, 0x25, 0x80})}, std::nullopt},
        {"signature", {44, bytes({100}) + "ser2net"}, std::nullopt},
        {"modem state notification", {44, bytes({107, 0})}, std::nullopt},
        {"another option", {24, bytes({103, 1})}, std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(comport::parseReply(row.subnegotiation), row.expected) << row.name;
    }
}

TEST(ComPortSession, OffersBinaryAndSuppressGoAheadBothWaysAndTheOption)
{
    // Option 44 is offered one way only, as WILL, while binary and suppress-go-ahead are also
    // asked of the server.
    EXPECT_EQ(Session(k9600N81).offers(), will(0) + will(3) + will(44) + doOption(0) + doOption(3));
}

TEST(ComPortSession, AnswersSer2netsOffersAndSendsTheSettingsOnceTheOptionIsTaken)
{
    Session session(k9600N81);
    std::string data;
    std::string reply;
    // The greeting's WILL and DO for 3 and 0 accept offers the session counts as made from its
    // construction, so they get no answer. WILL 1 is declined, DONT 1 changes nothing, and DO 44
    // at the end releases the five requests.
    session.receive(kSer2netGreeting, data, reply);
    EXPECT_EQ(reply, dont(kEcho) + comport::request(Command::SetBaudRate, 9600)
                         + comport::request(Command::SetDataSize, 8)
                         + comport::request(Command::SetParity, comport::kParityNone)
                         + comport::request(Command::SetStopSize, comport::kStopBitsOne)
                         + comport::request(Command::SetControl, comport::kNoFlowControl));
    // All options are agreed by now, but no setting has been confirmed yet.
    EXPECT_EQ(session.state(), Session::State::Negotiating);

    reply.clear();
    // The second DO 44 must not send the settings again.
    session.receive(kSer2netAfterOffers + doOption(44), data, reply);
    EXPECT_EQ(reply, "") << "a repeated request for a state already in force is not answered";
    session.receive(kSer2netConfirmations, data, reply);
    EXPECT_EQ(session.state(), Session::State::Ready);
    EXPECT_EQ(data, "");
}

TEST(ComPortSession, DeclinesWhatItDoesNotTakePartInWithoutLoops)
{
    Session session(k9600N81);
    std::string data;
    std::string reply;
    // DONT 24 and WONT 1 describe what is already so. Answering them could keep two peers replying
    // to each other without end.
    session.receive(doOption(kTerminalType) + will(kEcho) + dont(kTerminalType) + wont(kEcho), data, reply);
    EXPECT_EQ(reply, wont(kTerminalType) + dont(kEcho));

    reply.clear();
    // The first DO 0 and WILL 0 accept the session's offers, the second ones repeat them; neither
    // kind is answered.
    session.receive(doOption(0) + doOption(0) + will(0) + will(0), data, reply);
    EXPECT_EQ(reply, "");

    // Turned off and on again by the server: each change answered once.
    session.receive(dont(3) + doOption(3) + wont(3) + will(3), data, reply);
    // Option 3 had not been accepted in this session, so DONT 3 and WONT 3 refuse open offers and
    // need no answer. Only the DO and WILL after them switch it on, and each is answered.
    EXPECT_EQ(reply, will(3) + doOption(3));
}

struct ConversationCase {
    const char* name;
    comport::Settings settings;
    std::string server;
    Session::State expected;
    // What must reach the application: the server's bytes without the negotiation and with each
    // doubled 255 made single.
    std::string data = "";
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConversationCase; without it, failures would show the row as raw bytes.
void PrintTo(const ConversationCase& row, std::ostream* out)
{
    *out << row.name;
}

class ConversationTest : public testing::TestWithParam<ConversationCase> {};

// Fed whole and byte by byte: the outcome must not depend on how the
// server's bytes arrive.
TEST_P(ConversationTest, EndsAsExpected)
{
    const auto& row = GetParam();
    for (const bool byByte : {false, true}) {
        Session session(row.settings);
        std::string data;
        // Collected but not compared; the ComPortSession tests check the answers themselves.
        std::string reply;
        if (byByte) {
            // This splits the stream at every point, even between a 255 and the byte that gives it
            // meaning, so the session has to carry an unfinished command over to the next call.
            for (const char c : row.server) {
                session.receive(std::string_view(&c, 1), data, reply);
            }
        } else {
            session.receive(row.server, data, reply);
        }
        EXPECT_EQ(session.state(), row.expected) << (byByte ? "byte by byte" : "whole");
        EXPECT_EQ(data, row.data) << (byByte ? "byte by byte" : "whole");
    }
}

// Differs from k9600N81 in every field, so a parity of none or one stop bit is a wrong answer
// here.
const comport::Settings k19200E72{19200, 7, comport::kParityEven, comport::kStopBitsTwo};
// 65535 is 0, 0, 255, 255, so the reply carries four 255s that must be halved before the rate is
// compared.
const comport::Settings kEscapedBaud{65535, 8, comport::kParityNone, comport::kStopBitsOne};

// Ready needs binary both ways, option 44 and the four settings confirmed; suppress-go-ahead and
// SET-CONTROL are not required. A refusal of binary or of 44, or a different value, gives Refused,
// and that is final: the right 9600 following 115200 does not undo it. Anything still unanswered
// leaves Negotiating. The names become parts of test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Servers, ConversationTest,
    testing::Values(
        ConversationCase{"Ser2net", k9600N81, kSer2netGreeting + kSer2netAfterOffers + kSer2netConfirmations,
                         Session::State::Ready},
        ConversationCase{"SetControlNeverAnswered", k9600N81, willingServer(k9600N81), Session::State::Ready},
        ConversationCase{"OtherSettingsAndAnFfInTheBaudReply", kEscapedBaud, willingServer(kEscapedBaud),
                         Session::State::Ready},
        ConversationCase{"DataDuringTheOpenIsKept", k9600N81,
                         doOption(0) + "ear" + will(0) + doOption(44) + bytes({'l', 255, 255, 'y'})
                             + confirmations(k9600N81),
                         Session::State::Ready, "ear" + bytes({'l', 255, 'y'})},
        ConversationCase{"SuppressGoAheadRefusedDoesNoHarm", k9600N81,
                         dont(3) + wont(3) + doOption(0) + will(0) + doOption(44) + confirmations(k9600N81),
                         Session::State::Ready},
        ConversationCase{"BaudAnsweredWithAnotherValue", k9600N81,
                         doOption(0) + will(0) + doOption(44) + confirmation(Command::SetBaudRate, 115200)
                             + confirmations(k9600N81),
                         Session::State::Refused},
        ConversationCase{"ParityAnsweredWithAnotherValue", k19200E72,
                         doOption(0) + will(0) + doOption(44) + confirmation(Command::SetParity, comport::kParityNone),
                         Session::State::Refused},
        ConversationCase{"StopBitsAnsweredWithAnotherValue", k19200E72,
                         doOption(0) + will(0) + doOption(44)
                             + confirmation(Command::SetStopSize, comport::kStopBitsOne),
                         Session::State::Refused},
        ConversationCase{"OurBinaryRefused", k9600N81, dont(0) + will(0) + doOption(44) + confirmations(k9600N81),
                         Session::State::Refused},
        ConversationCase{"TheirBinaryRefused", k9600N81, doOption(0) + wont(0) + doOption(44) + confirmations(k9600N81),
                         Session::State::Refused},
        ConversationCase{"OptionRefused", k9600N81, doOption(0) + will(0) + dont(44), Session::State::Refused},
        ConversationCase{"BinaryNeverAnsweredOneWay", k9600N81, doOption(0) + doOption(44) + confirmations(k9600N81),
                         Session::State::Negotiating},
        ConversationCase{"ConfirmationsBeforeTheOptionWasTakenDoNotCount", k9600N81,
                         doOption(0) + will(0) + confirmations(k9600N81) + doOption(44),
                         Session::State::Negotiating},
        ConversationCase{"OneSettingNeverConfirmed", k9600N81,
                         doOption(0) + will(0) + doOption(44) + confirmation(Command::SetBaudRate, 9600)
                             + confirmation(Command::SetDataSize, 8) + confirmation(Command::SetParity, 1),
                         Session::State::Negotiating},
        ConversationCase{"ServerHangsUpWithText", k9600N81, kSer2netGreeting + "Port already in use\r\n",
                         Session::State::Negotiating, "Port already in use\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
