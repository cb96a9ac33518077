// SPDX-License-Identifier: MIT
// Which remote port a port mapping names, and which mappings name none;
// only the text is parsed, nothing is opened.
#include "RemoteEndpoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using dashkin::native::isRemoteMapping;
using dashkin::native::parseRemoteEndpoint;
using dashkin::native::RemoteEndpoint;
using Protocol = RemoteEndpoint::Protocol;

TEST(RemoteEndpoint, TheTwoFormsWithEveryKindOfHost)
{
    struct Row {
        const char* mapping;
        RemoteEndpoint expected;
    };
    const std::vector<Row> rows{
        {"rfc2217://127.0.0.1:2217", {Protocol::ComPortOption, "127.0.0.1", 2217}},
        {"tcp://127.0.0.1:4001", {Protocol::RawTcp, "127.0.0.1", 4001}},
        {"rfc2217://lab-rack3.example.org:7001", {Protocol::ComPortOption, "lab-rack3.example.org", 7001}},
        {"rfc2217://localhost:1", {Protocol::ComPortOption, "localhost", 1}},
        {"tcp://serial-server:65535", {Protocol::RawTcp, "serial-server", 65535}},
        {"rfc2217://[::1]:2000", {Protocol::ComPortOption, "::1", 2000}},
        {"tcp://[2001:db8::17]:3000", {Protocol::RawTcp, "2001:db8::17", 3000}},
        {"rfc2217://[fe80:0:0:0:202:b3ff:fe1e:8329]:2000",
         {Protocol::ComPortOption, "fe80:0:0:0:202:b3ff:fe1e:8329", 2000}},
        {"rfc2217://[::ffff:192.0.2.1]:2000", {Protocol::ComPortOption, "::ffff:192.0.2.1", 2000}},
        {"rfc2217://[::]:2000", {Protocol::ComPortOption, "::", 2000}},
        {"RFC2217://Host:2000", {Protocol::ComPortOption, "Host", 2000}},
        {"TCP://10.1.2.3:23", {Protocol::RawTcp, "10.1.2.3", 23}},
        {"rfc2217://3com.example:2000", {Protocol::ComPortOption, "3com.example", 2000}},
        // Numbers and hex digits before the last label are a name's.
        {"tcp://0x7f.example:2000", {Protocol::RawTcp, "0x7f.example", 2000}},
        {"tcp://10.0.0.1e3:2000", {Protocol::RawTcp, "10.0.0.1e3", 2000}},
        {"tcp://host.0xg:2000", {Protocol::RawTcp, "host.0xg", 2000}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseRemoteEndpoint(row.mapping), std::optional(row.expected)) << row.mapping;
        EXPECT_TRUE(isRemoteMapping(row.mapping)) << row.mapping;
    }
}

// Each malformed mapping, and whether it still has a remote mapping's shape
// (so that it is not taken for a device path either).
TEST(RemoteEndpoint, AnythingMalformedHasNoDevice)
{
    struct Row {
        const char* mapping;
        bool remoteShape;
    };
    const std::vector<Row> rows{
        {"rfc2217://host", true},
        {"rfc2217://host:", true},
        {"rfc2217://:2000", true},
        {"rfc2217://host:0", true},
        {"rfc2217://host:65536", true},
        {"rfc2217://host:02000", true},
        {"rfc2217://host:+2000", true},
        {"rfc2217://host:-1", true},
        {"rfc2217://host:20a0", true},
        {"rfc2217://host:2000/", true},
        {"rfc2217://host:2000?ign_set_control", true},
        {"rfc2217://host:2000 ", true},
        {"rfc2217:// host:2000", true},
        {"rfc2217://user@host:2000", true},
        {"rfc2217://ho_st:2000", true},
        {"rfc2217://-host:2000", true},
        {"rfc2217://host-:2000", true},
        {"rfc2217://a..b:2000", true},
        {"rfc2217://host.:2000", true},
        {"rfc2217://256.1.1.1:2000", true},
        {"rfc2217://10.0.0:2000", true},
        {"rfc2217://10.0.0.01:2000", true},
        // Every other form a resolver reads as an IPv4 address, and any
        // name that ends in a number.
        {"tcp://127.1:2000", true},
        {"tcp://127.0.1:2000", true},
        {"tcp://2130706433:2000", true},
        {"tcp://0x7f.1:2000", true},
        {"tcp://0x7f.0.0.1:2000", true},
        {"tcp://0X7F.0.0.1:2000", true},
        {"tcp://127.0.0.0x1:2000", true},
        {"tcp://0x7f000001:2000", true},
        {"tcp://0x:2000", true},
        {"tcp://017.0.0.1:2000", true},
        {"tcp://0177.0.0.1:2000", true},
        {"tcp://1.2.3.4.5:2000", true},
        {"tcp://host.123:2000", true},
        {"tcp://host.0x1f:2000", true},
        {"rfc2217://::1:2000", true},
        {"rfc2217://[::1]", true},
        {"rfc2217://[::1]2000", true},
        {"rfc2217://[::1:2000", true},
        {"rfc2217://[]:2000", true},
        {"rfc2217://[127.0.0.1]:2000", true},
        {"rfc2217://[1:2:3:4:5:6:7]:2000", true},
        {"rfc2217://[1:2:3:4:5:6:7:8:9]:2000", true},
        {"rfc2217://[1::2::3]:2000", true},
        {"rfc2217://[12345::1]:2000", true},
        {"rfc2217://[::g]:2000", true},
        {"rfc2217://[fe80::1%eth0]:2000", true},
        {"rfc2217://[1.2.3.4::]:2000", true},
        {"telnet://host:2000", true},
        {"rfc2217x://host:2000", true},
        {"udp://host:2000", true},
        {"rfc2217:/host:2000", false},
        {"rfc2217:host:2000", false},
        {"//host:2000", false},
        {"/dev/ttyUSB0", false},
        {"/tmp/rfc2217://host:2000", false},
        {"", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseRemoteEndpoint(row.mapping), std::nullopt) << row.mapping;
        EXPECT_EQ(isRemoteMapping(row.mapping), row.remoteShape) << row.mapping;
    }
    // A name just inside and just over the length limits.
    const std::string label63(63, 'a');
    EXPECT_TRUE(parseRemoteEndpoint("tcp://" + label63 + ":1"));
    EXPECT_FALSE(parseRemoteEndpoint("tcp://" + label63 + "a:1"));
    std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    EXPECT_TRUE(parseRemoteEndpoint("tcp://" + name253 + ":1"));
    EXPECT_FALSE(parseRemoteEndpoint("tcp://" + name253 + "b:1"));
}

} // namespace
