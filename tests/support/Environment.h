// SPDX-License-Identifier: MIT
// The environment a test and the programs it starts see: above all which
// device each port number is mapped to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellmar::test {

class Pty;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// Maps, in this process, the given ports to their pseudo-terminals and
// every other number to a path that does not exist.
void mapPorts(const std::map<int, const Pty*>& ports);
// Maps one port, leaving the others as they are.
void mapPort(int number, const Pty& port);
// Maps one port to a path that does not exist.
void unmapPort(int number);

// A whole environment for a child program: each port mapped to a path that
// does not exist, with overrides.
std::map<std::string, std::string> safePorts(const std::map<std::string, std::string>& overrides = {});

// This process's environment with changes, for a child program: an empty
// value removes the variable.
std::map<std::string, std::string> inheritedEnvironment(
    const std::vector<std::pair<std::string, std::string>>& changes = {});

} // namespace vellmar::test
