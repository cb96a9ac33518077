// SPDX-License-Identifier: MIT
#include "WindowSystem.h"

namespace vellmar {

// No display server to be missing: every session has its desktop.
bool windowSystemReachable() { return true; }

} // namespace vellmar
