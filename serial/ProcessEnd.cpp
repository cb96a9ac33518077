// SPDX-License-Identifier: MIT
#include "ProcessEnd.h"

#include "Dashkin.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace dashkin {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
    bool ending = false;
};

// Leaked on purpose: port operations still run in exit handlers.
Gate& gate()
{
    static auto* const g = new Gate;
    return *g;
}

thread_local int t_Depth = 0;

// Waits until the only operation under way, if any, is the caller's own.
void waitForOthers(Gate& g, std::unique_lock<std::mutex>& lock, int own)
{
    g.changed.wait(lock, [&] { return g.active == own; });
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
}

[[gnu::hot]] PortOperation::~PortOperation()
{
    if (--t_Depth > 0) {
        return;
    }
    Gate& g = gate();
    const std::lock_guard lock(g.mutex);
    --g.active;
    // Only an ending process has anyone waiting, so the idle receive loop,
    // which ends an operation 20 times a second, wakes nobody.
    if (g.ending) {
        g.changed.notify_all();
    }
}

void endProcess(int status)
{
    Gate& g = gate();
    const int own = t_Depth > 0 ? 1 : 0;
    {
        std::unique_lock lock(g.mutex);
        g.ending = true;
        waitForOthers(g, lock, own);
    }
    // Our own closings need not pass the gate; another thread's closing
    // (an exit handler, say) may still be under way, and is waited for.
    ++t_Depth;
    closeLivePorts();
    {
        std::unique_lock lock(g.mutex);
        waitForOthers(g, lock, own);
    }
    std::_Exit(status);
}

} // namespace dashkin
