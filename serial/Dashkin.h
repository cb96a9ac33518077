// SPDX-License-Identifier: MIT
// The serial port class.
//
// A Dashkin object stands for one numbered port ("\\.\com<N>"), opened once
// while the object is constructed and never reopened, and closed at the
// latest as the process ends (a live port, ProcessEnd.h). Nothing is read
// in the background: every receiving operation first fetches whatever the
// native library holds into the receive queue, then takes bytes from it
// oldest first. Failures are reported by results (0, -1, empty text,
// false), never by exceptions; only a transfer on a port that never opened
// throws, because that is the caller's error.
//
// Threads: the receiving side (available, the waits, the reads) must be used
// from one thread at a time; the sending side may run on another thread at
// the same time. close() must not race a transfer on the same object.
#pragma once

#include "ByteQueue.h"
#include "ProcessEnd.h"
#include "io/Streams.h"
#include "native/dashkin.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Dashkin;

// Hands out the bytes the port has received. It never waits: -1 means
// "nothing yet", not the end of the stream. Refers to its port without
// owning it, so it must not outlive the port.
class DashkinInputStream : public dashkin::io::InputStream {
public:
    explicit DashkinInputStream(Dashkin& parent);

    using InputStream::read;
    int read() override;
    int read(dashkin::io::ByteSpan b, int off, int len) override;
    int available() override;

private:
    Dashkin& m_Parent;
};

// Sends bytes through the native library, one native write per call, with
// no buffering. A write that the library reports as failed or short raises
// dashkin::io::IOException. Refers to its port without owning it.
class DashkinOutputStream : public dashkin::io::OutputStream {
public:
    explicit DashkinOutputStream(Dashkin& parent);

    using OutputStream::write;
    void write(int val) override;
    void write(std::span<const std::int8_t> b, int off, int len) override;

private:
    Dashkin& m_Parent;
};

class Dashkin {
public:
    // The native library's codes, passed to it unchanged.
    static constexpr std::int32_t NOPARITY = DASHKIN_PARITY_NONE;
    static constexpr std::int32_t ODDPARITY = DASHKIN_PARITY_ODD;
    static constexpr std::int32_t EVENPARITY = DASHKIN_PARITY_EVEN;
    static constexpr std::int32_t MARKPARITY = DASHKIN_PARITY_MARK;
    static constexpr std::int32_t SPACEPARITY = DASHKIN_PARITY_SPACE;
    static constexpr std::int32_t ONESTOPBIT = DASHKIN_STOPBITS_ONE;
    static constexpr std::int32_t ONE5STOPBITS = DASHKIN_STOPBITS_ONE5;
    static constexpr std::int32_t TWOSTOPBITS = DASHKIN_STOPBITS_TWO;

    // 9600 baud, 8 data bits, one stop bit, no parity. Throws
    // dashkin::LibraryLoadError when the native library cannot be loaded.
    explicit Dashkin(std::int32_t comPort);
    Dashkin(std::int32_t comPort, std::int32_t baud, std::int32_t dataBits, std::int32_t stopBits,
            std::int32_t parity);
    virtual ~Dashkin();

    Dashkin(const Dashkin&) = delete;
    Dashkin& operator=(const Dashkin&) = delete;

    std::unique_ptr<dashkin::io::DataInputStream> m_DataInputStream;
    std::unique_ptr<dashkin::io::DataOutputStream> m_DataOutputStream;

    virtual bool isValid();
    virtual void close();
    // Whether the open port's device has gone (unplugged) and the library is
    // waiting for it to return; the port then reads nothing and sends
    // nothing, and carries on by itself once it is back. False for a port
    // that is not open and with a library that cannot tell.
    bool isAway();

    // Number of queued bytes after one fetch, or -1.
    virtual int available();
    // Polls every 50 ms until enough bytes are queued or the thread is
    // interrupted (dashkin::InterruptHandle).
    virtual void waitForData();
    virtual void waitForData(int minNumBytes);
    // Waits for a byte and returns it as -128 to 127; -1 on an I/O error.
    virtual int readByte();
    // Every byte counted by one available(), one char per byte.
    virtual std::string readString();
    // False exactly when a byte did not go out: the device failed, took
    // fewer bytes than given, or the port is closed (nothing is sent then).
    // writeString stops at the first byte that fails.
    virtual bool writeByte(int val);
    virtual bool writeString(const std::string& string);

    // A new stream bound to this port, or none when the port is not open.
    virtual std::unique_ptr<dashkin::io::InputStream> getInputStream();
    virtual std::unique_ptr<dashkin::io::OutputStream> getOutputStream();

protected:
    virtual std::string convertToCommString(std::int32_t comPort);

private:
    friend class DashkinInputStream;
    friend class DashkinOutputStream;

    virtual void _initPort(const std::string& comPort, std::int32_t baud, std::int32_t dataBits,
                           std::int32_t stopBits, std::int32_t parity);
    virtual void updateInputBuffer();

    virtual std::int32_t _openSerialPort(const std::string& comPort, std::int32_t baud,
                                         std::int32_t dataBits, std::int32_t stopBits,
                                         std::int32_t parity);
    virtual std::int32_t _writeSerialPort(std::int32_t port, const std::string& string);
    // Fetches every byte that has arrived, oldest first, straight into the
    // back of `into`; returns how many.
    virtual std::size_t _readSerialPort(std::int32_t port, dashkin::ByteQueue& into);
    virtual void _closeSerialPort(std::int32_t port);

    // Atomic because the sending side reads it on another thread while the
    // port is in use; 0 means not open.
    std::atomic<std::int32_t> m_Port{0};
    dashkin::ByteQueue m_ReadQueue;
    // Last, so that it leaves first: an ending that closes the port finds
    // every other member still there.
    dashkin::LivePort m_Live{[this] { close(); }};
};
