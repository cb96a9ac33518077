// SPDX-License-Identifier: MIT
#include "FakeDashkin.h"

#include "dashkin.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace fakedashkin {

namespace {

// Plays the native serial library from a script and logs the calls made to it. The C functions at
// the end and the control functions above them share one State under one mutex. A C call other
// than status first waits out a hold on its operation, then works out its result from the script
// and the open handles, and adds a Call to the log. One condition variable wakes both the held
// calls and the tests that wait for them.
struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::deque<std::string> arrivals;
    std::deque<std::int32_t> writeResults;
    // A multiset, since openResult stays the same between opens: two opens that both return 1 need
    // two closes before handle 1 counts as closed.
    std::multiset<std::int32_t> open;
    std::int32_t openResult = 1;
    bool away = false;
    std::set<std::int32_t> awayHandles;
    int closeLog = -1;
    std::set<Op> held;
    std::multiset<Op> waiting;
};

// Leaked on purpose: ports are closed from exit handlers that may run after
// static destructors.
State& state()
{
    static auto* const s = new State;
    return *s;
}

// Returns once op is not held (at once when it never was).
void passHold(State& s, std::unique_lock<std::mutex>& lock, Op op)
{
    if (!s.held.contains(op)) {
        return;
    }
    // The iterator is kept because erasing by value would also drop the entries of other threads
    // held in the same operation.
    const auto waiting = s.waiting.insert(op);
    s.changed.notify_all();
    // The wait gives up the mutex, so release() and the other operations can run meanwhile; what a
    // caller reads from s must be read after this returns.
    s.changed.wait(lock, [&] { return !s.held.contains(op); });
    s.waiting.erase(waiting);
}

// The caller must hold the mutex. The time is taken here, so a held call carries the moment it got
// past the hold.
void record(State& s, Call call)
{
    call.time = std::chrono::steady_clock::now();
    s.calls.push_back(std::move(call));
    s.changed.notify_all();
}

} // namespace

void reset()
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.calls.clear();
    s.arrivals.clear();
    s.writeResults.clear();
    s.open.clear();
    s.openResult = 1;
    s.away = false;
    s.awayHandles.clear();
    s.closeLog = -1;
    // Lets held calls go on once notified. Their entries in waiting are left alone: each call
    // still has an iterator to its own and erases it itself.
    s.held.clear();
    s.changed.notify_all();
}

void setOpenResult(std::int32_t handle)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.openResult = handle;
}

void setAway(bool away)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.away = away;
    s.awayHandles.clear();
}

void setAway(std::int32_t handle, bool away)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    if (away) {
        s.awayHandles.insert(handle);
    } else {
        s.awayHandles.erase(handle);
    }
}

void queueArrival(std::string bytes)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.arrivals.push_back(std::move(bytes));
}

void queueWriteResult(std::int32_t result)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.writeResults.push_back(result);
}

std::vector<Call> calls()
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    return s.calls;
}

std::vector<Call> calls(Op op)
{
    // calls() locks and returns a copy, so the filtering needs no lock; taking the mutex here
    // first would deadlock, as it is not recursive.
    std::vector<Call> all = calls();
    std::erase_if(all, [op](const Call& call) { return call.op != op; });
    return all;
}

bool waitForCalls(Op op, std::size_t count, std::chrono::milliseconds timeout)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    // Counts from the last reset, not from the start of the wait: calls already recorded can
    // satisfy it at once.
    return s.changed.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(s.calls.begin(), s.calls.end(),
                                                      [op](const Call& call) { return call.op == op; }))
               >= count;
    });
}

void hold(Op op)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.held.insert(op);
}

void release(Op op)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.held.erase(op);
    s.changed.notify_all();
}

bool waitForHeld(Op op, std::size_t count, std::chrono::milliseconds timeout)
{
    State& s = state();
    std::unique_lock lock(s.mutex);
    return s.changed.wait_for(lock, timeout, [&] { return s.waiting.count(op) >= count; });
}

void logClosesTo(int fd)
{
    State& s = state();
    const std::lock_guard lock(s.mutex);
    s.closeLog = fd;
}

} // namespace fakedashkin

using fakedashkin::Call;
using fakedashkin::Op;

extern "C" {

int32_t dashkin_open(const char* device, int32_t baud, int32_t dataBits, int32_t stopBits, int32_t parity)
{
    auto& s = fakedashkin::state();
    std::unique_lock lock(s.mutex);
    fakedashkin::passHold(s, lock, Op::Open);
    // Read after the hold, so a result set while the open was waiting is the one it returns.
    Call call{Op::Open, {}, s.openResult, device ? device : "", baud, dataBits, stopBits, parity, {}};
    if (s.openResult != 0) {
        s.open.insert(s.openResult);
    }
    fakedashkin::record(s, std::move(call));
    return s.openResult;
}

int32_t dashkin_write(int32_t port, const char* data, int32_t length)
{
    auto& s = fakedashkin::state();
    std::unique_lock lock(s.mutex);
    fakedashkin::passHold(s, lock, Op::Write);
    // A negative length is logged as no bytes; cast unclamped it would become a huge size.
    Call call{Op::Write, {}, port, {}, 0, 0, 0, 0, std::string(data, static_cast<std::size_t>(std::max(length, 0)))};
    fakedashkin::record(s, std::move(call));
    // A queued result wins even when the handle is not open, and the log keeps all the bytes
    // handed over whatever the result.
    if (!s.writeResults.empty()) {
        const std::int32_t result = s.writeResults.front();
        s.writeResults.pop_front();
        return result;
    }
    return s.open.contains(port) ? length : -1;
}

int32_t dashkin_read(int32_t port, char* buffer, int32_t capacity)
{
    auto& s = fakedashkin::state();
    std::unique_lock lock(s.mutex);
    fakedashkin::passHold(s, lock, Op::Read);
    std::string served;
    if (s.open.contains(port) && !s.arrivals.empty() && capacity > 0) {
        std::string& next = s.arrivals.front();
        // One read never joins two arrivals, and what does not fit stays in front: "abcdef" read
        // with capacity 4 gives "abcd", then "ef". An empty arrival is used up by one read that
        // returns 0.
        served = next.substr(0, static_cast<std::size_t>(capacity));
        next.erase(0, served.size());
        if (next.empty()) {
            s.arrivals.pop_front();
        }
        std::memcpy(buffer, served.data(), served.size());
    }
    // Taken before served is moved into the log entry.
    const auto count = static_cast<int32_t>(served.size());
    fakedashkin::record(s, Call{Op::Read, {}, port, {}, 0, 0, 0, 0, std::move(served)});
    return count;
}

void dashkin_close(int32_t port)
{
    auto& s = fakedashkin::state();
    std::unique_lock lock(s.mutex);
    fakedashkin::passHold(s, lock, Op::Close);
    // Erases a single entry through the iterator; a close of an unknown handle changes nothing
    // here but is still logged.
    if (const auto found = s.open.find(port); found != s.open.end()) {
        s.open.erase(found);
    }
    fakedashkin::record(s, Call{Op::Close, {}, port, {}, 0, 0, 0, 0, {}});
    if (s.closeLog >= 0) {
        const std::string line = "close " + std::to_string(port) + "\n";
        [[maybe_unused]] const auto written = ::write(s.closeLog, line.data(), line.size());
    }
}

#if defined(FAKEDASHKIN_STATUS)
int32_t dashkin_status(int32_t port)
{
    auto& s = fakedashkin::state();
    const std::lock_guard lock(s.mutex);
    fakedashkin::record(s, Call{Op::Status, {}, port, {}, 0, 0, 0, 0, {}});
    if (!s.open.contains(port)) {
        return DASHKIN_STATUS_NONE;
    }
    // Either mark is enough: after setAway(true), setAway(1, false) leaves handle 1 away.
    return s.away || s.awayHandles.contains(port) ? DASHKIN_STATUS_AWAY : DASHKIN_STATUS_OPEN;
}
#endif

} // extern "C"
