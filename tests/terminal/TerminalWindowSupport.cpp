// SPDX-License-Identifier: MIT
#include "TerminalWindowSupport.h"

#include "Text.h"
#include "Vellmar.h"
#include "text/ReceiveView.h"
#include "text/TypingArea.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace vellmar::test {

// Finds the terminal's widgets by what a user or screen reader sees, and runs whole terminals in
// death-test children. findWindow() fills a Window from the live widgets, and checkedPorts() then
// reads the port items, so all five must have been found. For a child run, the parent puts its
// folder in the environment, the re-run test moves into that folder, and childLines() reads the
// output back from there.
std::vector<int> Window::checkedPorts() const
{
    std::vector<int> checked;
    for (int i = 0; i < 5; ++i) {
        if (ports[static_cast<std::size_t>(i)]->isChecked()) {
            checked.push_back(i + 1);
        }
    }
    return checked;
}

Window findWindow()
{
    Window window;
    // If several windows carry the title, the last one listed wins.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* frame = qobject_cast<QMainWindow*>(widget); frame && frame->windowTitle() == "Vellmar") {
            window.frame = frame;
        }
    }
    if (window.frame == nullptr) {
        return window;
    }
    for (auto* area : window.frame->findChildren<vellmar::TypingArea*>()) {
        if (area->accessibleName() == "Typing area") {
            window.typing = area;
        }
    }
    for (auto* area : window.frame->findChildren<vellmar::ReceiveView*>()) {
        if (area->accessibleName() == "Receive area") {
            window.receive = area;
        }
    }
    for (QAction* menuAction : window.frame->menuBar()->actions()) {
        const QList<QAction*> items = menuAction->menu()->actions();
        // The item count is checked before indexing, so a menu of another size leaves the ports
        // null.
        if (menuAction->text() == "Port" && items.size() == 5) {
            for (int i = 0; i < 5; ++i) {
                // Entry 0 is Com 1, so a check mark on entry 3 is reported as port 4.
                window.ports[static_cast<std::size_t>(i)] = items[i];
            }
        } else if (menuAction->text() == "Clear" && items.size() == 1) {
            window.clear = items[0];
        }
    }
    return window;
}

bool waitFor(const std::function<bool()>& condition, int deadlineMs)
{
    return QTest::qWaitFor(condition, deadlineMs);
}

void pick(QAction* item) { item->trigger(); }

void shareFolderWithChild(const ScratchFolder& folder)
{
    // The child runs the test again from the start in a fresh process (a
    // forked copy of a process with threads is not safe), so it learns the
    // parent's folder from the environment.
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
        ::setenv("VELLMAR_TEST_PARENT_FOLDER", folder.path().c_str(), 1);
    }
}

std::string sharedWithChild(const std::string& name, const std::string& value)
{
    if (GTEST_FLAG_GET(internal_run_death_test).empty()) {
        ::setenv(name.c_str(), value.c_str(), 1);
        return value;
    }
    const char* parents = std::getenv(name.c_str());
    return parents != nullptr ? parents : value;
}

void enterParentsFolder()
{
    // Taken before the move, because the re-run test has already made a scratch folder of its own,
    // which is removed here.
    const std::filesystem::path own = std::filesystem::current_path();
    std::filesystem::current_path(std::getenv("VELLMAR_TEST_PARENT_FOLDER"));
    // Both paths are read back from the system after a change of folder, so they compare alike;
    // when they are equal, removing would delete the parent's files.
    if (own != std::filesystem::current_path()) {
        std::filesystem::remove_all(own);
    }
}

void runTerminalToEnd(const ScratchFolder& folder, const std::function<void(const Window&)>& act, int status,
                      int deadlineMs, const Prepare& prepare)
{
    shareFolderWithChild(folder);
    // Output is redirected before the terminal is built, so its start-up lines are kept too. The
    // inner block destroys the terminal first and `prepared` last, before std::exit, which would
    // not unwind them. `act` waits for the event loop to start.
    EXPECT_EXIT(
        {
            enterParentsFolder();
            const int out = ::open("child.out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            int ended = 3;
            {
                const std::shared_ptr<void> prepared = prepare ? prepare() : nullptr;
                Vellmar terminal;
                const Window window = findWindow();
                QTimer::singleShot(0, [&] { act(window); });
                // A terminal that never ends fails the test instead of hanging it.
                QTimer::singleShot(deadlineMs, [] { std::_Exit(4); });
                ended = QApplication::exec();
            }
            std::exit(ended);
        },
        ::testing::ExitedWithCode(status), "");
}

std::vector<std::string> childLines(const ScratchFolder& folder)
{
    // A child.out that cannot be read counts as empty text.
    return splitLines(folder.read("child.out").value_or(""));
}

} // namespace vellmar::test
