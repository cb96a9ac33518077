// SPDX-License-Identifier: MIT
// The platform-neutral part of the seam: resolving within a deadline, and
// a socket's ownership.
#include "Socket.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace dashkin::native::net {

// Resolves a host within a deadline and keeps each socket handle with one owner. resolve tries the
// host as a literal first and starts a detached thread only for a name; that thread fills a shared
// Lookup on which the caller waits. Moving a Socket leaves kInvalid in the source, so two objects
// never hold the same handle.
std::vector<Address> resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline)
{
    auto literal = resolveNow(host, port, true);
    if (!literal.empty()) {
        return literal;
    }
    struct Lookup {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        std::vector<Address> addresses;
    };
    // Owned by both sides: after a timeout the thread still writes here, though the caller has
    // returned.
    const auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port] {
            auto addresses = resolveNow(host, port, false);
            const std::lock_guard lock(lookup->mutex);
            lookup->addresses = std::move(addresses);
            lookup->done = true;
            lookup->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate covers a lookup finished before the wait began, and spurious wakeups.
    if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
        return {};
    }
    return std::move(lookup->addresses);
}

Socket::~Socket()
{
    close();
}

Socket::Socket(Socket&& other) noexcept : m_Native(std::exchange(other.m_Native, kInvalid)) {}

Socket& Socket::operator=(Socket&& other) noexcept
{
    // Without this check a self-move would close the handle it is meant to keep.
    if (this != &other) {
        close();
        m_Native = std::exchange(other.m_Native, kInvalid);
    }
    return *this;
}

} // namespace dashkin::native::net
