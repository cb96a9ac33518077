// SPDX-License-Identifier: MIT
// The pure half of the Win32 backend: the device-control block a set of
// line settings becomes and the time-outs of an open port. No I/O and no
// Windows header, so it is built and tested on every system: the two
// structures are declared here with the system's layout, which SerialPort.cpp
// checks against the system's own. posix/Settings.h is its counterpart.
#pragma once

#include "LineSettings.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace dashkin::native {

// The device-control block (DCB), byte for byte. Only the fields this
// backend sets or checks have names; the rest is carried over untouched.
struct Dcb {
    std::uint32_t length; // of the block, in bytes
    std::uint32_t baudRate;
    std::uint32_t binary : 1;
    std::uint32_t parityCheck : 1;
    std::uint32_t ctsFlow : 1; // output waits for CTS
    std::uint32_t dsrFlow : 1; // output waits for DSR
    std::uint32_t dtrControl : 2;
    std::uint32_t dsrSensitivity : 1; // input dropped while DSR is low
    std::uint32_t txContinueOnXoff : 1;
    std::uint32_t xonXoffOut : 1;
    std::uint32_t xonXoffIn : 1;
    std::uint32_t replaceErrors : 1; // bytes with parity errors replaced
    std::uint32_t discardNulls : 1;
    std::uint32_t rtsControl : 2;
    std::uint32_t abortOnError : 1;
    std::uint32_t otherFlags : 17;
    std::uint16_t flowLimits[3];
    std::uint8_t byteSize;
    std::uint8_t parity;   // a DASHKIN_PARITY_ code: the block's codes are the same
    std::uint8_t stopBits; // a DASHKIN_STOPBITS_ code, likewise
    char specialChars[5];
    std::uint16_t reserved;
};

// The DTR and RTS modes that raise the line while the port is open.
constexpr std::uint32_t kDtrControlEnable = 1;
constexpr std::uint32_t kRtsControlEnable = 1;

// The communications time-outs (COMMTIMEOUTS), in milliseconds.
struct CommTimeouts {
    std::uint32_t readInterval;
    std::uint32_t readTotalMultiplier;
    std::uint32_t readTotalConstant;
    std::uint32_t writeTotalMultiplier;
    std::uint32_t writeTotalConstant;
};

// base with raw mode, no flow control and the given line settings; nothing
// when a setting is out of range. The rate is left to the driver, which
// knows its own.
std::optional<Dcb> makeDcb(const Dcb& base, const LineSettings& settings);

// Whether the driver kept every line setting that makeDcb chose.
bool sameLineSettings(const Dcb& wanted, const Dcb& actual);

// Reads return at once with whatever has arrived; writes give up after
// writeBound.
CommTimeouts makeTimeouts(std::chrono::milliseconds writeBound);

} // namespace dashkin::native
