// SPDX-License-Identifier: MIT
#include "FileAccess.h"

#include <fcntl.h>
#include <unistd.h>

namespace vellmar::file {

// Thin wrappers over the POSIX calls: read and write pass on the result, -1 with errno set on
// failure, while close and truncate give true on success.
int open(const char* name, int flags) { return ::open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666); }

long read(int fd, void* into, std::size_t size) { return ::read(fd, into, size); }

long write(int fd, const void* from, std::size_t size) { return ::write(fd, from, size); }

bool close(int fd) { return ::close(fd) == 0; }

bool truncate(int fd, long size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

// Inode numbers are unique only within one device, so both must match.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace vellmar::file
