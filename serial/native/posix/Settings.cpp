// SPDX-License-Identifier: MIT
#include "Settings.h"

#include "dashkin.h"

#include <array>
#include <cstring>
#include <utility>

namespace dashkin::native {

namespace {

// Rates with a symbolic speed, set as ever; any other goes as a number.
constexpr std::array kSpeeds = std::to_array<std::pair<std::int32_t, speed_t>>({
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
});

#ifdef CMSPAR
constexpr tcflag_t kStickParity = CMSPAR;
#else
constexpr tcflag_t kStickParity = 0;
#endif

#ifdef CRTSCTS
constexpr tcflag_t kHardwareFlow = CRTSCTS;
#else
constexpr tcflag_t kHardwareFlow = 0;
#endif

// A separate input speed, which we never use: the input runs at the output's
// rate.
#ifdef CIBAUD
constexpr tcflag_t kInputSpeed = CIBAUD;
#else
constexpr tcflag_t kInputSpeed = 0;
#endif

constexpr tcflag_t kParityFlags = PARENB | PARODD | kStickParity;
constexpr tcflag_t kLineFlags = CSIZE | CSTOPB | kParityFlags | CLOCAL | CREAD | kHardwareFlow;

bool applySpeed(termios& t, speed_t speed)
{
    t.c_cflag &= ~kInputSpeed;
    return cfsetispeed(&t, speed) == 0 && cfsetospeed(&t, speed) == 0;
}

// t with the rate as a number in place of its symbolic speed.
Termios2 withRate(const termios& t, std::int32_t baud)
{
    Termios2 line{};
    line.c_iflag = t.c_iflag;
    line.c_oflag = t.c_oflag;
    line.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD | kInputSpeed)) | kSpeedAsNumber;
    line.c_lflag = t.c_lflag;
    line.c_line = t.c_line;
    // The kernel's control characters are the first of ours, in the same
    // order.
    std::memcpy(line.c_cc, t.c_cc, sizeof line.c_cc);
    line.c_ispeed = static_cast<std::uint32_t>(baud);
    line.c_ospeed = static_cast<std::uint32_t>(baud);
    return line;
}

bool applyDataBits(termios& t, std::int32_t dataBits)
{
    tcflag_t size = 0;
    switch (dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
    }
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;
    return true;
}

bool applyStopBits(termios& t, std::int32_t stopBits)
{
    switch (stopBits) {
    case DASHKIN_STOPBITS_ONE: t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB); return true;
    // termios has no 1.5: two stop bits, which a UART sends as 1.5 at five
    // data bits.
    case DASHKIN_STOPBITS_ONE5:
    case DASHKIN_STOPBITS_TWO: t.c_cflag |= CSTOPB; return true;
    default: return false;
    }
}

bool applyParity(termios& t, std::int32_t parity)
{
    tcflag_t bits = 0;
    switch (parity) {
    case DASHKIN_PARITY_NONE: bits = 0; break;
    case DASHKIN_PARITY_ODD: bits = PARENB | PARODD; break;
    case DASHKIN_PARITY_EVEN: bits = PARENB; break;
    case DASHKIN_PARITY_MARK:
    case DASHKIN_PARITY_SPACE:
        if (kStickParity == 0) {
            return false;
        }
        bits = PARENB | kStickParity | (parity == DASHKIN_PARITY_MARK ? PARODD : 0);
        break;
    default: return false;
    }
    t.c_cflag = (t.c_cflag & ~kParityFlags) | bits;
    return true;
}

// No handshake of any kind and nothing altered or dropped on the way in or
// out: every byte value passes. The modem-control lines are ignored. The
// descriptor is non-blocking, so a read returns at once with whatever has
// arrived; VMIN 1 makes "nothing yet" EAGAIN and leaves 0 to a hang-up.
void applyRawMode(termios& t)
{
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON
                                        | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~kHardwareFlow;
    t.c_cflag |= CLOCAL | CREAD;
    // HUPCL (the last close drops DTR and RTS, which resets many boards) is
    // left as found: the close puts back the settings found at open anyway,
    // so the port's own choice holds, also when the process ends without
    // putting them back.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// The settings that termios and termios2 have in common.
template <typename Line>
bool sameFlags(const Line& wanted, const Line& actual)
{
    constexpr tcflag_t rawInput = IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP;
    constexpr tcflag_t rawLocal = ICANON | ECHO | ISIG | IEXTEN;
    return (wanted.c_cflag & kLineFlags) == (actual.c_cflag & kLineFlags)
           && (wanted.c_iflag & rawInput) == (actual.c_iflag & rawInput)
           && (wanted.c_lflag & rawLocal) == (actual.c_lflag & rawLocal)
           && (wanted.c_oflag & OPOST) == (actual.c_oflag & OPOST)
           && wanted.c_cc[VMIN] == actual.c_cc[VMIN] && wanted.c_cc[VTIME] == actual.c_cc[VTIME];
}

} // namespace

std::optional<std::string> devicePath(const std::string& name, const Environment& environment)
{
    const auto number = portNumber(name);
    if (!number) {
        return std::nullopt;
    }
    if (auto mapped = portMapping(name, environment)) {
        return mapped;
    }
    return "/dev/ttyS" + std::to_string(*number - 1);
}

std::optional<speed_t> speedFor(std::int32_t baud)
{
    for (const auto& [rate, speed] : kSpeeds) {
        if (rate == baud) {
            return speed;
        }
    }
    return std::nullopt;
}

std::optional<PosixLine> makeLine(const termios& base, const LineSettings& settings)
{
    // Rate 0 must never become B0, which would hang the line up.
    if (settings.baud <= 0) {
        return std::nullopt;
    }
    termios t = base;
    const std::optional<speed_t> speed = speedFor(settings.baud);
    if ((speed && !applySpeed(t, *speed)) || !applyDataBits(t, settings.dataBits)
        || !applyStopBits(t, settings.stopBits) || !applyParity(t, settings.parity)) {
        return std::nullopt;
    }
    applyRawMode(t);
    if (speed) {
        return t;
    }
    return withRate(t, settings.baud);
}

bool sameLineSettings(const termios& wanted, const termios& actual)
{
    return sameFlags(wanted, actual) && cfgetispeed(&wanted) == cfgetispeed(&actual)
           && cfgetospeed(&wanted) == cfgetospeed(&actual);
}

bool sameLineSettings(const Termios2& wanted, const Termios2& actual)
{
    return sameFlags(wanted, actual) && (wanted.c_cflag & CBAUD) == (actual.c_cflag & CBAUD)
           && wanted.c_ispeed == actual.c_ispeed && wanted.c_ospeed == actual.c_ospeed;
}

} // namespace dashkin::native
