// SPDX-License-Identifier: MIT
// Terminals that open like any port but are not ours to take, whatever
// their locks say (shells take neither a lock file nor a flock): a
// terminal that is some session's controlling terminal, whose keys a port
// would read and whose line it would set raw; and a pseudo-terminal named
// by its own number, which the system gives to the next pseudo-terminal
// made, someone else's, once its far end has gone. Linux only: the answers
// come from /proc and from the devpts file system's magic number.
#pragma once

#include <sys/types.h>

#include <string>

namespace dashkin::native {

// Whether some process has the terminal with this device number as its
// controlling terminal. Read from /proc: asked through a terminal's slave
// side, the system names only the asker's own session.
bool isControllingTerminal(dev_t device);

// Whether path itself, not a link to it, is a pseudo-terminal's.
bool namesPseudoTerminal(const std::string& path);

} // namespace dashkin::native
