#include "Dashkin.h"

#include <algorithm>

DashkinInputStream::DashkinInputStream(Dashkin& parent) : m_Parent(parent) {}

int DashkinInputStream::available()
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
    m_Parent._writeSerialPort(m_Parent.m_Port, std::string(1, static_cast<char>(val & 0xFF)));
}

void DashkinOutputStream::write(std::span<const std::int8_t> b, int off, int len)
{
    dashkin::io::checkRange(b.size(), off, len);
    const auto* first = reinterpret_cast<const char*>(b.data() + off);
    m_Parent._writeSerialPort(m_Parent.m_Port, std::string(first, first + len));
}
