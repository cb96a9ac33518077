// SPDX-License-Identifier: MIT
// The port's receive queue: first in, first out, unbounded. Bytes are
// written in place at the back (a fetch reads straight into the queue) and
// taken from the front, each in O(1) amortised: consumed room is reclaimed
// by moving what is left to the start, but only once at least as much has
// been consumed as would move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace dashkin {

class ByteQueue {
public:
    std::size_t size() const { return m_Tail - m_Head; }
    bool empty() const { return m_Head == m_Tail; }

    // At least `count` bytes of room at the back. Write into it, then
    // commit() what was written; nothing is queued until then.
    std::span<std::int8_t> reserve(std::size_t count);
    void commit(std::size_t count) { m_Tail += count; }

    // The oldest byte, removed. The queue must not be empty.
    std::int8_t take() { return m_Bytes[m_Head++]; }
    // Moves the oldest bytes into `out`, as many as fit or are queued;
    // returns how many.
    std::size_t take(std::span<std::int8_t> out);

private:
    std::unique_ptr<std::int8_t[]> m_Bytes;
    std::size_t m_Capacity = 0;
    std::size_t m_Head = 0;
    std::size_t m_Tail = 0;
};

} // namespace dashkin
