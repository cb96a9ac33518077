// SPDX-License-Identifier: MIT
#include "Telnet.h"

namespace dashkin::native::telnet {

namespace {

// Splits a Telnet byte stream into data and events, and builds the sequences for the other
// direction. Decoder::feed is a state machine that handles one byte at a time and keeps its state
// in members, so a command may be cut anywhere between two calls; bytes must therefore reach the
// same Decoder in order. When sending, appendEscaped doubles each 0xFF, and escapedBytesSent maps
// a partial send of that form back to source bytes.
constexpr std::uint8_t kFirstVerb = static_cast<std::uint8_t>(Verb::Will);
constexpr std::uint8_t kLastVerb = static_cast<std::uint8_t>(Verb::Dont);

} // namespace

void Decoder::keep(char c)
{
    // The 1025th byte only sets the flag. Decoding goes on to the closing IAC SE, so the excess is
    // swallowed and not mistaken for data.
    if (m_Payload.size() < kMaxPayload) {
        m_Payload.push_back(c);
    } else {
        m_SubTooLong = true;
    }
}

void Decoder::feed(std::string_view bytes, std::string& data, std::vector<Event>& events)
{
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (m_State) {
        case State::Data:
            if (byte == kIac) {
                m_State = State::Command;
            } else {
                data.push_back(c);
            }
            break;
        case State::Command:
            if (byte == kIac) {
                data.push_back(c);
                // The four verbs are consecutive, 251 to 254, so a range check finds them.
                m_State = State::Data;
            } else if (byte >= kFirstVerb && byte <= kLastVerb) {
                m_Verb = static_cast<Verb>(byte);
                m_State = State::Option;
            } else if (byte == kSb) {
                m_State = State::SubOption;
            } else {
                m_State = State::Data;
            }
            break;
        case State::Option:
            events.emplace_back(Negotiation{m_Verb, byte});
            m_State = State::Data;
            break;
        case State::SubOption:
            m_SubOption = byte;
            m_Payload.clear();
            m_SubTooLong = false;
            m_State = State::SubData;
            break;
        case State::SubData:
            if (byte == kIac) {
                m_State = State::SubCommand;
            } else {
                keep(c);
            }
            break;
        case State::SubCommand:
            if (byte == kIac) {
                keep(c);
                m_State = State::SubData;
            } else if (byte == kSe) {
                if (!m_SubTooLong) {
                    events.emplace_back(Subnegotiation{m_SubOption, std::move(m_Payload)});
                }
                // Also gives the string a known state after the move above.
                m_Payload.clear();
                m_State = State::Data;
            } else {
                // A peer that forgot its IAC SE: drop the unfinished
                // subnegotiation rather than swallow all that follows, and
                // take this as the command it is.
                m_Payload.clear();
                m_State = State::Command;
                // Recurses one level at most, since the Command state never calls feed.
                feed(std::string_view(&c, 1), data, events);
            }
            break;
        }
    }
}

std::string negotiation(Verb verb, std::uint8_t option)
{
    return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}

std::string subnegotiation(std::uint8_t option, std::string_view payload)
{
    std::string bytes{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
    appendEscaped(payload, bytes);
    bytes.push_back(static_cast<char>(kIac));
    bytes.push_back(static_cast<char>(kSe));
    return bytes;
}

void appendEscaped(std::string_view data, std::string& out)
{
    for (const char c : data) {
        out.push_back(c);
        if (static_cast<std::uint8_t>(c) == kIac) {
            out.push_back(c);
        }
    }
}

// Walks the source while adding up its escaped length in at. For the data 'A', 0xFF, 'B' the wire
// holds four bytes. With sent = 2, 'A' brings at to 1 and 0xFF brings it to 3, past sent, so one
// 0xFF goes to rest and the result is 2. With sent = 3 the result is also 2, but rest stays
// untouched.
std::size_t escapedBytesSent(std::string_view data, std::size_t sent, std::string& rest)
{
    std::size_t at = 0;
    std::size_t count = 0;
    while (count < data.size() && at < sent) {
        const bool doubled = static_cast<std::uint8_t>(data[count]) == kIac;
        at += doubled ? 2 : 1;
        if (at > sent) {
            rest.push_back(data[count]);
        }
        ++count;
    }
    return count;
}

} // namespace dashkin::native::telnet
