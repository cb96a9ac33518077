// SPDX-License-Identifier: MIT
// Win32 backend of the native serial library (communications device API).
//
// Open sequence: open the device name as it stands ("\\.\com3") for read
// and write with no sharing, so that a port another program holds fails to
// open; build the whole device-control block from the line settings in one
// place, apply it once and read it back to catch a setting the driver
// dropped; then set time-outs under which a read returns at once with what
// has arrived. The block and time-outs found at open are put back at close.
//
// The handle is overlapped so that a read on one thread never queues behind
// a write on another: a synchronous handle serialises all I/O on it, and a
// write can wait up to kWriteBound. Each direction has its own event and
// lock. Writes are bounded twice: by the driver's total write time-out and
// by our own wait, which cancels the write if the driver ignores it.
//
// A pulled adapter makes every transfer fail: reads then give nothing and
// writes -1, and the caller's own poll interval keeps that from spinning.
#include "dashkin.h"

#include "HandleTable.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace {

using dashkin::native::HandleTable;

constexpr auto kWriteBound = std::chrono::milliseconds(2000);
// Slack on top of the driver's own bound before we cancel the write.
constexpr auto kWriteCancelSlack = std::chrono::milliseconds(500);
// A read is immediate under our time-outs; this only guards against a
// driver that does not honour them.
constexpr auto kReadBound = std::chrono::milliseconds(200);

struct LineSettings {
    std::int32_t baud;
    std::int32_t dataBits;
    std::int32_t stopBits; // 0 one, 1 one and a half, 2 two: the block's own codes
    std::int32_t parity;   // 0 none, 1 odd, 2 even, 3 mark, 4 space: likewise
};

class Win32Port {
public:
    Win32Port(HANDLE device, const DCB& original, const COMMTIMEOUTS& originalTimeouts, HANDLE readEvent,
              HANDLE writeEvent)
        : m_Device(device),
          m_Original(original),
          m_OriginalTimeouts(originalTimeouts),
          m_ReadEvent(readEvent),
          m_WriteEvent(writeEvent)
    {
    }
    ~Win32Port()
    {
        SetCommState(m_Device, &m_Original);
        SetCommTimeouts(m_Device, &m_OriginalTimeouts);
        CloseHandle(m_Device);
        CloseHandle(m_ReadEvent);
        CloseHandle(m_WriteEvent);
    }
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;

    std::int32_t read(char* buffer, DWORD capacity);
    std::int32_t write(const char* data, DWORD length);

private:
    // Waits for an overlapped transfer up to bound, cancelling it after
    // that. The byte count, or nothing when it failed with none moved.
    std::optional<DWORD> finish(OVERLAPPED& request, std::chrono::milliseconds bound);

    HANDLE m_Device;
    DCB m_Original;
    COMMTIMEOUTS m_OriginalTimeouts;
    HANDLE m_ReadEvent;
    HANDLE m_WriteEvent;
    std::mutex m_ReadMutex;
    std::mutex m_WriteMutex;
};

// Closes a handle on every failed step of the open.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle) : m_Handle(handle) {}
    ~HandleGuard()
    {
        if (valid()) {
            CloseHandle(m_Handle);
        }
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

    bool valid() const { return m_Handle != nullptr && m_Handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_Handle; }
    HANDLE release()
    {
        const HANDLE handle = m_Handle;
        m_Handle = nullptr;
        return handle;
    }

private:
    HANDLE m_Handle;
};

// Leaked on purpose: ports are still closed from exit handlers that may run
// after this library's static destructors.
HandleTable<Win32Port>& ports()
{
    static auto* const table = new HandleTable<Win32Port>;
    return *table;
}

bool applyDataBits(DCB& dcb, std::int32_t dataBits)
{
    if (dataBits < 5 || dataBits > 8) {
        return false;
    }
    dcb.ByteSize = static_cast<BYTE>(dataBits);
    return true;
}

bool applyStopBits(DCB& dcb, std::int32_t stopBits)
{
    if (stopBits < ONESTOPBIT || stopBits > TWOSTOPBITS) {
        return false;
    }
    dcb.StopBits = static_cast<BYTE>(stopBits);
    return true;
}

bool applyParity(DCB& dcb, std::int32_t parity)
{
    if (parity < NOPARITY || parity > SPACEPARITY) {
        return false;
    }
    dcb.Parity = static_cast<BYTE>(parity);
    dcb.fParity = parity != NOPARITY;
    return true;
}

// No handshake of any kind and nothing altered or dropped on the way in:
// every byte value passes. DTR and RTS are simply raised, as a terminal
// does; a line without modem signals (a pseudo-terminal) ignores them.
void applyRawMode(DCB& dcb)
{
    dcb.fBinary = TRUE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // Otherwise one framing or parity error stops all transfers until the
    // error is cleared.
    dcb.fAbortOnError = FALSE;
}

// base with raw mode and the given line settings; nothing when a setting
// is out of range. The rate is left to the driver, which knows its own.
std::optional<DCB> makeDcb(const DCB& base, const LineSettings& settings)
{
    DCB dcb = base;
    dcb.DCBlength = sizeof(DCB);
    if (settings.baud <= 0 || !applyDataBits(dcb, settings.dataBits) || !applyStopBits(dcb, settings.stopBits)
        || !applyParity(dcb, settings.parity)) {
        return std::nullopt;
    }
    dcb.BaudRate = static_cast<DWORD>(settings.baud);
    applyRawMode(dcb);
    return dcb;
}

// Whether the driver kept every line setting that makeDcb chose.
bool sameLineSettings(const DCB& wanted, const DCB& actual)
{
    return wanted.BaudRate == actual.BaudRate && wanted.ByteSize == actual.ByteSize
           && wanted.Parity == actual.Parity && wanted.StopBits == actual.StopBits
           && actual.fOutX == FALSE && actual.fInX == FALSE && actual.fOutxCtsFlow == FALSE
           && actual.fOutxDsrFlow == FALSE;
}

// Reads return at once with whatever has arrived; writes give up after
// kWriteBound.
COMMTIMEOUTS makeTimeouts()
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(kWriteBound.count());
    return timeouts;
}

std::shared_ptr<Win32Port> openPort(const char* device, const LineSettings& settings)
{
    if (device == nullptr) {
        return nullptr;
    }
    HandleGuard handle(CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle.valid() || GetFileType(handle.get()) != FILE_TYPE_CHAR) {
        return nullptr;
    }
    DCB original{};
    original.DCBlength = sizeof(DCB);
    COMMTIMEOUTS originalTimeouts{};
    if (!GetCommState(handle.get(), &original) || !GetCommTimeouts(handle.get(), &originalTimeouts)) {
        return nullptr;
    }
    const auto wanted = makeDcb(original, settings);
    if (!wanted) {
        return nullptr;
    }
    DCB toApply = *wanted;
    if (!SetCommState(handle.get(), &toApply)) {
        return nullptr;
    }
    DCB applied{};
    applied.DCBlength = sizeof(DCB);
    COMMTIMEOUTS timeouts = makeTimeouts();
    if (!GetCommState(handle.get(), &applied) || !sameLineSettings(*wanted, applied)
        || !SetCommTimeouts(handle.get(), &timeouts)) {
        SetCommState(handle.get(), &original);
        return nullptr;
    }
    HandleGuard readEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HandleGuard writeEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readEvent.valid() || !writeEvent.valid()) {
        SetCommState(handle.get(), &original);
        SetCommTimeouts(handle.get(), &originalTimeouts);
        return nullptr;
    }
    return std::make_shared<Win32Port>(handle.release(), original, originalTimeouts, readEvent.release(),
                                       writeEvent.release());
}

std::optional<DWORD> Win32Port::finish(OVERLAPPED& request, std::chrono::milliseconds bound)
{
    DWORD moved = 0;
    if (WaitForSingleObject(request.hEvent, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
        CancelIoEx(m_Device, &request);
    }
    // Waits for the (possibly cancelled) request to end: the buffer and the
    // OVERLAPPED must outlive it.
    if (GetOverlappedResult(m_Device, &request, &moved, TRUE) || moved > 0) {
        return moved;
    }
    return std::nullopt;
}

std::int32_t Win32Port::read(char* buffer, DWORD capacity)
{
    const std::lock_guard lock(m_ReadMutex);
    OVERLAPPED request{};
    request.hEvent = m_ReadEvent;
    DWORD got = 0;
    if (ReadFile(m_Device, buffer, capacity, &got, &request)) {
        return static_cast<std::int32_t>(got);
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        if (const auto moved = finish(request, kReadBound)) {
            return static_cast<std::int32_t>(*moved);
        }
    }
    // A line error (framing, overrun) holds until it is cleared.
    DWORD errors = 0;
    ClearCommError(m_Device, &errors, nullptr);
    return 0;
}

std::int32_t Win32Port::write(const char* data, DWORD length)
{
    const std::lock_guard lock(m_WriteMutex);
    OVERLAPPED request{};
    request.hEvent = m_WriteEvent;
    DWORD sent = 0;
    if (WriteFile(m_Device, data, length, &sent, &request)) {
        return static_cast<std::int32_t>(sent);
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        if (const auto moved = finish(request, kWriteBound + kWriteCancelSlack)) {
            return static_cast<std::int32_t>(*moved);
        }
    }
    DWORD errors = 0;
    ClearCommError(m_Device, &errors, nullptr);
    return -1;
}

} // namespace

extern "C" {

int32_t dashkin_open(const char* device, int32_t baud, int32_t dataBits, int32_t stopBits, int32_t parity)
{
    auto port = openPort(device, LineSettings{baud, dataBits, stopBits, parity});
    return port ? ports().add(std::move(port)) : 0;
}

int32_t dashkin_write(int32_t port, const char* data, int32_t length)
{
    const auto open = ports().find(port);
    if (!open || length < 0 || (data == nullptr && length > 0)) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    return open->write(data, static_cast<DWORD>(length));
}

int32_t dashkin_read(int32_t port, char* buffer, int32_t capacity)
{
    const auto open = ports().find(port);
    if (!open || buffer == nullptr || capacity <= 0) {
        return 0;
    }
    return open->read(buffer, static_cast<DWORD>(capacity));
}

void dashkin_close(int32_t port)
{
    // The device closes when the last transfer still using it ends.
    ports().remove(port);
}

} // extern "C"
