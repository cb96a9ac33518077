// SPDX-License-Identifier: MIT
// What the terminal needs to know about the desktop before it asks the
// toolkit for a window, and how the toolkit's own diagnostics are kept off
// the console.
#pragma once

namespace vellmar {

// False when the toolkit would certainly find no display to connect to (on
// X11 or Wayland desktops: neither DISPLAY nor WAYLAND_DISPLAY is set). The
// toolkit aborts the process in that case, so the terminal asks first.
bool windowSystemReachable();

// Routes every toolkit message away from standard error and standard output.
// A fatal one (for instance a display that is named but does not answer)
// ends the process with status 1 after one line on standard output instead
// of the toolkit's abort, with every port closed first.
void installQuietMessageHandler();

// The line printed when no window can be shown.
inline constexpr const char* kNoWindowLine = "Couldn't show the window: no display available";

} // namespace vellmar
