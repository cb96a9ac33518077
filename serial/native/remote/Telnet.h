// SPDX-License-Identifier: MIT
// The Telnet layer of a remote port: what a Telnet peer sends split into
// data bytes and commands, and the byte sequences we send. Pure: bytes in,
// data and events out, so it is tested and fuzzed without a network.
//
// A 0xFF data byte travels as IAC IAC, both ways and inside a
// subnegotiation. A command cut off at the end of one read is kept and
// finished by the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dashkin::native::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

// Options a remote port takes part in.
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

enum class Verb : std::uint8_t { Will = 251, Wont = 252, Do = 253, Dont = 254 };

struct Negotiation {
    Verb verb;
    std::uint8_t option;
    bool operator==(const Negotiation&) const = default;
};

// payload without its escapes: an IAC IAC in it is one 0xFF.
struct Subnegotiation {
    std::uint8_t option;
    std::string payload;
    bool operator==(const Subnegotiation&) const = default;
};

using Event = std::variant<Negotiation, Subnegotiation>;

class Decoder {
public:
    // A peer's subnegotiation longer than this is dropped whole: nothing we
    // take part in needs more, and a peer must not make us hold unbounded
    // memory.
    static constexpr std::size_t kMaxPayload = 1024;

    // Appends the data bytes of bytes to data and its negotiations and
    // subnegotiations to events. Other commands (NOP, GA, BRK, ...) carry
    // nothing for a serial line and are dropped.
    void feed(std::string_view bytes, std::string& data, std::vector<Event>& events);

private:
    enum class State { Data, Command, Option, SubOption, SubData, SubCommand };

    // One more payload byte, or the payload marked too long.
    void keep(char c);

    State m_State = State::Data;
    Verb m_Verb = Verb::Will;
    std::uint8_t m_SubOption = 0;
    bool m_SubTooLong = false;
    std::string m_Payload;
};

std::string negotiation(Verb verb, std::uint8_t option);

// IAC SB option payload IAC SE, with every 0xFF of the payload doubled.
std::string subnegotiation(std::uint8_t option, std::string_view payload);

// Appends data with every 0xFF doubled.
void appendEscaped(std::string_view data, std::string& out);

// How many bytes of data went out when only the first sent bytes of its
// escaped form did. A doubled 0xFF cut in half counts as gone: its second
// half is appended to rest, which must go out before anything else.
std::size_t escapedBytesSent(std::string_view data, std::size_t sent, std::string& rest);

} // namespace dashkin::native::telnet
