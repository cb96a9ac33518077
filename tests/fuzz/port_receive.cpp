// Drives the port's receiving side with random arrivals and random calls and
// checks every result against a plain model queue: same bytes, same order,
// nothing lost, and a rejected range takes nothing.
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
    std::deque<std::int8_t> model;
    std::uint8_t next = 0;
    while (!input.empty()) {
        const std::uint8_t op = input.byte();
        switch (op % 6) {
        case 0: { // arrival of a run of numbered bytes
            std::vector<char> bytes(static_cast<std::size_t>(input.byte()) * (op & 0x80 ? 300 : 1));
            for (char& b : bytes) {
                b = static_cast<char>(next++);
                model.push_back(static_cast<std::int8_t>(b));
            }
            scripted_arrive(bytes.data(), static_cast<int32_t>(bytes.size()));
            break;
        }
        case 1:
            check(serial.available() == static_cast<int>(model.size()));
            break;
        case 2:
            if (!model.empty()) {
                check(serial.readByte() == model.front());
                model.pop_front();
            }
            break;
        case 3: {
            const std::string text = serial.readString();
            check(text.size() == model.size());
            for (const char c : text) {
                check(static_cast<std::int8_t>(c) == model.front());
                model.pop_front();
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
                if (model.empty()) {
                    check(got == -1);
                    break;
                }
                check(got == std::min<int>(bound, static_cast<int>(model.size())));
                for (int i = 0; i < got; ++i) {
                    check(array[static_cast<std::size_t>(off + i)] == model.front());
                    model.pop_front();
                }
            } catch (const std::out_of_range&) {
                check(outside);
            }
            break;
        }
        case 5: { // single-byte stream read
            const int got = serial.getInputStream()->read();
            if (model.empty()) {
                check(got == -1);
            } else {
                check(got == static_cast<std::uint8_t>(model.front()));
                model.pop_front();
            }
            break;
        }
        }
    }
    return 0;
}
