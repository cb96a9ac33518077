// SPDX-License-Identifier: MIT
// Ending a process in order when a user or the system asks it to, or when
// it exits: every live port (each port object is one while it exists) is
// closed, its line settings put back and its locks let go, before the
// process goes. Nothing of this runs inside a signal handler: a handler
// only writes the signal's number into a pipe, and ordinary code reads it
// there.
//
// The endings asked for: SIGTERM, SIGINT and SIGHUP on POSIX; on Windows
// the console's control events (Ctrl+C, Ctrl+Break, closing the console,
// logging off, shutting down).
#pragma once

#include <chrono>
#include <functional>

namespace dashkin {

// Held by every port operation that reaches the native library (an open
// until its handle is stored), so that an ending waits for the operations
// under way and lets none begin after it; a closing is let through, and
// waited for. Nested in one thread, only the outermost counts.
class PortOperation {
public:
    enum class Kind { Transfer, Closing };

    explicit PortOperation(Kind kind = Kind::Transfer);
    ~PortOperation();
    PortOperation(const PortOperation&) = delete;
    PortOperation& operator=(const PortOperation&) = delete;
};

// How long an ending waits for the operations of an Abandonable thread.
inline constexpr std::chrono::milliseconds kAbandonAfter{50};

// While it lives, the calling thread's port operations hold up an ending
// for kAbandonAfter at most: for a thread that opens and closes ports that
// may be on the network, where an open or a close can wait seconds for a
// server. A local device's open on Linux first reads every process's entry
// in /proc (about 13 us each: 3 ms with 200 processes), so it runs past
// kAbandonAfter only with thousands of processes or on a machine badly
// behind. Past it, the ending goes on without the operation, and what that
// leaves half done goes with the process: a connection, or a device's
// descriptor and flock. A lock file stays behind, naming a process gone,
// which the next opener takes as stale; line settings that an open had set
// already are not put back.
class Abandonable {
public:
    Abandonable();
    ~Abandonable();
    Abandonable(const Abandonable&) = delete;
    Abandonable& operator=(const Abandonable&) = delete;
};

// A port's place among the live ports, which an ending closes: from its
// construction to its destruction, an ending may call `close` on any
// thread, also while the port's owner closes it. The destruction waits
// for a close that an ending has under way.
class LivePort {
public:
    explicit LivePort(std::function<void()> close);
    ~LivePort();
    LivePort(const LivePort&) = delete;
    LivePort& operator=(const LivePort&) = delete;

private:
    const std::function<void()> m_Close;
};

// From the first call on, a process that exits normally (a return from
// main, exit()) closes every live port first, from an exit handler.
void closeLivePortsAtExit();

// Ends the process at once with status, without exit handlers or static
// destructors: first waits for the port operations under way (those of an
// Abandonable thread for a moment only), closes every live port and lets
// no port operation begin again. For any thread, but not for a signal
// handler.
[[noreturn]] void endProcess(int status);

// A line written to a reader that has gone is dropped, and the program goes
// on, instead of being ended by SIGPIPE. Nothing to do on Windows.
void ignoreBrokenPipe();

// Ends the process on the first ending asked for, with endProcess(): status
// 128 + the signal's number on POSIX, as a shell reports a program that a
// signal ended; on Windows STATUS_CONTROL_C_EXIT, what the system's own
// handling of those events ends a program with. A signal that was ignored
// when the program started (nohup, a background job) stays ignored.
void endProcessOnSignals();

} // namespace dashkin
