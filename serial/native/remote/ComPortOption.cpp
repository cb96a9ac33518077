// SPDX-License-Identifier: MIT
#include "ComPortOption.h"

#include <algorithm>
#include <vector>

namespace dashkin::native::comport {

namespace {

using telnet::Verb;

// Indexed by the library's parity number, so the order matters: 2 (even) gives kParityEven, which
// is 3.
constexpr std::array kParityCodes{kParityNone, kParityOdd, kParityEven, kParityMark, kParitySpace};
// Indexed by the library's stop bits number. The option has the last two the other way round: 1
// (one and a half) becomes 3, and 2 (two) stays 2.
constexpr std::array kStopBitsCodes{kStopBitsOne, kStopBitsOneAndHalf, kStopBitsTwo};

// What we offer to carry out (WILL) and ask the server to (DO); anything
// else either side brings up is declined.
constexpr std::array kOurOffers{telnet::kBinary, telnet::kSuppressGoAhead, telnet::kComPort};
// The com port option is missing here because only our side carries it out; a server's own WILL
// for it is answered with DONT.
constexpr std::array kOurRequests{telnet::kBinary, telnet::kSuppressGoAhead};

template <std::size_t N>
bool among(const std::array<std::uint8_t, N>& options, std::uint8_t option)
{
    return std::ranges::find(options, option) != options.end();
}

// A command's number is both its code on the wire and its place in m_Confirmed.
std::size_t index(Command command)
{
    return static_cast<std::size_t>(command);
}

} // namespace

std::optional<Settings> settingsFor(std::int32_t baud, std::int32_t dataBits, std::int32_t stopBits,
                                    std::int32_t parity)
{
    // These bounds also guard the table lookups below: a negative number cast to size_t would
    // index far outside them.
    if (baud <= 0 || dataBits < 5 || dataBits > 8 || stopBits < 0
        || stopBits >= static_cast<std::int32_t>(kStopBitsCodes.size()) || parity < 0
        || parity >= static_cast<std::int32_t>(kParityCodes.size())) {
        return std::nullopt;
    }
    return Settings{static_cast<std::uint32_t>(baud), static_cast<std::uint8_t>(dataBits),
                    kParityCodes[static_cast<std::size_t>(parity)],
                    kStopBitsCodes[static_cast<std::size_t>(stopBits)]};
}

std::string request(Command command, std::uint32_t value)
{
    std::string payload{static_cast<char>(command)};
    if (command == Command::SetBaudRate) {
        // Most significant byte first: 9600 is 0x2580 and goes as 00 00 25 80.
        for (int shift = 24; shift >= 0; shift -= 8) {
            payload.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    } else {
        payload.push_back(static_cast<char>(value & 0xFF));
    }
    return telnet::subnegotiation(telnet::kComPort, payload);
}

std::optional<Reply> parseReply(const telnet::Subnegotiation& subnegotiation)
{
    const std::string& payload = subnegotiation.payload;
    if (subnegotiation.option != telnet::kComPort || payload.empty()) {
        return std::nullopt;
    }
    const auto code = static_cast<std::uint8_t>(payload[0]);
    // Accepts 101 to 105; a signature reply, 100, is not an answer to a setting.
    if (code < kReplyOffset + index(Command::SetBaudRate) || code > kReplyOffset + index(Command::SetControl)) {
        return std::nullopt;
    }
    const auto command = static_cast<Command>(code - kReplyOffset);
    // With the code byte in front, a baud rate reply is exactly 5 bytes long and any other 2.
    const std::size_t length = command == Command::SetBaudRate ? 4 : 1;
    if (payload.size() != 1 + length) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    // The reverse of the loop in request: 00 00 25 80 becomes 9600 again. The unsigned cast keeps
    // bytes from 0x80 up from being sign-extended.
    for (std::size_t i = 1; i < payload.size(); ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(payload[i]);
    }
    return Reply{command, value};
}

// The options count as asked for from the start, so the server's DO or WILL is taken as an answer
// and gets no reply. The caller therefore has to send offers() first.
Session::Session(const Settings& settings) : m_Settings(settings)
{
    for (const std::uint8_t option : kOurOffers) {
        m_Ours[option] = Side::Asked;
    }
    for (const std::uint8_t option : kOurRequests) {
        m_Theirs[option] = Side::Asked;
    }
}

std::string Session::offers() const
{
    std::string bytes;
    for (const std::uint8_t option : kOurOffers) {
        bytes += telnet::negotiation(Verb::Will, option);
    }
    for (const std::uint8_t option : kOurRequests) {
        bytes += telnet::negotiation(Verb::Do, option);
    }
    return bytes;
}

void Session::receive(std::string_view bytes, std::string& data, std::string& reply)
{
    std::vector<telnet::Event> events;
    m_Decoder.feed(bytes, data, events);
    for (const auto& event : events) {
        if (const auto* negotiation = std::get_if<telnet::Negotiation>(&event)) {
            negotiate(*negotiation, reply);
        } else if (const auto parsed = parseReply(std::get<telnet::Subnegotiation>(event))) {
            confirm(*parsed);
        }
    }
    // Runs once the whole batch is handled, so a refusal and the confirmations that came with it
    // are judged together. Data is handed over whatever the state.
    updateState();
}

// Answers only a change of state, never a confirmation of the state an
// option is in already: that is what keeps two peers from answering each
// other for ever.
void Session::negotiate(const telnet::Negotiation& negotiation, std::string& reply)
{
    const std::uint8_t option = negotiation.option;
    switch (negotiation.verb) {
    case Verb::Do:
        // turnOn also returns true for a repeated DO; m_SettingsSent keeps the settings from going
        // out twice.
        if (turnOn(m_Ours[option], among(kOurOffers, option), Verb::Will, Verb::Wont, option, reply)
            && option == telnet::kComPort) {
            sendSettings(reply);
        }
        return;
    case Verb::Dont: turnOff(m_Ours[option], Verb::Wont, option, reply); return;
    case Verb::Will: turnOn(m_Theirs[option], among(kOurRequests, option), Verb::Do, Verb::Dont, option, reply); return;
    case Verb::Wont: turnOff(m_Theirs[option], Verb::Dont, option, reply); return;
    }
}

// The peer asks for the option on (DO for ours, WILL for theirs): agreed
// to if we take part in it, else refused. Whether it is on now.
bool Session::turnOn(Side& side, bool takePart, Verb agree, Verb refuse, std::uint8_t option, std::string& reply)
{
    // Off means the peer raised the option itself and needs an answer. Asked means this is the
    // answer to our own offer, and On is a repeat; both pass in silence.
    if (side == Side::Off) {
        reply += telnet::negotiation(takePart ? agree : refuse, option);
        if (!takePart) {
            return false;
        }
    }
    side = Side::On;
    return true;
}

// The peer turns the option off or refuses it: acknowledged if it was on.
void Session::turnOff(Side& side, Verb acknowledge, std::uint8_t option, std::string& reply)
{
    // A refusal of something only asked for gets no reply. The option still goes to Off, which
    // updateState reads as refused.
    if (side == Side::On) {
        reply += telnet::negotiation(acknowledge, option);
    }
    side = Side::Off;
}

void Session::sendSettings(std::string& reply)
{
    if (m_SettingsSent) {
        return;
    }
    m_SettingsSent = true;
    // In the order the option recommends: a server may refuse a parity that
    // the data size it still has does not allow.
    reply += request(Command::SetBaudRate, m_Settings.baudRate);
    reply += request(Command::SetDataSize, m_Settings.dataSize);
    reply += request(Command::SetParity, m_Settings.parity);
    reply += request(Command::SetStopSize, m_Settings.stopSize);
    reply += request(Command::SetControl, kNoFlowControl);
}

void Session::confirm(const Reply& reply)
{
    // A reply before the settings went out cannot be an answer to them, and once the state is
    // decided no reply changes it.
    if (!m_SettingsSent || m_State != State::Negotiating) {
        return;
    }
    std::uint32_t asked = 0;
    switch (reply.command) {
    case Command::SetBaudRate: asked = m_Settings.baudRate; break;
    case Command::SetDataSize: asked = m_Settings.dataSize; break;
    case Command::SetParity: asked = m_Settings.parity; break;
    case Command::SetStopSize: asked = m_Settings.stopSize; break;
    // SetControl has to leave here: its index, 5, lies past the end of m_Confirmed.
    case Command::Signature:
    case Command::SetControl: return;
    }
    bool& confirmed = m_Confirmed[index(reply.command)];
    // The first matching answer counts; a later one for the same setting is ignored, even with
    // another value.
    if (confirmed) {
        return;
    }
    // A server that answers 57600 to a request for 115200 ends the open here.
    if (reply.value != asked) {
        m_State = State::Refused;
        return;
    }
    confirmed = true;
}

void Session::updateState()
{
    // Ready and Refused are final: an option turned off later is still acknowledged but does not
    // change the state.
    if (m_State != State::Negotiating) {
        return;
    }
    // These began as Asked, so Off can only mean that the server refused them or turned them off.
    if (m_Ours[telnet::kBinary] == Side::Off || m_Theirs[telnet::kBinary] == Side::Off
        || m_Ours[telnet::kComPort] == Side::Off) {
        m_State = State::Refused;
        return;
    }
    const bool allConfirmed = m_Confirmed[index(Command::SetBaudRate)] && m_Confirmed[index(Command::SetDataSize)]
                              && m_Confirmed[index(Command::SetParity)] && m_Confirmed[index(Command::SetStopSize)];
    // Asked is not enough: until the server has answered for all three, the session goes on
    // negotiating, even with each setting confirmed.
    if (allConfirmed && m_Ours[telnet::kBinary] == Side::On && m_Theirs[telnet::kBinary] == Side::On
        && m_Ours[telnet::kComPort] == Side::On) {
        m_State = State::Ready;
    }
}

} // namespace dashkin::native::comport
