// SPDX-License-Identifier: MIT
#include "LockFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace dashkin::native {

namespace {

// Another process may create or remove the file between our steps; after
// this many rounds of that the device counts as in use.
constexpr int kAttempts = 4;

// Lock paths this process holds. A lock file with our own PID is ours only
// if it is listed here; otherwise it is left over from an earlier process
// that had our PID. The mutex also serialises taking and releasing, so a
// second thread never sees our file before it is listed. Leaked on purpose:
// ports are released from exit handlers that may run after this library's
// static destructors.
struct HeldLocks {
    std::mutex mutex;
    std::set<std::string> paths;
};

HeldLocks& heldLocks()
{
    static auto* const held = new HeldLocks;
    return *held;
}

StaleRemovalHook staleRemovalHook = nullptr;

enum class Found { Nothing, InUse, Stale };

// An entry of the lock folder held open from the moment it is examined until
// it is removed or let go. While it is open its inode cannot be freed and
// given to a file that someone creates meanwhile, so the same device and
// inode at the path still mean this very entry.
class HeldEntry {
public:
    HeldEntry() = default;
    HeldEntry(int fd, const struct stat& st, std::string content)
        : m_Fd(fd), m_Stat(st), m_Content(std::move(content))
    {
    }
    ~HeldEntry()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    HeldEntry(HeldEntry&& other) noexcept
        : m_Fd(std::exchange(other.m_Fd, -1)), m_Stat(other.m_Stat), m_Content(std::move(other.m_Content))
    {
    }
    HeldEntry& operator=(HeldEntry&&) = delete;
    HeldEntry(const HeldEntry&) = delete;
    HeldEntry& operator=(const HeldEntry&) = delete;

    int fd() const { return m_Fd; }
    const struct stat& status() const { return m_Stat; }
    // What was read, for a regular file.
    const std::string& content() const { return m_Content; }

private:
    int m_Fd = -1;
    struct stat m_Stat {};
    std::string m_Content;
};

struct Examined {
    Found found;
    HeldEntry entry; // the stale entry, when found is Stale
};

bool blank(std::string_view text)
{
    return text.find_first_not_of(" \t\n") == std::string_view::npos;
}

// The PID a lock file names: ASCII digits, maybe space-padded, ending at
// whitespace or the end; or the old binary form (a native int, exactly).
// Blanks alone name nobody: that is a text file whose writer has not put
// the digits in yet.
std::optional<pid_t> parsePid(std::string_view content)
{
    if (blank(content)) {
        return std::nullopt;
    }
    std::string_view text = content;
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    const bool endsClean = end == text.data() + text.size() || *end == '\n' || *end == ' ' || *end == '\t';
    if (error == std::errc() && end != text.data() && endsClean) {
        if (value <= 0 || value > std::numeric_limits<pid_t>::max()) {
            return std::nullopt;
        }
        return static_cast<pid_t>(value);
    }
    if (content.size() == sizeof(int)) {
        int binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        if (binary > 0) {
            return static_cast<pid_t>(binary);
        }
    }
    return std::nullopt;
}

bool processAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

bool youngerThanGrace(const struct stat& st)
{
    const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    return std::chrono::system_clock::now() - modified < kUnreadableGrace;
}

std::optional<std::string> readFrom(int fd)
{
    std::array<char, 64> buffer{};
    ssize_t length = -1;
    do {
        length = ::pread(fd, buffer.data(), buffer.size(), 0);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        return std::nullopt;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Something that is not a regular file (a planted symlink, a FIFO) is held
// by its own inode, without opening what it names; where the system cannot
// do that, only its identity is kept.
Examined examineOther(const std::string& path)
{
#if defined(O_PATH)
    const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) {
        if (fd >= 0) {
            ::close(fd);
        }
        // Replaced meanwhile; the caller looks again.
        return {Found::Nothing, {}};
    }
    return {Found::Stale, HeldEntry(fd, st, {})};
#else
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return {Found::Nothing, {}};
    }
    return {Found::Stale, HeldEntry(-1, st, {})};
#endif
}

Examined examine(const std::string& path, const std::set<std::string>& held)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        // A folder we cannot look into tells us of no owner.
        return {Found::Nothing, {}};
    }
    if (!S_ISREG(st.st_mode)) {
        return examineOther(path);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) {
            return {Found::Nothing, {}};
        }
        // Unreadable for us, so its owner cannot be checked.
        return {Found::InUse, {}};
    }
    struct stat opened {};
    const auto content = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) ? readFrom(fd) : std::nullopt;
    if (!content) {
        ::close(fd);
        return {Found::Nothing, {}};
    }
    HeldEntry entry(fd, opened, *content);
    const auto pid = parsePid(*content);
    bool inUse = false;
    if (!pid) {
        inUse = youngerThanGrace(opened);
    } else if (*pid == getpid()) {
        inUse = held.contains(path);
    } else {
        inUse = processAlive(*pid);
    }
    if (inUse) {
        return {Found::InUse, {}};
    }
    // Another of our kind that found it stale as well is removing it to take
    // the device: let it.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return {Found::InUse, {}};
    }
    return {Found::Stale, std::move(entry)};
}

enum class Removal { Removed, Changed, Refused };

// Removes the entry only if it is still the one examined, unchanged, so that
// a lock another process took meanwhile survives.
Removal removeStale(const std::string& path, const HeldEntry& entry)
{
    if (staleRemovalHook != nullptr) {
        staleRemovalHook(path);
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || st.st_dev != entry.status().st_dev || st.st_ino != entry.status().st_ino) {
        return Removal::Changed;
    }
    if (S_ISREG(st.st_mode) && readFrom(entry.fd()) != entry.content()) {
        return Removal::Changed;
    }
    if (unlink(path.c_str()) == 0 || errno == ENOENT) {
        return Removal::Removed;
    }
    return Removal::Refused;
}

struct Created {
    bool exists = false; // someone else's file appeared first
    dev_t device = 0;
    ino_t inode = 0;
};

// Written completely under a temporary name and then linked into place, so
// that no reader ever sees a half-written file. link() never follows a
// symlink at the target and fails if anything is there.
std::optional<Created> create(const std::string& folder, const std::string& path)
{
    std::string temporary = folder + "/LTMP.XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::array<char, 16> content{};
    const int length = std::snprintf(content.data(), content.size(), "%10d\n", static_cast<int>(getpid()));
    struct stat st {};
    // The mode does not depend on the umask: others must be able to read it.
    const bool written = fchmod(fd, 0644) == 0
                         && ::write(fd, content.data(), static_cast<std::size_t>(length)) == length
                         && fstat(fd, &st) == 0;
    ::close(fd);
    std::optional<Created> result;
    if (written) {
        if (link(temporary.c_str(), path.c_str()) == 0) {
            result = Created{false, st.st_dev, st.st_ino};
        } else if (errno == EEXIST) {
            result = Created{true};
        }
    }
    unlink(temporary.c_str());
    return result;
}

} // namespace

std::string lockFileName(const std::string& devicePath)
{
    constexpr std::string_view dev = "/dev/";
    std::string name;
    if (std::string_view(devicePath).starts_with(dev)) {
        name = devicePath.substr(dev.size());
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
    } else {
        const auto slash = devicePath.rfind('/');
        name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
    }
    return "LCK.." + name;
}

LockFile::LockFile(std::string path, dev_t device, ino_t inode)
    : m_Path(std::move(path)), m_Device(device), m_Inode(inode), m_Owner(getpid())
{
}

LockFile::~LockFile() { release(); }

LockFile::LockFile(LockFile&& other) noexcept
    : m_Path(std::exchange(other.m_Path, {})), m_Device(other.m_Device), m_Inode(other.m_Inode),
      m_Owner(other.m_Owner)
{
}

LockFile& LockFile::operator=(LockFile&& other) noexcept
{
    if (this != &other) {
        release();
        m_Path = std::exchange(other.m_Path, {});
        m_Device = other.m_Device;
        m_Inode = other.m_Inode;
        m_Owner = other.m_Owner;
    }
    return *this;
}

void LockFile::release()
{
    if (m_Path.empty()) {
        return;
    }
    const std::string path = std::exchange(m_Path, {});
    if (m_Owner != getpid()) {
        return;
    }
    HeldLocks& held = heldLocks();
    const std::lock_guard lock(held.mutex);
    held.paths.erase(path);
    // A freed inode number is soon given again, so the content must still
    // name us too.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || st.st_dev != m_Device || st.st_ino != m_Inode) {
        return;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    const auto content = readFrom(fd);
    ::close(fd);
    if (content && parsePid(*content) == m_Owner) {
        unlink(path.c_str());
    }
}

std::optional<LockFile> lockDeviceIn(const std::string& folder, const std::string& devicePath)
{
    const std::string path = folder + "/" + lockFileName(devicePath);
    HeldLocks& held = heldLocks();
    const std::lock_guard lock(held.mutex);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const Examined examined = examine(path, held.paths);
        if (examined.found == Found::InUse) {
            return std::nullopt;
        }
        if (examined.found == Found::Stale) {
            const Removal removal = removeStale(path, examined.entry);
            if (removal == Removal::Refused) {
                return LockFile{};
            }
            if (removal == Removal::Changed) {
                continue;
            }
        }
        const auto created = create(folder, path);
        if (!created) {
            return LockFile{};
        }
        if (!created->exists) {
            held.paths.insert(path);
            return LockFile(path, created->device, created->inode);
        }
    }
    return std::nullopt;
}

void setStaleRemovalHook(StaleRemovalHook hook) { staleRemovalHook = hook; }

std::optional<LockFile> lockDevice(const std::string& devicePath)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(devicePath.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        struct stat st {};
        if (stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) {
            return lockDeviceIn(folder, resolved.get());
        }
    }
    return LockFile{};
}

} // namespace dashkin::native
