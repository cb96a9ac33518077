// SPDX-License-Identifier: MIT
#include "Environment.h"

#include "MissingPorts.h"
#include "Pty.h"

#include <cstdlib>

// Prepares environments in which each port number has a variable of its own naming its device,
// such as DASHKIN_COM3 for port 3. mapPort(), unmapPort() and ScopedEnv change this process
// through setenv, while safePorts() and inheritedEnvironment() only build maps to hand to a child.
extern char** environ;

namespace vellmar::test {

namespace {

std::string portVariable(int number) { return "DASHKIN_COM" + std::to_string(number); }

} // namespace

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : m_Name(std::move(name))
{
    // Copied before setenv, which may invalidate the pointer. A variable that was set but empty is
    // remembered as such and not removed at the end.
    if (const char* old = std::getenv(m_Name.c_str())) {
        m_Old = old;
    }
    ::setenv(m_Name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_Old) {
        ::setenv(m_Name.c_str(), m_Old->c_str(), 1);
    } else {
        ::unsetenv(m_Name.c_str());
    }
}

void unmapPort(int number) { ::setenv(portVariable(number).c_str(), missingPortPath(number).c_str(), 1); }

void mapPort(int number, const Pty& port) { ::setenv(portVariable(number).c_str(), port.slavePath().c_str(), 1); }

void mapPorts(const std::map<int, const Pty*>& ports)
{
    // Clearing all numbers first drops whatever an earlier call had mapped.
    for (int number = 1; number <= kHighestPort; ++number) {
        unmapPort(number);
    }
    for (const auto& [number, port] : ports) {
        mapPort(number, *port);
    }
}

std::map<std::string, std::string> safePorts(const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> environment;
    for (int number = 1; number <= kHighestPort; ++number) {
        environment[portVariable(number)] = missingPortPath(number);
    }
    // Overrides go in last so that they win, and they may name other variables than the ports.
    for (const auto& [name, value] : overrides) {
        environment[name] = value;
    }
    return environment;
}

std::map<std::string, std::string> inheritedEnvironment(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Cut at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
        if (const auto equals = text.find('='); equals != std::string::npos) {
            environment.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            environment.erase(name);
        } else {
            environment[name] = value;
        }
    }
    return environment;
}

} // namespace vellmar::test
