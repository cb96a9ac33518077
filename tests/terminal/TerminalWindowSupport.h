// SPDX-License-Identifier: MIT
// Driving the terminal's window on the offscreen platform, in this process
// or in a child process that ends the way the terminal chooses. Ports,
// console capture and folders come from the shared test support.
#pragma once

#include "ScratchFolder.h"

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMainWindow;
namespace vellmar {
class ReceiveView;
class TypingArea;
}

namespace vellmar::test {

// The window as a user (or a screen reader) finds it.
struct Window {
    QMainWindow* frame = nullptr;
    vellmar::TypingArea* typing = nullptr;
    vellmar::ReceiveView* receive = nullptr;
    std::array<QAction*, 5> ports{};
    QAction* clear = nullptr;

    std::vector<int> checkedPorts() const;
};

// The one terminal window of this process; empty fields where none is.
Window findWindow();

// Runs the event loop until the condition holds or the deadline passes.
bool waitFor(const std::function<bool()>& condition, int deadlineMs = 10000);

// The user's own activation of a menu item: checkable items flip first.
void pick(QAction* item);

// Runs `act` in a child process (a fresh run of this test, death-test style)
// that builds the terminal in `folder` and must end with `status`; its
// console lines land in "child.out" there. The child ends with status 4 if
// the terminal is still running after `deadlineMs`. `prepare`, if given,
// runs in the child before the terminal is built, and what it returns lives
// until the terminal has gone.
using Prepare = std::function<std::shared_ptr<void>()>;
void runTerminalToEnd(const ScratchFolder& folder, const std::function<void(const Window&)>& act, int status = 0,
                      int deadlineMs = 20000, const Prepare& prepare = {});

// The child's working folder is the parent's; the two calls below do the
// hand-over for children that build the terminal themselves.
void shareFolderWithChild(const ScratchFolder& folder);
void enterParentsFolder();

// `value` in the parent, which hands it to its children under `name`; the
// parent's value in a child (which has made a value of its own meanwhile).
std::string sharedWithChild(const std::string& name, const std::string& value);

// What the child printed, as whole lines.
std::vector<std::string> childLines(const ScratchFolder& folder);

} // namespace vellmar::test
