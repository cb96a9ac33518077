// SPDX-License-Identifier: MIT
// Debian's ser2net as the serial server of a test: started on a free
// loopback port with a configuration written for the test (never the
// system's own, which names real devices), its device a pseudo-terminal
// the test plays the far end of.
#pragma once

#include "TempFolder.h"

#include <cstdint>
#include <string>

namespace vellmar::test {

class Ser2net {
public:
    enum class Accepter { ComPortOption, RawTcp };

    // address: 127.0.0.1 or ::1. lineSettings: the device's settings before
    // any client changes them. port: 0 for a free one, else that one (a
    // server started again where it was).
    Ser2net(const std::string& device, Accepter accepter, const std::string& address = "127.0.0.1",
            const std::string& lineSettings = "115200n81", std::uint16_t port = 0);
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Whether it came up and listens; the test fails otherwise.
    bool listening() const { return m_Listening; }
    std::uint16_t port() const { return m_Port; }
    // rfc2217://HOST:PORT or tcp://HOST:PORT.
    std::string mapping() const;

    // Ends it at once, as a crash or a pulled network cable would.
    void kill();

    // Its own output, for a failure message.
    std::string log() const;

private:
    void stop(int signal);

    Accepter m_Accepter;
    std::string m_Address;
    // Its configuration, pid file and log.
    TempFolder m_Folder{"vellmar-ser2net"};
    std::uint16_t m_Port = 0;
    int m_Pid = -1;
    bool m_Listening = false;
};

// A loopback port that refuses connections: bound, so that nothing else
// takes it, but not listening. Held for the life of the object.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return m_Port; }

private:
    int m_Fd = -1;
    std::uint16_t m_Port = 0;
};

// A loopback port that listens and never accepts, for a test that expects
// no connection at all. Held for the life of the object.
class ListeningPort {
public:
    ListeningPort();
    ~ListeningPort();
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;

    std::uint16_t port() const { return m_Port; }
    // Whether a client has connected by now: a connect that has returned is
    // queued already, even when the client closed it again.
    bool connected() const;

private:
    int m_Fd = -1;
    std::uint16_t m_Port = 0;
};

} // namespace vellmar::test
