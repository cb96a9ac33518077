// SPDX-License-Identifier: MIT
// What one read of a remote port takes from its connection, over a
// connection of the test's own that never runs dry.
#include "remote/Reception.h"

#include "Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dashkin::native::Reception;
using dashkin::native::comport::Session;
using dashkin::native::comport::Settings;
using dashkin::native::net::Clock;
using dashkin::native::net::Status;
using dashkin::native::net::IoResult;
using vellmar::test::bytes;

const Settings k9600{9600, 8, dashkin::native::comport::kParityNone, dashkin::native::comport::kStopBitsOne};

// A connection that holds head, then unit over and over for flood bytes,
// then tail, and hands out as much as it is asked for.
class Connection {
public:
    Connection(std::string head, std::string unit, std::size_t flood, std::string tail)
        : m_Head(std::move(head)), m_Unit(std::move(unit)), m_Flood(flood), m_Tail(std::move(tail))
    {
    }

    IoResult receive(char* buffer, std::size_t capacity)
    {
        std::size_t count = 0;
        while (count < capacity && m_At < size()) {
            buffer[count++] = at(m_At++);
        }
        taken += count;
        return count > 0 ? IoResult{Status::Done, count} : IoResult{Status::WouldBlock, 0};
    }

    std::size_t taken = 0;

private:
    std::size_t size() const { return m_Head.size() + m_Flood + m_Tail.size(); }
    char at(std::size_t i) const
    {
        if (i < m_Head.size()) {
            return m_Head[i];
        }
        i -= m_Head.size();
        return i < m_Flood ? m_Unit[i % m_Unit.size()] : m_Tail[i - m_Flood];
    }

    std::string m_Head;
    std::string m_Unit;
    std::size_t m_Flood;
    std::string m_Tail;
    std::size_t m_At = 0;
};

// A flood of what carries no data, many reads' worth, with data on either
// side: no read takes more than its bound from the connection, however
// much it holds, and the data comes through whole.
TEST(Reception, NoReadTakesMoreThanItsBoundAndTheDataAfterAFloodComesThrough)
{
    struct Row {
        const char* name;
        std::string head;
        std::string unit;
        std::string tail;
        bool answered;
    };
    const std::vector<Row> rows{
        {"NOPs", "", bytes({255, 241}), "", false},
        {"one endless subnegotiation", bytes({255, 250, 44}), "s", bytes({255, 240}), false},
        {"WILLs that we decline", "", bytes({255, 251, 24}), "", true},
    };
    constexpr std::size_t kFlood = 6 * Reception::kReadBytes;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t flood = kFlood - kFlood % row.unit.size();
        Connection connection("before" + row.head, row.unit, flood, row.tail + "after");
        Reception reception{Session(k9600)};
        std::string data;
        std::size_t answered = 0;
        std::size_t largestAnswer = 0;
        for (int read = 0; read < 100 && data.find("after") == std::string::npos; ++read) {
            const std::size_t before = connection.taken;
            reception.take(
                64 * 1024, [&](char* buffer, std::size_t capacity) { return connection.receive(buffer, capacity); },
                [&](std::string_view answers) {
                    answered += answers.size();
                    largestAnswer = std::max(largestAnswer, answers.size());
                },
                Clock::time_point::max());
            EXPECT_LE(connection.taken - before, Reception::kReadBytes) << "read " << read;
            char buffer[64 * 1024];
            data.append(buffer, reception.give(buffer, sizeof buffer));
        }
        EXPECT_EQ(data, "beforeafter");
        if (row.answered) {
            EXPECT_EQ(answered, flood) << "one DONT for every WILL";
            // A WILL cut between two pieces is answered with the second.
            EXPECT_LE(largestAnswer, Reception::kPiece + 2) << "answers held back for a whole read";
        }
    }
}

// A read whose time is up takes one piece, not the whole read's worth.
TEST(Reception, AReadStopsAtItsDeadline)
{
    Connection connection("", bytes({255, 241}), 4 * Reception::kReadBytes, "");
    Reception reception{Session(k9600)};
    reception.take(
        64 * 1024, [&](char* buffer, std::size_t capacity) { return connection.receive(buffer, capacity); },
        [](std::string_view) {}, Clock::now());
    EXPECT_GT(connection.taken, 0u);
    EXPECT_LE(connection.taken, Reception::kPiece);
}

} // namespace
