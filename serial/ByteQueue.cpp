// SPDX-License-Identifier: MIT
#include "ByteQueue.h"

#include <algorithm>
#include <cstring>

namespace dashkin {

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] std::span<std::int8_t> ByteQueue::reserve(std::size_t count)
{
    const std::size_t queued = size();
    if (queued == 0) {
        // An emptied queue regains its whole buffer without moving a byte.
        m_Head = m_Tail = 0;
    }
    if (m_Capacity - m_Tail < count) {
        // With capacity 100, head 60 and tail 90, a request for 40 finds only 10 free; 30 + 40
        // fits and 60 >= 30, so the bytes slide down.
        if (queued + count <= m_Capacity && m_Head >= queued) {
            std::memmove(m_Bytes.get(), m_Bytes.get() + m_Head, queued);
        } else {
            // Doubling alone would stay at 0 on the first call; the sum covers that.
            const std::size_t capacity = std::max(2 * m_Capacity, queued + count);
            auto bytes = std::make_unique_for_overwrite<std::int8_t[]>(capacity);
            if (queued > 0) {
                std::memcpy(bytes.get(), m_Bytes.get() + m_Head, queued);
            }
            m_Bytes = std::move(bytes);
            m_Capacity = capacity;
        }
        m_Head = 0;
        m_Tail = queued;
    }
    return {m_Bytes.get() + m_Tail, m_Capacity - m_Tail};
}

std::size_t ByteQueue::take(std::span<std::int8_t> out)
{
    const std::size_t count = std::min(out.size(), size());
    // Before the first reserve() m_Bytes is null, which memcpy must not be given.
    if (count > 0) {
        std::memcpy(out.data(), m_Bytes.get() + m_Head, count);
        m_Head += count;
    }
    return count;
}

} // namespace dashkin
