// SPDX-License-Identifier: MIT
#include "Dashkin.h"

#include "Console.h"
#include "Interrupt.h"
#include "NativeLibrary.h"
#include "ProcessEnd.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::int32_t kReadChunk = 64 * 1024;
constexpr std::size_t kFetchBound = 4 * kReadChunk;

} // namespace

Dashkin::Dashkin(std::int32_t comPort) : Dashkin(comPort, 9600, 8, ONESTOPBIT, NOPARITY) {}

Dashkin::Dashkin(std::int32_t comPort, std::int32_t baud, std::int32_t dataBits,
                 std::int32_t stopBits, std::int32_t parity)
{
    dashkin::nativeLibrary();
    try {
        _initPort(convertToCommString(comPort), baud, dataBits, stopBits, parity);
    } catch (...) {
        // No destructor runs for an object that never finished construction.
        close();
        throw;
    }
}

Dashkin::~Dashkin() { close(); }

void Dashkin::_initPort(const std::string& comPort, std::int32_t baud, std::int32_t dataBits,
                        std::int32_t stopBits, std::int32_t parity)
{
    dashkin::closeLivePortsAtExit();
    {
        const dashkin::PortOperation operation;
        m_Port = _openSerialPort(comPort, baud, dataBits, stopBits, parity);
    }
    m_DataInputStream = std::make_unique<dashkin::io::DataInputStream>(getInputStream());
    m_DataOutputStream = std::make_unique<dashkin::io::DataOutputStream>(getOutputStream());
    if (m_Port == 0) {
        dashkin::printLine("###ERROR:  Couldn't open requested port ");
    }
}

std::string Dashkin::convertToCommString(std::int32_t comPort)
{
    return "\\\\.\\com" + std::to_string(comPort);
}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] bool Dashkin::isValid() { return m_Port != 0; }

[[gnu::hot]] bool Dashkin::isAway()
{
    const std::int32_t port = m_Port;
    dashkin_status_fn* const status = dashkin::nativeLibrary().status;
    return port != 0 && status != nullptr && status(port) == DASHKIN_STATUS_AWAY;
}

void Dashkin::close()
{
    // exchange() makes a close from the exit handler and one from the owner
    // hand the handle to the library exactly once.
    const dashkin::PortOperation operation(dashkin::PortOperation::Kind::Closing);
    if (const std::int32_t port = m_Port.exchange(0); port != 0) {
        _closeSerialPort(port);
    }
}

[[gnu::hot]] void Dashkin::updateInputBuffer() { _readSerialPort(m_Port, m_ReadQueue); }

[[gnu::hot]] int Dashkin::available()
{
    try {
        return m_DataInputStream->available();
    } catch (const dashkin::io::IOException&) {
        return -1;
    }
}

void Dashkin::waitForData() { waitForData(1); }

void Dashkin::waitForData(int minNumBytes)
{
    while (available() < minNumBytes) {
        if (!dashkin::sleepInterruptibly(kPollInterval)) {
            dashkin::printLine("#### Thread interrupted -- could be big trouble");
            return;
        }
    }
}

int Dashkin::readByte()
{
    waitForData();
    try {
        return m_DataInputStream->readByte();
    } catch (const dashkin::io::IOException&) {
        return -1;
    }
}

[[gnu::hot]] std::string Dashkin::readString()
{
    try {
        const int count = available();
        if (count <= 0) {
            return {};
        }
        // The bytes go from the queue straight into the text.
        std::string text(static_cast<std::size_t>(count), '\0');
        const int got = m_DataInputStream->read(dashkin::io::ByteSpan(reinterpret_cast<std::int8_t*>(text.data()), text.size()));
        text.resize(static_cast<std::size_t>(std::max(got, 0)));
        return text;
    } catch (const dashkin::io::IOException&) {
        return {};
    }
}

bool Dashkin::writeByte(int val)
{
    try {
        m_DataOutputStream->write(val);
        return true;
    } catch (const dashkin::io::IOException&) {
        return false;
    }
}

bool Dashkin::writeString(const std::string& string)
{
    try {
        m_DataOutputStream->writeBytes(string);
        return true;
    } catch (const dashkin::io::IOException&) {
        return false;
    }
}

std::unique_ptr<dashkin::io::InputStream> Dashkin::getInputStream()
{
    if (m_Port != 0) {
        return std::make_unique<DashkinInputStream>(*this);
    }
    dashkin::printLine("###ERROR:  You can't get input stream because serial port wasn't opened");
    return nullptr;
}

std::unique_ptr<dashkin::io::OutputStream> Dashkin::getOutputStream()
{
    if (m_Port != 0) {
        return std::make_unique<DashkinOutputStream>(*this);
    }
    dashkin::printLine("###ERROR:  You can't get input stream because serial port wasn't opened");
    return nullptr;
}

std::int32_t Dashkin::_openSerialPort(const std::string& comPort, std::int32_t baud,
                                      std::int32_t dataBits, std::int32_t stopBits,
                                      std::int32_t parity)
{
    return dashkin::nativeLibrary().open(comPort.c_str(), baud, dataBits, stopBits, parity);
}

std::int32_t Dashkin::_writeSerialPort(std::int32_t port, const std::string& string)
{
    const dashkin::PortOperation operation;
    return dashkin::nativeLibrary().write(port, string.data(), static_cast<std::int32_t>(string.size()));
}

[[gnu::hot]] std::size_t Dashkin::_readSerialPort(std::int32_t port, dashkin::ByteQueue& into)
{
    const dashkin::PortOperation operation;
    const dashkin::NativeApi& api = dashkin::nativeLibrary();
    // A full chunk means the device may hold more: keep draining so that
    // one fetch returns everything that has arrived. The bound is far above
    // what any driver buffers, so it never leaves behind what was there when
    // the fetch began; it only stops a fetch from chasing a far end that
    // refills as fast as it is read.
    std::size_t fetched = 0;
    for (;;) {
        const std::span<std::int8_t> room = into.reserve(kReadChunk);
        const std::int32_t got = api.read(port, reinterpret_cast<char*>(room.data()), kReadChunk);
        if (got > 0) {
            into.commit(static_cast<std::size_t>(got));
            fetched += static_cast<std::size_t>(got);
        }
        if (got < kReadChunk || fetched >= kFetchBound) {
            return fetched;
        }
    }
}

void Dashkin::_closeSerialPort(std::int32_t port) { dashkin::nativeLibrary().close(port); }
