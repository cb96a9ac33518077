// SPDX-License-Identifier: MIT
// Lock files in the shared lock folder ("LCK..ttyUSB0" holding the owner's
// PID as ten right-aligned digits and a newline), the convention of the
// terminal programs that do not use flock. We honour both conventions: the
// descriptor's flock keeps out flock users, a lock file keeps out the others.
//
// Policy:
// - A lock file naming a live process (kill(pid, 0) succeeds or fails with
//   EPERM) means the device is in use.
// - A lock file naming a process that is gone is stale and is removed.
// - A file that names no process (empty, blanks only, garbage, PID out of
//   range) is taken as in use while it is younger than kUnreadableGrace: its
//   writer may have created it and not yet written the PID. Older, it is
//   stale. A file we may not read counts as in use. Something that is not a
//   regular file (a planted symlink, a FIFO) is never read through and
//   counts as stale at once.
// - A stale entry stays open from the moment it is examined until it is
//   removed, so its inode cannot be given to a lock file that someone makes
//   meanwhile; it is removed only while the path still leads to that inode
//   with the content read. While one of our processes removes a stale file
//   it holds its flock, and another that finds it so counts the device as
//   in use: that one is about to take it.
// - If our own file cannot be written (the folder is missing or not writable
//   for this user, or a stale file of another user cannot be removed from
//   the sticky folder), the device still opens without one: refusing a user
//   who merely lacks write access would help nobody, and flock still
//   protects. Only a live owner makes the device count as in use.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace dashkin::native {

inline constexpr auto kUnreadableGrace = std::chrono::seconds(10);

// "LCK.." and the device's path below /dev with '/' turned into '_'
// (LCK..ttyUSB0, LCK..pts_7); a device outside /dev by its base name. Expects
// the path with symlinks already resolved.
std::string lockFileName(const std::string& devicePath);

// Our lock file while we hold a device; may hold no file (see the policy
// above). Removes the file when released or destroyed, but only while the
// file at the path is still the one we created, and only in the process that
// created it.
class LockFile {
public:
    LockFile() = default;
    ~LockFile();
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool holdsFile() const { return !m_Path.empty(); }
    const std::string& path() const { return m_Path; }
    void release();

private:
    friend std::optional<LockFile> lockDeviceIn(const std::string& folder, const std::string& devicePath);
    LockFile(std::string path, dev_t device, ino_t inode);

    std::string m_Path;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    // A forked child inherits the object but not the lock.
    pid_t m_Owner = 0;
};

// Nothing when the device is in use by another process's lock file.
// devicePath must already be resolved (see lockFileName).
std::optional<LockFile> lockDeviceIn(const std::string& folder, const std::string& devicePath);

// For tests: called with the lock path each time a stale entry is about to
// be removed, so that a test can hold one process there while another
// takes the device. Set it before any lock is taken.
using StaleRemovalHook = void (*)(const std::string& path);
void setStaleRemovalHook(StaleRemovalHook hook);

// lockDeviceIn for the system's lock folder (/run/lock, else /var/lock),
// after resolving symlinks in devicePath. Nothing also when the path does
// not resolve: such a device cannot be opened either.
std::optional<LockFile> lockDevice(const std::string& devicePath);

} // namespace dashkin::native
