// SPDX-License-Identifier: MIT
// The Telnet com port option (RFC 2217) as a remote port speaks it: the
// line settings in the option's own codes, the commands that carry them,
// the server's replies, and the conversation that opens a port. Pure, like
// the Telnet layer under it.
//
// Opening: we offer BINARY both ways, SUPPRESS-GO-AHEAD both ways and the
// com port option; once the server has taken the option we send
// SET-BAUDRATE, SET-DATASIZE, SET-PARITY and SET-STOPSIZE, then SET-CONTROL
// for no flow control. The port is ready when BINARY holds both ways and
// the server has confirmed each of the four settings with the value asked.
// A setting answered with another value, or BINARY or the option refused,
// ends the open: the same rule as a local port whose driver drops a
// setting. SET-CONTROL's reply is never waited for (servers differ in
// whether they send one), and a refused SUPPRESS-GO-AHEAD does no harm
// (go-aheads are commands the decoder drops anyway).
#pragma once

#include "Telnet.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dashkin::native::comport {

// The client's commands; the server answers each with its code plus
// kReplyOffset.
enum class Command : std::uint8_t {
    Signature = 0,
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
};
inline constexpr std::uint8_t kReplyOffset = 100;

inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kParityOdd = 2;
inline constexpr std::uint8_t kParityEven = 3;
inline constexpr std::uint8_t kParityMark = 4;
inline constexpr std::uint8_t kParitySpace = 5;

inline constexpr std::uint8_t kStopBitsOne = 1;
inline constexpr std::uint8_t kStopBitsTwo = 2;
inline constexpr std::uint8_t kStopBitsOneAndHalf = 3;

inline constexpr std::uint8_t kNoFlowControl = 1;

// In the option's codes, not the library's.
struct Settings {
    std::uint32_t baudRate;
    std::uint8_t dataSize;
    std::uint8_t parity;
    std::uint8_t stopSize;
    bool operator==(const Settings&) const = default;
};

// The library's line settings (stopBits 0 one, 1 one and a half, 2 two;
// parity 0 none, 1 odd, 2 even, 3 mark, 4 space) in the option's codes;
// nothing for a setting the option cannot carry.
std::optional<Settings> settingsFor(std::int32_t baud, std::int32_t dataBits, std::int32_t stopBits,
                                    std::int32_t parity);

// IAC SB COM-PORT-OPTION command value IAC SE. The baud rate goes as four
// bytes, most significant first; every other value as one byte.
std::string request(Command command, std::uint32_t value);

struct Reply {
    Command command; // the command answered, without kReplyOffset
    std::uint32_t value;
    bool operator==(const Reply&) const = default;
};

// A server's answer to one of our configuration commands; nothing for any
// other subnegotiation, or one of the wrong length.
std::optional<Reply> parseReply(const telnet::Subnegotiation& subnegotiation);

class Session {
public:
    enum class State { Negotiating, Ready, Refused };

    explicit Session(const Settings& settings);

    // What we send first: our offers and requests.
    std::string offers() const;

    // Takes what the server sent: appends its data bytes to data and what
    // we must send back to reply. Runs for the life of the connection, so
    // the server's later requests are answered too.
    void receive(std::string_view bytes, std::string& data, std::string& reply);

    State state() const { return m_State; }

private:
    // Per option and direction: off, asked for by us, on.
    enum class Side : std::uint8_t { Off, Asked, On };

    void negotiate(const telnet::Negotiation& negotiation, std::string& reply);
    static bool turnOn(Side& side, bool takePart, telnet::Verb agree, telnet::Verb refuse, std::uint8_t option,
                       std::string& reply);
    static void turnOff(Side& side, telnet::Verb acknowledge, std::uint8_t option, std::string& reply);
    void confirm(const Reply& reply);
    void sendSettings(std::string& reply);
    void updateState();

    telnet::Decoder m_Decoder;
    Settings m_Settings;
    State m_State = State::Negotiating;
    std::array<Side, 256> m_Ours{};   // options we carry out (our WILL, their DO)
    std::array<Side, 256> m_Theirs{}; // options they carry out (our DO, their WILL)
    bool m_SettingsSent = false;
    // Indexed by Command: baud rate, data size, parity, stop size.
    std::array<bool, 5> m_Confirmed{};
};

} // namespace dashkin::native::comport
