// SPDX-License-Identifier: MIT
// Win32 backend of the native serial library (communications device API).
//
// Open sequence: open the device name as it stands ("\\.\com3") for read
// and write with no sharing, so that a port another program holds fails to
// open; build the whole device-control block from the line settings
// (Settings.cpp), apply it once and read it back to catch a setting the
// driver dropped; then set time-outs under which a read returns at once with
// what has arrived. The block and time-outs found at open are put back at
// close.
//
// The handle is overlapped so that a read on one thread never queues behind
// a write on another: a synchronous handle serialises all I/O on it, and a
// write can wait up to kWriteBound. Each direction has its own event and
// lock. Writes are bounded twice: by the driver's total write time-out and
// by our own wait, which cancels the write if the driver ignores it.
//
// A read asks only for the bytes the driver says are waiting, so it costs
// no wait even where a read of more would go pending despite the time-outs.
//
// A pulled adapter makes its transfers fail with the errors of goneError:
// the port then closes the handle, which on Windows is the device's only
// lock, and opens the device name again now and then until it is back
// (ReconnectingPort.h).
#include "dashkin.h"
#include "Device.h"
#include "Port.h"
#include "ReconnectingPort.h"
#include "Settings.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace {

using dashkin::native::CommTimeouts;
using dashkin::native::Dcb;
using dashkin::native::LineSettings;
using dashkin::native::Transfer;

// The library's codes are the block's own.
static_assert(DASHKIN_PARITY_NONE == NOPARITY && DASHKIN_PARITY_ODD == ODDPARITY
              && DASHKIN_PARITY_EVEN == EVENPARITY && DASHKIN_PARITY_MARK == MARKPARITY
              && DASHKIN_PARITY_SPACE == SPACEPARITY);
static_assert(DASHKIN_STOPBITS_ONE == ONESTOPBIT && DASHKIN_STOPBITS_ONE5 == ONE5STOPBITS
              && DASHKIN_STOPBITS_TWO == TWOSTOPBITS);
static_assert(dashkin::native::kDtrControlEnable == DTR_CONTROL_ENABLE
              && dashkin::native::kRtsControlEnable == RTS_CONTROL_ENABLE);

// The pure half's structures have the system's layout: with one field set,
// both have the same bytes.
template <typename System, typename Ours, typename SetSystem, typename SetOurs>
constexpr bool sameField(SetSystem setSystem, SetOurs setOurs)
{
    static_assert(sizeof(System) == sizeof(Ours));
    System system{};
    Ours ours{};
    setSystem(system);
    setOurs(ours);
    using Bytes = std::array<unsigned char, sizeof(System)>;
    return std::bit_cast<Bytes>(system) == std::bit_cast<Bytes>(ours);
}

constexpr bool sameDcbField(void (*setSystem)(DCB&), void (*setOurs)(Dcb&))
{
    return sameField<DCB, Dcb>(setSystem, setOurs);
}

constexpr bool sameTimeoutsField(void (*setSystem)(COMMTIMEOUTS&), void (*setOurs)(CommTimeouts&))
{
    return sameField<COMMTIMEOUTS, CommTimeouts>(setSystem, setOurs);
}

static_assert(sameDcbField([](DCB& d) { d.DCBlength = 1; }, [](Dcb& d) { d.length = 1; }));
static_assert(sameDcbField([](DCB& d) { d.BaudRate = 1; }, [](Dcb& d) { d.baudRate = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fBinary = 1; }, [](Dcb& d) { d.binary = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fParity = 1; }, [](Dcb& d) { d.parityCheck = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fOutxCtsFlow = 1; }, [](Dcb& d) { d.ctsFlow = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fOutxDsrFlow = 1; }, [](Dcb& d) { d.dsrFlow = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fDtrControl = 3; }, [](Dcb& d) { d.dtrControl = 3; }));
static_assert(sameDcbField([](DCB& d) { d.fDsrSensitivity = 1; }, [](Dcb& d) { d.dsrSensitivity = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fTXContinueOnXoff = 1; }, [](Dcb& d) { d.txContinueOnXoff = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fOutX = 1; }, [](Dcb& d) { d.xonXoffOut = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fInX = 1; }, [](Dcb& d) { d.xonXoffIn = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fErrorChar = 1; }, [](Dcb& d) { d.replaceErrors = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fNull = 1; }, [](Dcb& d) { d.discardNulls = 1; }));
static_assert(sameDcbField([](DCB& d) { d.fRtsControl = 3; }, [](Dcb& d) { d.rtsControl = 3; }));
static_assert(sameDcbField([](DCB& d) { d.fAbortOnError = 1; }, [](Dcb& d) { d.abortOnError = 1; }));
static_assert(sameDcbField([](DCB& d) { d.ByteSize = 1; }, [](Dcb& d) { d.byteSize = 1; }));
static_assert(sameDcbField([](DCB& d) { d.Parity = 1; }, [](Dcb& d) { d.parity = 1; }));
static_assert(sameDcbField([](DCB& d) { d.StopBits = 1; }, [](Dcb& d) { d.stopBits = 1; }));
static_assert(sameTimeoutsField([](COMMTIMEOUTS& t) { t.ReadIntervalTimeout = 1; },
                                [](CommTimeouts& t) { t.readInterval = 1; }));
static_assert(sameTimeoutsField([](COMMTIMEOUTS& t) { t.ReadTotalTimeoutMultiplier = 1; },
                                [](CommTimeouts& t) { t.readTotalMultiplier = 1; }));
static_assert(sameTimeoutsField([](COMMTIMEOUTS& t) { t.ReadTotalTimeoutConstant = 1; },
                                [](CommTimeouts& t) { t.readTotalConstant = 1; }));
static_assert(sameTimeoutsField([](COMMTIMEOUTS& t) { t.WriteTotalTimeoutMultiplier = 1; },
                                [](CommTimeouts& t) { t.writeTotalMultiplier = 1; }));
static_assert(sameTimeoutsField([](COMMTIMEOUTS& t) { t.WriteTotalTimeoutConstant = 1; },
                                [](CommTimeouts& t) { t.writeTotalConstant = 1; }));

constexpr auto kWriteBound = std::chrono::milliseconds(2000);
// Slack on top of the driver's own bound before we cancel the write.
constexpr auto kWriteCancelSlack = std::chrono::milliseconds(500);
// A read asks only for what has arrived and is immediate; this only guards
// against a driver that still lets it go pending.
constexpr auto kReadBound = std::chrono::milliseconds(200);

// The errors with which a removed device's transfers fail. An abort counts
// only when we did not cancel the transfer ourselves. ERROR_NOT_READY is how
// Wine reports a device that hung up.
bool goneError(DWORD error)
{
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

class Win32Device : public dashkin::native::Device {
public:
    Win32Device(HANDLE device, const DCB& original, const COMMTIMEOUTS& originalTimeouts, HANDLE readEvent,
                HANDLE writeEvent)
        : m_Device(device),
          m_Original(original),
          m_OriginalTimeouts(originalTimeouts),
          m_ReadEvent(readEvent),
          m_WriteEvent(writeEvent)
    {
    }
    ~Win32Device() override
    {
        if (!m_LetGo) {
            SetCommState(m_Device, &m_Original);
            SetCommTimeouts(m_Device, &m_OriginalTimeouts);
        }
        CloseHandle(m_Device);
        CloseHandle(m_ReadEvent);
        CloseHandle(m_WriteEvent);
    }

    Transfer read(char* buffer, std::int32_t capacity) override;
    Transfer write(const char* data, std::int32_t length) override;
    void letGo() override
    {
        // A transfer still pending on another thread ends at once, and with
        // it the last use of the handle, which then closes: a handle left
        // open on a removed port can keep its name from being given again.
        m_LetGo = true;
        CancelIoEx(m_Device, nullptr);
    }

private:
    // Waits for an overlapped transfer up to bound, cancelling it after
    // that. The byte count, or -1 when it failed with none moved.
    Transfer finish(OVERLAPPED& request, std::chrono::milliseconds bound);

    HANDLE m_Device;
    DCB m_Original;
    COMMTIMEOUTS m_OriginalTimeouts;
    HANDLE m_ReadEvent;
    HANDLE m_WriteEvent;
    std::mutex m_ReadMutex;
    std::mutex m_WriteMutex;
    bool m_LetGo = false;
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

// The whole open sequence, for the first open and every later one.
std::shared_ptr<Win32Device> openDevice(const std::string& device, const LineSettings& settings)
{
    HandleGuard handle(CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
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
    const auto wanted = dashkin::native::makeDcb(std::bit_cast<Dcb>(original), settings);
    if (!wanted) {
        return nullptr;
    }
    DCB toApply = std::bit_cast<DCB>(*wanted);
    if (!SetCommState(handle.get(), &toApply)) {
        return nullptr;
    }
    DCB applied{};
    applied.DCBlength = sizeof(DCB);
    COMMTIMEOUTS timeouts = std::bit_cast<COMMTIMEOUTS>(dashkin::native::makeTimeouts(kWriteBound));
    if (!GetCommState(handle.get(), &applied)
        || !dashkin::native::sameLineSettings(*wanted, std::bit_cast<Dcb>(applied))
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
    return std::make_shared<Win32Device>(handle.release(), original, originalTimeouts, readEvent.release(),
                                         writeEvent.release());
}

Transfer Win32Device::finish(OVERLAPPED& request, std::chrono::milliseconds bound)
{
    const bool cancelled = WaitForSingleObject(request.hEvent, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0;
    if (cancelled) {
        CancelIoEx(m_Device, &request);
    }
    // Waits for the (possibly cancelled) request to end: the buffer and the
    // OVERLAPPED must outlive it.
    DWORD moved = 0;
    if (GetOverlappedResult(m_Device, &request, &moved, TRUE)) {
        return {static_cast<std::int32_t>(moved), false};
    }
    const bool gone = !cancelled && goneError(GetLastError());
    return {moved > 0 ? static_cast<std::int32_t>(moved) : -1, gone};
}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] Transfer Win32Device::read(char* buffer, std::int32_t capacity)
{
    const std::lock_guard lock(m_ReadMutex);
    // Also lifts a line error (framing, overrun), which holds until it is
    // cleared. A removed device fails here first.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(m_Device, &errors, &status)) {
        return {0, goneError(GetLastError())};
    }
    if (status.cbInQue == 0) {
        return {0, false};
    }
    OVERLAPPED request{};
    request.hEvent = m_ReadEvent;
    const DWORD wanted = std::min<DWORD>(status.cbInQue, static_cast<DWORD>(capacity));
    DWORD got = 0;
    if (ReadFile(m_Device, buffer, wanted, &got, &request)) {
        return {static_cast<std::int32_t>(got), false};
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        return {0, goneError(error)};
    }
    const Transfer done = finish(request, kReadBound);
    return {std::max<std::int32_t>(done.count, 0), done.gone};
}

Transfer Win32Device::write(const char* data, std::int32_t length)
{
    const std::lock_guard lock(m_WriteMutex);
    OVERLAPPED request{};
    request.hEvent = m_WriteEvent;
    DWORD sent = 0;
    if (WriteFile(m_Device, data, static_cast<DWORD>(length), &sent, &request)) {
        return {static_cast<std::int32_t>(sent), false};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
        const Transfer done = finish(request, kWriteBound + kWriteCancelSlack);
        if (done.count >= 0 || done.gone) {
            return done;
        }
    } else if (goneError(error)) {
        return {-1, true};
    }
    DWORD errors = 0;
    if (!ClearCommError(m_Device, &errors, nullptr)) {
        return {-1, goneError(GetLastError())};
    }
    return {-1, false};
}

} // namespace

std::shared_ptr<dashkin::native::Port> dashkin::native::openSerialPort(const char* device,
                                                                       const LineSettings& settings)
{
    auto first = openDevice(device, settings);
    if (!first) {
        return nullptr;
    }
    auto reopen = [name = std::string(device), settings]() -> std::shared_ptr<Device> {
        return openDevice(name, settings);
    };
    return std::make_shared<ReconnectingPort>(std::move(first), std::move(reopen));
}
