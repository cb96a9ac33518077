// SPDX-License-Identifier: MIT
// A small byte-stream layer: abstract input and output streams, data streams
// over them for typed values, and a file input stream by name. Bytes are signed
// 8-bit values; text is std::string with one char per byte, so no byte value
// is ever altered on the way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace dashkin::io {

// The one failure kind raised by streams and files. Callers catch it close to
// where it arises and never print its message.
class IOException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by a data stream when it needs a byte and none is there.
class EOFException : public IOException {
public:
    using IOException::IOException;
};

// A data stream built over no stream (a port that never opened) refuses every
// transfer with this: using it is a caller error, not an I/O failure.
class NoStreamError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

using ByteSpan = std::span<std::int8_t>;

class InputStream {
public:
    virtual ~InputStream() = default;

    // One byte as 0 to 255, or -1 when there is none.
    virtual int read() = 0;
    // The ranged read over the whole of b.
    virtual int read(ByteSpan b);
    // Up to len bytes into b from index off; the number stored, or -1 when
    // there is nothing. Throws std::out_of_range for a range outside b.
    virtual int read(ByteSpan b, int off, int len);
    virtual int available();
    virtual void close();
};

class OutputStream {
public:
    virtual ~OutputStream() = default;

    // The low 8 bits of val.
    virtual void write(int val) = 0;
    virtual void write(std::span<const std::int8_t> b);
    virtual void write(std::span<const std::int8_t> b, int off, int len);
    virtual void flush();
    virtual void close();
};

// Typed reads over another input stream, which it owns (or none at all).
class DataInputStream {
public:
    explicit DataInputStream(std::unique_ptr<InputStream> in);

    int available();
    // One signed byte; EOFException when the stream has none.
    std::int8_t readByte();
    // Up to b.size() bytes from index 0; the number stored, or -1.
    int read(ByteSpan b);
    // A big-endian 32-bit signed integer; EOFException when short.
    std::int32_t readInt();
    void close();

private:
    InputStream& stream();

    std::unique_ptr<InputStream> m_In;
};

// Typed writes over another output stream, which it owns (or none at all).
class DataOutputStream {
public:
    explicit DataOutputStream(std::unique_ptr<OutputStream> out);

    void write(int val);
    // Each char's 8 bits, one single-byte write per char.
    void writeBytes(const std::string& text);
    void flush();
    void close();

private:
    OutputStream& stream();

    std::unique_ptr<OutputStream> m_Out;
};

// Reads a file by name; IOException when it cannot be opened or read.
class FileInputStream : public InputStream {
public:
    explicit FileInputStream(const std::string& name);
    ~FileInputStream() override;
    FileInputStream(const FileInputStream&) = delete;
    FileInputStream& operator=(const FileInputStream&) = delete;

    int read() override;
    int read(ByteSpan b, int off, int len) override;
    void close() override;

private:
    std::FILE* m_File;
};

// Throws std::out_of_range unless [off, off + len) lies within size.
void checkRange(std::size_t size, int off, int len);

} // namespace dashkin::io
