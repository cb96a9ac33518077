// SPDX-License-Identifier: MIT
#include "FakePortFixture.h"
#include "Text.h"

#include <stdexcept>

using fakedashkin::Op;
using vellmar::test::captureStdout;
using vellmar::test::kNoStreamLine;
using vellmar::test::splitLines;

namespace {

// Turns text into the signed bytes the streams work with. The braces pick the iterator-range
// constructor, since string iterators cannot convert to int8_t elements.
std::vector<std::int8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// With nothing queued, read asks the library once and gives -1 at once. Data bytes come back as 0
// to 255, so -1 stays distinct from 0xFF, whereas readByte on the port returns -1 for both that
// byte and a failure.
TEST_F(FakePortTest, SingleReadNeverWaitsAndGivesUnsignedValues)
{
    auto port = openPort();
    auto in = port->getInputStream();
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->read(), -1);
    EXPECT_EQ(reads().size(), 1u);
    // The literal is split because A is a hex digit: written together, \x80A would be read as a
    // single escape.
    fakedashkin::queueArrival("\xFF\x80" "A");
    EXPECT_EQ(in->read(), 255);
    EXPECT_EQ(in->read(), 128);
    EXPECT_EQ(in->read(), 'A');
    EXPECT_EQ(in->read(), -1);
}

// One ranged read: what the library holds beforehand, the arguments, and the state expected
// afterwards in both the array and the queue.
struct RangedCase {
    const char* name;
    std::string queued;
    std::size_t arraySize;
    int off;
    int len;
    int result;
    std::string array; // the whole array afterwards, '.' where nothing was stored
    int left;          // bytes still queued
};

void PrintTo(const RangedCase& c, std::ostream* os) { *os << c.name; }

class RangedRead : public FakePortTest, public ::testing::WithParamInterface<RangedCase> {};

TEST_P(RangedRead, StoresUpToTheBoundWithoutWaiting)
{
    const RangedCase& c = GetParam();
    auto port = openPort();
    auto in = port->getInputStream();
    fakedashkin::queueArrival(c.queued);
    // The filler shows which elements were written, so a store before off or past the returned
    // count changes the compared string.
    std::vector<std::int8_t> b(c.arraySize, '.');
    EXPECT_EQ(in->read(b, c.off, c.len), c.result);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.array);
    EXPECT_EQ(in->available(), c.left);
}

// A len beyond the array is cut to its size: 10 asked over 4 elements stores "abcd" and leaves 2
// of the 6 bytes queued. A len of zero or less stores nothing, yet the result still depends on the
// queue: 0 when bytes are waiting, -1 when there are none.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangedRead,
    ::testing::Values(RangedCase{"NothingQueued", "", 4, 0, 4, -1, "....", 0},
                      RangedCase{"Len0WithBytes", "ab", 4, 0, 0, 0, "....", 2},
                      RangedCase{"Len0WithNothing", "", 4, 0, 0, -1, "....", 0},
                      RangedCase{"NegativeLen", "ab", 4, 0, -3, 0, "....", 2},
                      RangedCase{"LenBeyondArray", "abcdef", 4, 0, 10, 4, "abcd", 2},
                      RangedCase{"FewerQueuedThanAsked", "abc", 10, 0, 10, 3, "abc.......", 0},
                      RangedCase{"AtAnOffset", "abc", 5, 2, 3, 3, "..abc", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad range is refused before anything is taken, so no byte is lost.
TEST_F(FakePortTest, RangedReadOutsideTheArrayThrowsAndTakesNothing)
{
    auto port = openPort();
    auto in = port->getInputStream();
    fakedashkin::queueArrival("abc");
    // The array has 4 elements. The first pair starts before it, 3+2 and 4+1 both end at 5, and
    // the last starts past its end. None of these lengths exceeds 4, so cutting len to the array's
    // size does not rescue them.
    const std::vector<std::pair<int, int>> ranges = {{-1, 2}, {3, 2}, {4, 1}, {5, 1}};
    for (const auto& [off, len] : ranges) {
        std::vector<std::int8_t> b(4, '.');
        EXPECT_THROW(in->read(b, off, len), std::out_of_range) << off << "+" << len;
        EXPECT_EQ(std::string(b.begin(), b.end()), "....") << off << "+" << len;
        EXPECT_EQ(in->available(), 3) << off << "+" << len;
    }
    EXPECT_EQ(port->readString(), "abc");
}

TEST_F(FakePortTest, StreamsOfOnePortShareItsQueue)
{
    auto port = openPort();
    auto first = port->getInputStream();
    auto second = port->getInputStream();
    ASSERT_NE(first, nullptr);
    // The getter makes a new stream object per call, so the shared order below comes from the
    // port's queue and not from a shared stream.
    ASSERT_NE(first.get(), second.get());
    fakedashkin::queueArrival("123");
    EXPECT_EQ(first->read(), '1');
    EXPECT_EQ(second->read(), '2');
    EXPECT_EQ(port->readByte(), '3');
    EXPECT_EQ(first->available(), 0);
}

// Both getters print the same line, the output one too, and return null without throwing.
TEST_F(FakePortTest, GettersOnAPortThatNeverOpenedNameTheInputStream)
{
    auto port = failedPort();
    std::unique_ptr<dashkin::io::InputStream> in;
    std::unique_ptr<dashkin::io::OutputStream> out;
    EXPECT_EQ(captureStdout([&] { out = port->getOutputStream(); }), kNoStreamLine + "\n");
    EXPECT_EQ(captureStdout([&] { in = port->getInputStream(); }), kNoStreamLine + "\n");
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, nullptr);
}

TEST_F(FakePortTest, OutputStreamWritesGoStraightToTheLibrary)
{
    auto port = openPort();
    auto out = port->getOutputStream();
    ASSERT_NE(out, nullptr);
    // Only the low 8 bits go out: 321 is 0x141 and is sent as 0x41, and -1 is sent as 0xFF.
    out->write(321);
    out->write(-1);
    const auto array = bytes("hello");
    // Offset 1 and length 3 select "ell", which reaches the library as one write and not as three.
    out->write(array, 1, 3);
    EXPECT_EQ(writtenData(), (std::vector<std::string>{"\x41", "\xFF", "ell"}));
    // 3+3 ends at 6 in an array of 5. The range is checked before the library is called, so the
    // count of writes stays at 3.
    EXPECT_THROW(out->write(array, 3, 3), std::out_of_range);
    EXPECT_EQ(writes().size(), 3u);
    for (const auto& call : writes()) {
        EXPECT_EQ(call.port, kHandle);
    }
}

// Streams are bound to their port for life: after close they still fetch
// and write, now with handle 0, and the write fails for it.
TEST_F(FakePortTest, StreamsAfterCloseCallTheLibraryWithHandle0)
{
    auto port = openPort();
    auto in = port->getInputStream();
    auto out = port->getOutputStream();
    fakedashkin::queueArrival("q");
    // Moves the byte from the library into the port's queue while the handle is still open; that
    // is why it can be read after close.
    ASSERT_EQ(in->available(), 1);
    port->close();
    const std::size_t readsBefore = reads().size();
    EXPECT_EQ(in->available(), 1);
    EXPECT_EQ(in->read(), 'q');
    EXPECT_EQ(in->read(), -1);
    EXPECT_THROW(out->write('w'), dashkin::io::IOException);
    const auto after = reads();
    // One library read for each of the three calls since close: available, the read that gives
    // 'q', and the read that finds nothing. Even the read served from the queue asks the library
    // first.
    ASSERT_EQ(after.size(), readsBefore + 3);
    for (std::size_t i = readsBefore; i < after.size(); ++i) {
        EXPECT_EQ(after[i].port, 0);
    }
    // The write reaches the library and is recorded with its data before the exception is raised.
    ASSERT_EQ(writes().size(), 1u);
    EXPECT_EQ(writes()[0].port, 0);
    EXPECT_EQ(writes()[0].data, "w");
}

} // namespace
