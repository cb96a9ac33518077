// SPDX-License-Identifier: MIT
#include "io/Streams.h"

#include <algorithm>
#include <limits>

namespace dashkin::io {

// Supplies the default bodies of the byte streams, the typed data streams over them and a file
// reader. The ranged defaults go byte by byte through the single-byte read() and write(int), so a
// subclass has to provide only those. The data streams reach the stream they own through stream(),
// which throws when there is none.
void checkRange(std::size_t size, int off, int len)
{
    // Signs come first, since a negative int cast to size_t turns huge. Subtracting off, already
    // known to be within size, cannot wrap: size 10, off 8, len 3 compares 3 with 2 and throws,
    // while off 10 with len 0 passes.
    if (off < 0 || len < 0 || static_cast<std::size_t>(off) > size
        || static_cast<std::size_t>(len) > size - static_cast<std::size_t>(off)) {
        throw std::out_of_range("byte range " + std::to_string(off) + "+" + std::to_string(len)
                                + " outside an array of " + std::to_string(size));
    }
}

int InputStream::read(ByteSpan b)
{
    return read(b, 0, static_cast<int>(std::min<std::size_t>(b.size(), std::numeric_limits<int>::max())));
}

int InputStream::read(ByteSpan b, int off, int len)
{
    checkRange(b.size(), off, len);
    if (len == 0) {
        return 0;
    }
    // Only the first byte can make the result -1; an end met later just stops the loop, and the
    // bytes stored so far are counted.
    int c = read();
    if (c < 0) {
        return -1;
    }
    b[static_cast<std::size_t>(off)] = static_cast<std::int8_t>(c);
    int count = 1;
    // The count is tested before the read, so no byte is taken from the stream that has no place
    // in the range.
    while (count < len && (c = read()) >= 0) {
        b[static_cast<std::size_t>(off + count)] = static_cast<std::int8_t>(c);
        ++count;
    }
    return count;
}

int InputStream::available() { return 0; }
void InputStream::close() {}

void OutputStream::write(std::span<const std::int8_t> b)
{
    write(b, 0, static_cast<int>(std::min<std::size_t>(b.size(), std::numeric_limits<int>::max())));
}

void OutputStream::write(std::span<const std::int8_t> b, int off, int len)
{
    checkRange(b.size(), off, len);
    for (int i = 0; i < len; ++i) {
        // A signed element widens to a negative int, 0xFF to -1, but write(int) takes the low 8
        // bits, so the byte is unchanged.
        write(b[static_cast<std::size_t>(off + i)]);
    }
}

void OutputStream::flush() {}
void OutputStream::close() {}

DataInputStream::DataInputStream(std::unique_ptr<InputStream> in) : m_In(std::move(in)) {}

InputStream& DataInputStream::stream()
{
    if (!m_In) {
        throw NoStreamError("transfer on a port that did not open");
    }
    return *m_In;
}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] int DataInputStream::available() { return stream().available(); }

std::int8_t DataInputStream::readByte()
{
    const int c = stream().read();
    if (c < 0) {
        throw EOFException("no byte to read");
    }
    return static_cast<std::int8_t>(c);
}

int DataInputStream::read(ByteSpan b) { return stream().read(b); }

std::int32_t DataInputStream::readInt()
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast keeps a negative byte from spreading its sign over the bytes before it: 00 00
        // 01 FF gives 511. An end part way throws, and the bytes already read are gone.
        value = (value << 8) | static_cast<std::uint8_t>(readByte());
    }
    return static_cast<std::int32_t>(value);
}

void DataInputStream::close() { stream().close(); }

DataOutputStream::DataOutputStream(std::unique_ptr<OutputStream> out) : m_Out(std::move(out)) {}

OutputStream& DataOutputStream::stream()
{
    if (!m_Out) {
        throw NoStreamError("transfer on a port that did not open");
    }
    return *m_Out;
}

void DataOutputStream::write(int val) { stream().write(val); }

void DataOutputStream::writeBytes(const std::string& text)
{
    OutputStream& out = stream();
    for (const char c : text) {
        // Through unsigned char, so that 0x80 and above arrive as 128 to 255 even where char is
        // signed.
        out.write(static_cast<unsigned char>(c));
    }
}

void DataOutputStream::flush() { stream().flush(); }
void DataOutputStream::close() { stream().close(); }

FileInputStream::FileInputStream(const std::string& name) : m_File(std::fopen(name.c_str(), "rb"))
{
    if (m_File == nullptr) {
        throw IOException(name + ": cannot open for reading");
    }
}

FileInputStream::~FileInputStream() { FileInputStream::close(); }

int FileInputStream::read()
{
    if (m_File == nullptr) {
        throw IOException("stream closed");
    }
    const int c = std::fgetc(m_File);
    if (c == EOF) {
        // fgetc returns EOF for the end of the file and for an error alike; ferror tells them
        // apart.
        if (std::ferror(m_File)) {
            throw IOException("read error");
        }
        return -1;
    }
    return c;
}

int FileInputStream::read(ByteSpan b, int off, int len)
{
    checkRange(b.size(), off, len);
    if (m_File == nullptr) {
        throw IOException("stream closed");
    }
    if (len == 0) {
        return 0;
    }
    const std::size_t got = std::fread(b.data() + off, 1, static_cast<std::size_t>(len), m_File);
    if (got == 0) {
        if (std::ferror(m_File)) {
            throw IOException("read error");
        }
        return -1;
    }
    return static_cast<int>(got);
}

void FileInputStream::close()
{
    if (m_File != nullptr) {
        std::fclose(m_File);
        // Cleared so that the destructor after a close does not close the file twice, and a later
        // read throws.
        m_File = nullptr;
    }
}

} // namespace dashkin::io
