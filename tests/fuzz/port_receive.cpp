// SPDX-License-Identifier: MIT
// Drives the port's receiving side with random arrivals and random calls and
// checks every result against a plain model queue: same bytes, same order,
// nothing lost, and a rejected range takes nothing. The model also knows how
// much one fetch moves from the library into the port (at most kFetchBound),
// so every count is checked exactly.
#include "Dashkin.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <vector>

extern "C" void scripted_arrive(const char* data, int32_t length);
extern "C" void scripted_reset();

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    bool empty() const { return m_Pos >= m_Size; }
    std::uint8_t byte() { return empty() ? 0 : m_Data[m_Pos++]; }
    int signedSmall() { return static_cast<int>(byte()) - 16; }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Pos = 0;
};

constexpr std::size_t kFetchBound = 256 * 1024;

// All bytes that arrived and were not read yet, oldest first; the first
// inPort of them have been fetched into the port's queue.
struct Model {
    std::deque<std::int8_t> bytes;
    std::size_t inPort = 0;

    void fetch() { inPort += std::min(bytes.size() - inPort, kFetchBound); }
    std::int8_t take()
    {
        const std::int8_t oldest = bytes.front();
        bytes.pop_front();
        --inPort;
        return oldest;
    }
};

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

Dashkin& port()
{
    static Dashkin* const opened = [] {
        auto* port = new Dashkin(1);
        check(port->isValid());
        return port;
    }();
    return *opened;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Dashkin& serial = port();
    // Drain what an earlier input left so that each run starts empty.
    scripted_reset();
    while (!serial.readString().empty()) {
    }

    Input input(data, size);
    Model model;
    std::uint8_t next = 0;
    while (!input.empty()) {
        const std::uint8_t op = input.byte();
        switch (op % 6) {
        case 0: { // arrival of a run of numbered bytes
            std::vector<char> bytes(static_cast<std::size_t>(input.byte()) * (op & 0x80 ? 300 : 1));
            for (char& b : bytes) {
                b = static_cast<char>(next++);
                model.bytes.push_back(static_cast<std::int8_t>(b));
            }
            scripted_arrive(bytes.data(), static_cast<int32_t>(bytes.size()));
            break;
        }
        case 1:
            model.fetch();
            check(serial.available() == static_cast<int>(model.inPort));
            break;
        case 2:
            // Only with something to read: the wait would block for ever.
            if (!model.bytes.empty()) {
                model.fetch(); // the wait's poll
                model.fetch(); // the read's own
                check(serial.readByte() == model.take());
            }
            break;
        case 3: {
            model.fetch(); // counting
            const std::size_t counted = model.inPort;
            if (counted > 0) {
                model.fetch(); // the read
            }
            const std::string text = serial.readString();
            check(text.size() == counted);
            for (const char c : text) {
                check(static_cast<std::int8_t>(c) == model.take());
            }
            break;
        }
        case 4: { // ranged read with any array, start and count
            auto stream = serial.getInputStream();
            std::vector<std::int8_t> array(input.byte());
            const int off = input.signedSmall();
            const int len = input.signedSmall() * (op & 0x80 ? 4 : 1);
            const int bound = std::clamp(len, 0, static_cast<int>(array.size()));
            const bool outside = bound > 0 && (off < 0 || off + bound > static_cast<int>(array.size()));
            try {
                const int got = stream->read(array, off, len);
                check(!outside);
                model.fetch();
                if (model.inPort == 0) {
                    check(got == -1);
                    break;
                }
                check(got == std::min<int>(bound, static_cast<int>(model.inPort)));
                for (int i = 0; i < got; ++i) {
                    check(array[static_cast<std::size_t>(off + i)] == model.take());
                }
            } catch (const std::out_of_range&) {
                // Refused before anything was fetched or taken.
                check(outside);
            }
            break;
        }
        case 5: { // single-byte stream read
            const int got = serial.getInputStream()->read();
            model.fetch();
            if (model.inPort == 0) {
                check(got == -1);
            } else {
                check(got == static_cast<std::uint8_t>(model.take()));
            }
            break;
        }
        }
    }
    return 0;
}
