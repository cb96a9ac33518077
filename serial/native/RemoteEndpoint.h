// SPDX-License-Identifier: MIT
// Which remote port a port mapping names: "rfc2217://HOST:PORT" a serial
// server speaking the Telnet com port option, "tcp://HOST:PORT" a bridge
// that passes the raw byte stream (and keeps its own line settings). HOST
// is a host name, an IPv4 address in its four-part dotted-decimal form or
// an IPv6 address in brackets; a name that ends in a number is none of
// these. Pure: no name is looked up here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dashkin::native {

struct RemoteEndpoint {
    enum class Protocol { ComPortOption, RawTcp };

    Protocol protocol;
    std::string host; // without the brackets of an IPv6 address
    std::uint16_t port;
    bool operator==(const RemoteEndpoint&) const = default;
};

// Whether the mapping has the shape of a remote one: a scheme and "://".
// Such a mapping is never a device path, even when it does not parse.
bool isRemoteMapping(std::string_view mapping);

// Nothing for anything that is not exactly one of the two forms, which
// leaves a malformed remote mapping with no device at all.
std::optional<RemoteEndpoint> parseRemoteEndpoint(std::string_view mapping);

} // namespace dashkin::native
