// SPDX-License-Identifier: MIT
// The platform-neutral part of a socket: ownership.
#include "Socket.h"

#include <utility>

namespace dashkin::native::net {

Socket::~Socket()
{
    close();
}

Socket::Socket(Socket&& other) noexcept : m_Native(std::exchange(other.m_Native, kInvalid)) {}

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        close();
        m_Native = std::exchange(other.m_Native, kInvalid);
    }
    return *this;
}

} // namespace dashkin::native::net
