// SPDX-License-Identifier: MIT
#include "Settings.h"

#include "dashkin.h"

#include <limits>

namespace dashkin::native {

namespace {

// A read interval of "for ever" with no total time-out is the system's way
// of saying "return at once".
constexpr std::uint32_t kNoWait = std::numeric_limits<std::uint32_t>::max();

bool applyBaud(Dcb& dcb, std::int32_t baud)
{
    if (baud <= 0) {
        return false;
    }
    dcb.baudRate = static_cast<std::uint32_t>(baud);
    return true;
}

bool applyDataBits(Dcb& dcb, std::int32_t dataBits)
{
    if (dataBits < 5 || dataBits > 8) {
        return false;
    }
    dcb.byteSize = static_cast<std::uint8_t>(dataBits);
    return true;
}

bool applyStopBits(Dcb& dcb, std::int32_t stopBits)
{
    if (stopBits < DASHKIN_STOPBITS_ONE || stopBits > DASHKIN_STOPBITS_TWO) {
        return false;
    }
    dcb.stopBits = static_cast<std::uint8_t>(stopBits);
    return true;
}

bool applyParity(Dcb& dcb, std::int32_t parity)
{
    if (parity < DASHKIN_PARITY_NONE || parity > DASHKIN_PARITY_SPACE) {
        return false;
    }
    dcb.parity = static_cast<std::uint8_t>(parity);
    dcb.parityCheck = parity != DASHKIN_PARITY_NONE;
    return true;
}

// No handshake of any kind and nothing altered or dropped on the way in:
// every byte value passes. DTR and RTS are simply raised, as a terminal
// does; a line without modem signals (a pseudo-terminal) ignores them.
void applyRawMode(Dcb& dcb)
{
    dcb.binary = 1;
    dcb.ctsFlow = 0;
    dcb.dsrFlow = 0;
    dcb.dtrControl = kDtrControlEnable;
    dcb.dsrSensitivity = 0;
    dcb.txContinueOnXoff = 1;
    dcb.xonXoffOut = 0;
    dcb.xonXoffIn = 0;
    dcb.replaceErrors = 0;
    dcb.discardNulls = 0;
    dcb.rtsControl = kRtsControlEnable;
    // Otherwise one framing or parity error stops all transfers until the
    // error is cleared.
    dcb.abortOnError = 0;
}

} // namespace

std::optional<Dcb> makeDcb(const Dcb& base, const LineSettings& settings)
{
    Dcb dcb = base;
    dcb.length = sizeof(Dcb);
    if (!applyBaud(dcb, settings.baud) || !applyDataBits(dcb, settings.dataBits)
        || !applyStopBits(dcb, settings.stopBits) || !applyParity(dcb, settings.parity)) {
        return std::nullopt;
    }
    applyRawMode(dcb);
    return dcb;
}

bool sameLineSettings(const Dcb& wanted, const Dcb& actual)
{
    return wanted.baudRate == actual.baudRate && wanted.byteSize == actual.byteSize
           && wanted.parity == actual.parity && wanted.stopBits == actual.stopBits
           && actual.xonXoffOut == 0 && actual.xonXoffIn == 0 && actual.ctsFlow == 0 && actual.dsrFlow == 0;
}

CommTimeouts makeTimeouts(std::chrono::milliseconds writeBound)
{
    CommTimeouts timeouts{};
    timeouts.readInterval = kNoWait;
    timeouts.readTotalMultiplier = 0;
    timeouts.readTotalConstant = 0;
    timeouts.writeTotalMultiplier = 0;
    timeouts.writeTotalConstant = static_cast<std::uint32_t>(writeBound.count());
    return timeouts;
}

} // namespace dashkin::native
