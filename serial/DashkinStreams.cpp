// SPDX-License-Identifier: MIT
#include "Dashkin.h"

#include <algorithm>
#include <string>

namespace {

// A byte that did not go out is an I/O error, so that writeByte and
// writeString can tell their caller. A closed port (handle 0) sends nothing
// and fails the same way.
void checkWritten(std::int32_t written, std::size_t length)
{
    if (written < 0 || static_cast<std::size_t>(written) < length) {
        throw dashkin::io::IOException("the port took " + std::to_string(written) + " of "
                                       + std::to_string(length) + " bytes");
    }
}

} // namespace

DashkinInputStream::DashkinInputStream(Dashkin& parent) : m_Parent(parent) {}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] int DashkinInputStream::available()
{
    m_Parent.updateInputBuffer();
    return static_cast<int>(m_Parent.m_ReadQueue.size());
}

int DashkinInputStream::read()
{
    m_Parent.updateInputBuffer();
    auto& queue = m_Parent.m_ReadQueue;
    if (queue.empty()) {
        return -1;
    }
    return static_cast<std::uint8_t>(queue.take());
}

int DashkinInputStream::read(dashkin::io::ByteSpan b, int off, int len)
{
    const int bound = static_cast<int>(std::clamp<long long>(len, 0, static_cast<long long>(b.size())));
    // Checked before anything is taken, so a bad range loses no byte.
    if (bound > 0) {
        dashkin::io::checkRange(b.size(), off, bound);
    }
    m_Parent.updateInputBuffer();
    auto& queue = m_Parent.m_ReadQueue;
    if (queue.empty()) {
        return -1;
    }
    if (bound <= 0) {
        return 0;
    }
    return static_cast<int>(queue.take(b.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(bound))));
}

DashkinOutputStream::DashkinOutputStream(Dashkin& parent) : m_Parent(parent) {}

void DashkinOutputStream::write(int val)
{
    checkWritten(m_Parent._writeSerialPort(m_Parent.m_Port, std::string(1, static_cast<char>(val & 0xFF))), 1);
}

void DashkinOutputStream::write(std::span<const std::int8_t> b, int off, int len)
{
    dashkin::io::checkRange(b.size(), off, len);
    const auto* first = reinterpret_cast<const char*>(b.data() + off);
    checkWritten(m_Parent._writeSerialPort(m_Parent.m_Port, std::string(first, first + len)),
                 static_cast<std::size_t>(len));
}
