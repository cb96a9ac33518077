// SPDX-License-Identifier: MIT
#include "ProcessEnd.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <utility>

namespace dashkin {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    // Of those active, the ones on an Abandonable thread.
    int abandonable = 0;
    bool ending = false;
};

// Leaked on purpose: port operations still run in exit handlers.
Gate& gate()
{
    static auto* const g = new Gate;
    return *g;
}

// The close of every live port. Leaked as well, to outlive every static
// destructor.
struct LivePorts {
    std::mutex mutex;
    std::unordered_set<const std::function<void()>*> closes;
};

LivePorts& livePorts()
{
    static auto* const ports = new LivePorts;
    return *ports;
}

void closeLivePorts()
{
    LivePorts& live = livePorts();
    const std::lock_guard lock(live.mutex);
    for (const auto* close : live.closes) {
        (*close)();
    }
}

thread_local int t_Depth = 0;
thread_local int t_Abandonable = 0;
// Whether this thread's outermost operation under way counts as abandonable.
thread_local bool t_CountedAbandonable = false;

// The caller's own operation under way, if any: how many, and how many of
// them abandonable.
struct Own {
    int active = 0;
    int abandonable = 0;
};

// Waits until the only operations under way, if any, are the caller's own
// and, until the deadline, those of Abandonable threads.
void waitForOthers(Gate& g, std::unique_lock<std::mutex>& lock, Own own, std::chrono::steady_clock::time_point deadline)
{
    g.changed.wait(lock, [&] { return g.active - g.abandonable == own.active - own.abandonable; });
    g.changed.wait_until(lock, deadline, [&] { return g.active == own.active; });
}

} // namespace

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] PortOperation::PortOperation(Kind kind)
{
    if (t_Depth++ > 0) {
        return;
    }
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    if (kind == Kind::Transfer) {
        // Once the process is ending nothing begins: this thread waits here
        // until the process is gone.
        g.changed.wait(lock, [&] { return !g.ending; });
    }
    ++g.active;
    t_CountedAbandonable = t_Abandonable > 0;
    if (t_CountedAbandonable) {
        ++g.abandonable;
    }
}

[[gnu::hot]] PortOperation::~PortOperation()
{
    if (--t_Depth > 0) {
        return;
    }
    Gate& g = gate();
    const std::lock_guard lock(g.mutex);
    --g.active;
    if (t_CountedAbandonable) {
        --g.abandonable;
    }
    // Only an ending process has anyone waiting, so the idle receive loop,
    // which ends an operation 20 times a second, wakes nobody.
    if (g.ending) {
        g.changed.notify_all();
    }
}

LivePort::LivePort(std::function<void()> close) : m_Close(std::move(close))
{
    LivePorts& live = livePorts();
    const std::lock_guard lock(live.mutex);
    live.closes.insert(&m_Close);
}

LivePort::~LivePort()
{
    LivePorts& live = livePorts();
    const std::lock_guard lock(live.mutex);
    live.closes.erase(&m_Close);
}

void closeLivePortsAtExit()
{
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(closeLivePorts); });
}

Abandonable::Abandonable() { ++t_Abandonable; }

Abandonable::~Abandonable() { --t_Abandonable; }

void endProcess(int status)
{
    Gate& g = gate();
    const Own own{t_Depth > 0 ? 1 : 0, t_Depth > 0 && t_CountedAbandonable ? 1 : 0};
    const auto deadline = std::chrono::steady_clock::now() + kAbandonAfter;
    {
        std::unique_lock lock(g.mutex);
        g.ending = true;
        waitForOthers(g, lock, own, deadline);
    }
    // Our own closings need not pass the gate; another thread's closing
    // (an exit handler, say) may still be under way, and is waited for:
    // one on an Abandonable thread only until the deadline.
    ++t_Depth;
    closeLivePorts();
    {
        std::unique_lock lock(g.mutex);
        waitForOthers(g, lock, own, deadline);
    }
    std::_Exit(status);
}

} // namespace dashkin
