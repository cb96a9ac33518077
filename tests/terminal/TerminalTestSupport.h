// Pseudo-terminal ports, console capture and a scratch working folder for
// the terminal's tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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
    // Reads until `count` bytes have arrived or the deadline passes.
    std::string receive(std::size_t count, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;
    // Whatever has arrived by now, without waiting.
    std::string drain() const;
    // True when no one holds the port's exclusive lock, that is, the
    // terminal has closed it.
    bool lockIsFree() const;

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

std::string bytes(std::initializer_list<int> values);
std::string hex(const std::string& bytes);

// The three lines the port class prints for a port that does not open.
std::vector<std::string> openFailureLines();

} // namespace vellmar::test
