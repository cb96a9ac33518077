// SPDX-License-Identifier: MIT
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
    const auto byte = static_cast<std::uint8_t>(queue.back());
    queue.pop_back();
    return byte;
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
    // The oldest bytes are at the back: copy them out backwards, then drop
    // them in one go.
    const auto count = static_cast<std::ptrdiff_t>(std::min<std::size_t>(static_cast<std::size_t>(bound), queue.size()));
    if (count > 0) {
        std::copy_n(queue.rbegin(), count, b.begin() + off);
        queue.erase(queue.end() - count, queue.end());
    }
    return static_cast<int>(count);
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
