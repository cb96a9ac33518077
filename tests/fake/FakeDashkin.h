// SPDX-License-Identifier: MIT
// Control side of the fake native serial library. The fake is built as
// libdashkin.so and loaded by the port class through its ordinary loader;
// the test programs link it as well, which gives them this same instance.
// Every call of the operations is recorded, and what a fetch returns comes
// from a script. It is built twice: with the optional status operation
// (tests/fake/lib) and with the four operations only
// (tests/fake-without-status/lib).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fakedashkin {

enum class Op { Open, Read, Write, Close, Status };

struct Call {
    Op op;
    std::chrono::steady_clock::time_point time;
    std::int32_t port = 0; // the handle given (read, write, close) or returned (open)
    // open
    std::string device;
    std::int32_t baud = 0;
    std::int32_t dataBits = 0;
    std::int32_t stopBits = 0;
    std::int32_t parity = 0;
    // write: the bytes handed over; read: the bytes returned
    std::string data;
};

// Forgets every call and the script; opens return 1 again.
void reset();

// The handle the following opens return; 0 makes them fail.
void setOpenResult(std::int32_t handle);

// Whether the status operation says the open handles' device is away: for
// every handle, or for one handle only (until the next call for every one).
void setAway(bool away);
void setAway(std::int32_t handle, bool away);

// Queues what one fetch returns (empty for a fetch that finds nothing).
// Fetches are served only to handles that are open; a fetch with an empty
// script returns nothing.
void queueArrival(std::string bytes);

// Queues what one write returns instead of the usual result (the length on
// an open handle, -1 on any other), one queued result per write.
void queueWriteResult(std::int32_t result);

std::vector<Call> calls();
std::vector<Call> calls(Op op);

// Waits until at least count calls of op are recorded; false on timeout.
bool waitForCalls(Op op, std::size_t count, std::chrono::milliseconds timeout);

// While an operation is held, its calls wait inside the library until it
// is released (any but the status): a line that does not take bytes, a
// read that takes long, a server that does not answer an open or a close.
void hold(Op op);
void release(Op op);
// Waits until at least count calls of op are waiting in a hold.
bool waitForHeld(Op op, std::size_t count, std::chrono::milliseconds timeout);

// Each close also appends "close <handle>\n" to fd, written at once, so that
// a child process can report closes made while it exits.
void logClosesTo(int fd);

} // namespace fakedashkin
