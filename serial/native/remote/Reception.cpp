// SPDX-License-Identifier: MIT
#include "Reception.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace dashkin::native {

// Buffers a connection's bytes between the socket and the reads. take pulls pieces in through a
// callback, lets the session, if there is one, split them into data and answers, and appends the
// data; give hands it out from the front. Both work on m_ReceivedStart, the offset of the first
// byte not given yet.
Reception::Reception(std::optional<comport::Session> session, std::string received, std::size_t readBytes)
    : m_Session(std::move(session)), m_Received(std::move(received)), m_ReadBytes(readBytes)
{
}

bool Reception::take(std::size_t wanted, const Receive& receive, const Answer& answer,
                     net::Clock::time_point deadline)
{
    // Erasing only once half is given keeps the bytes moved from outnumbering those dropped: with
    // 10 of 16 given, 6 move.
    if (m_ReceivedStart > 0 && m_ReceivedStart >= m_Received.size() / 2) {
        m_Received.erase(0, m_ReceivedStart);
        m_ReceivedStart = 0;
    }
    char piece[kPiece];
    std::size_t taken = 0;
    while (pending() < wanted && taken < m_ReadBytes) {
        const auto got = receive(piece, std::min(sizeof piece, m_ReadBytes - taken));
        if (got.status != net::Status::Done) {
            return got.status != net::Status::WouldBlock;
        }
        // Counts bytes as received, commands included, so a stream without data uses up the limit
        // too.
        taken += got.count;
        const std::string_view bytes(piece, got.count);
        if (m_Session) {
            m_Session->receive(bytes, m_Received, m_Answers);
            // Piece by piece, so that a server that reads its socket is never
            // owed more than one piece's answers.
            if (!m_Answers.empty()) {
                answer(m_Answers);
                m_Answers.clear();
            }
        } else {
            m_Received.append(bytes);
        }
        // Checked after a piece, so a deadline already past still lets one in.
        if (net::Clock::now() >= deadline) {
            break;
        }
    }
    return false;
}

std::size_t Reception::give(char* buffer, std::size_t capacity)
{
    const std::size_t count = std::min(capacity, pending());
    std::memcpy(buffer, m_Received.data() + m_ReceivedStart, count);
    m_ReceivedStart += count;
    if (m_ReceivedStart == m_Received.size()) {
        m_Received.clear();
        m_ReceivedStart = 0;
    }
    return count;
}

} // namespace dashkin::native
