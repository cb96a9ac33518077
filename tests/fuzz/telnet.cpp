// SPDX-License-Identifier: MIT
// A serial server's byte stream, two ways:
// - the input as it stands, as a server might send anything: decoding it
//   whole and in random pieces must give the same data and commands, the
//   opening conversation on top of it must pass the same data on, and so
//   must a port's reads of random sizes, none of which takes more than its
//   bound from the connection;
// - the input read as a script of data bytes and commands, encoded as a
//   server would send them: the data out must be exactly the data bytes
//   the stream carried, and the commands exactly those sent, however the
//   stream is cut.
#include "remote/ComPortOption.h"
#include "remote/Reception.h"
#include "remote/Telnet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace dashkin::native;

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// Cut lengths from 1 to limit, repeatable from the seed.
class Cuts {
public:
    Cuts(std::uint32_t seed, std::size_t limit) : m_State(seed | 1), m_Limit(limit) {}
    std::size_t next()
    {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 17;
        m_State ^= m_State << 5;
        return m_State % m_Limit + 1;
    }

private:
    std::uint32_t m_State;
    std::size_t m_Limit;
};

struct Decoded {
    std::string data;
    std::vector<telnet::Event> events;
};

Decoded decodeInPieces(std::string_view stream, Cuts cuts)
{
    telnet::Decoder decoder;
    Decoded out;
    while (!stream.empty()) {
        const std::size_t length = std::min(cuts.next(), stream.size());
        decoder.feed(stream.substr(0, length), out.data, out.events);
        stream.remove_prefix(length);
    }
    return out;
}

std::string sessionData(std::string_view stream, Cuts cuts)
{
    comport::Session session(comport::Settings{9600, 8, comport::kParityNone, comport::kStopBitsOne});
    std::string data;
    std::string reply;
    while (!stream.empty()) {
        const std::size_t length = std::min(cuts.next(), stream.size());
        session.receive(stream.substr(0, length), data, reply);
        stream.remove_prefix(length);
    }
    return data;
}

// The stream through a connection that hands out random pieces, read by
// reads of random sizes, each bounded to readBytes from the connection.
std::string readsData(std::string_view stream, Cuts cuts, std::size_t readBytes)
{
    Reception reception(comport::Session(comport::Settings{9600, 8, comport::kParityNone, comport::kStopBitsOne}),
                        {}, readBytes);
    std::string data;
    std::size_t at = 0;
    while (at < stream.size() || reception.pending() > 0) {
        std::size_t taken = 0;
        const auto receive = [&](char* buffer, std::size_t capacity) -> net::IoResult {
            const std::size_t count = std::min({capacity, cuts.next(), stream.size() - at});
            std::memcpy(buffer, stream.data() + at, count);
            at += count;
            taken += count;
            return {count > 0 ? net::Status::Done : net::Status::WouldBlock, count};
        };
        const std::size_t wanted = cuts.next();
        check(!reception.take(wanted, receive, [](std::string_view) {}, net::Clock::time_point::max()));
        check(taken <= readBytes);
        char buffer[64];
        const std::size_t capacity = std::min(wanted, sizeof buffer);
        const std::size_t given = reception.give(buffer, capacity);
        check(given <= capacity);
        data.append(buffer, given);
    }
    return data;
}

// Commands that carry nothing for a serial line (SE outside a
// subnegotiation among them).
constexpr std::uint8_t kOtherCommands[] = {240, 241, 242, 243, 244, 245, 246, 247, 248, 249};

struct Script {
    std::string stream;
    Decoded expected;
};

Script encode(const std::uint8_t* input, std::size_t size)
{
    Script script;
    std::size_t at = 0;
    const auto next = [&]() -> std::uint8_t { return at < size ? input[at++] : 0; };
    while (at < size) {
        switch (next() % 5) {
        case 0:
        case 4: {
            const std::size_t run = next() % 8 + 1;
            std::string data;
            for (std::size_t i = 0; i < run && at < size; ++i) {
                data.push_back(static_cast<char>(next()));
            }
            telnet::appendEscaped(data, script.stream);
            script.expected.data += data;
            break;
        }
        case 1: {
            const auto verb = static_cast<telnet::Verb>(251 + next() % 4);
            const std::uint8_t option = next();
            script.stream += telnet::negotiation(verb, option);
            script.expected.events.emplace_back(telnet::Negotiation{verb, option});
            break;
        }
        case 2: {
            const std::uint8_t option = next();
            const std::size_t length = next() % 16;
            std::string payload;
            for (std::size_t i = 0; i < length && at < size; ++i) {
                payload.push_back(static_cast<char>(next()));
            }
            script.stream += telnet::subnegotiation(option, payload);
            script.expected.events.emplace_back(telnet::Subnegotiation{option, payload});
            break;
        }
        case 3:
            script.stream.push_back(static_cast<char>(telnet::kIac));
            script.stream.push_back(static_cast<char>(kOtherCommands[next() % std::size(kOtherCommands)]));
            break;
        }
    }
    return script;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::uint32_t seed = input[0] * 2654435761u + static_cast<std::uint32_t>(size);
    const std::string_view raw(reinterpret_cast<const char*>(input), size);

    Decoded whole;
    telnet::Decoder().feed(raw, whole.data, whole.events);
    const Decoded pieces = decodeInPieces(raw, Cuts(seed, 1 + input[0] % 16));
    check(pieces.data == whole.data);
    check(pieces.events == whole.events);
    check(sessionData(raw, Cuts(seed, 1 + input[0] % 7)) == whole.data);
    check(readsData(raw, Cuts(seed, 1 + input[0] % 64), 1 + input[0] % 29) == whole.data);

    const Script script = encode(input + 1, size - 1);
    const Decoded decoded = decodeInPieces(script.stream, Cuts(seed, 1 + input[0] % 32));
    check(decoded.data == script.expected.data);
    check(decoded.events == script.expected.events);
    check(sessionData(script.stream, Cuts(seed ^ 0x5bd1e995u, 1 + input[0] % 5)) == script.expected.data);
    check(readsData(script.stream, Cuts(seed ^ 0x9e3779b9u, 1 + input[0] % 64), 1 + input[0] % 31)
          == script.expected.data);
    return 0;
}
