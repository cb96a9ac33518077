// SPDX-License-Identifier: MIT
// Pseudo-terminal ports, console capture and a scratch working folder for
// the terminal's tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::test {

// One end of a pseudo-terminal for the terminal to open as a port; the test
// keeps the other end. The port end stays open in the test too, so the line
// never hangs up while the terminal closes and reopens it.
class PtyPort {
public:
    PtyPort();
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    const std::string& path() const { return m_Path; }
    void send(const std::string& bytes) const;
    // Writes what fits now, without waiting; the number of bytes written.
    std::size_t sendSome(std::string_view bytes) const;
    // Reads until `count` bytes have arrived or the deadline passes.
    std::string receive(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // Whatever has arrived by now, without waiting.
    std::string drain() const;
    // True when no one holds the port's exclusive lock, that is, the
    // terminal has closed it.
    bool lockIsFree() const;
    // The far end goes away for good: the line hangs up, and the device
    // vanishes once the terminal lets go of it.
    void closeFarEnd();

private:
    int m_Master = -1;
    int m_Slave = -1;
    std::string m_Path;
};

// Maps every one of Com 1 to 5: the given ports to their pseudo-terminals,
// the rest to paths that do not exist.
void mapPorts(const std::map<int, const PtyPort*>& ports);
// Maps one port to a path that does not exist.
void unmapPort(int number);

// Collects what is written to standard output between construction and
// lines(), as whole lines.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::vector<std::string> lines();

private:
    void restore();

    int m_Saved = -1;
    std::filesystem::path m_File;
};

// A fresh folder made the current working folder for the object's life.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    void write(const std::string& name, const std::string& bytes) const;
    std::optional<std::string> read(const std::string& name) const;

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Path;
};

// A program started as a child process in the current folder, with the
// given environment changes (an empty value removes the variable); its
// standard output and error go to files named after `tag` there.
class ProgramRun {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ProgramRun(const std::string& program, const Environment& env, const std::vector<std::string>& args = {},
               const std::string& tag = "program");
    // Kills the program if it still runs.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    int pid() const { return m_Pid; }
    bool running();
    std::vector<std::string> lines() const;
    std::string errorText() const;
    // Waits until the program has printed `line`; false at the deadline.
    bool waitForLine(const std::string& line, std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
    // Waits for the end; kills the program at the deadline. The exit status,
    // or 128 plus the signal that ended it.
    int wait(std::chrono::milliseconds deadline = std::chrono::seconds(60));
    void kill();

private:
    int m_Pid = -1;
    std::optional<int> m_Status;
    std::filesystem::path m_Out;
    std::filesystem::path m_Err;
};

std::vector<std::string> splitLines(const std::string& text);

std::string bytes(std::initializer_list<int> values);
std::string hex(const std::string& bytes);

// The three lines the port class prints for a port that does not open.
std::vector<std::string> openFailureLines();

// Root reads and writes any file whatever its mode. Capabilities belong to
// a thread, so this thread alone gives up the ones that override file
// permissions while the object lives, and takes them back afterwards.
class NoPermissionOverride {
public:
    NoPermissionOverride();
    ~NoPermissionOverride();
    NoPermissionOverride(const NoPermissionOverride&) = delete;
    NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> m_Saved;
};

} // namespace vellmar::test
