// SPDX-License-Identifier: MIT
// The two locks a port takes on its device, as another program sees them:
// the lock file in the system's lock folder and an exclusive flock.
#pragma once

#include <termios.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vellmar::test {

class Pty;

// The system's lock folder, shared by every program on the machine: a test
// looks only at the files of its own devices.
std::filesystem::path lockFolder();

// Where the lock file of a device goes, by the device's real name:
// "/dev/pts/7" is locked as "LCK..pts_7", a device outside /dev by its file
// name alone. A device that has gone keeps the name it had.
std::filesystem::path lockFilePathOf(const std::string& device);

// The content of the device's lock file, or nothing when there is none.
std::optional<std::string> lockFileOf(const std::string& device);

// The content of a lock file naming pid.
std::string lockFileContent(int pid);

// Whether an exclusive flock on the device can be had now.
bool flockIsFree(const std::string& device);

// Once a program has let go of the pty: the settings it found, and no lock
// of any kind.
void expectPutBack(const Pty& port, const termios& before);

} // namespace vellmar::test
