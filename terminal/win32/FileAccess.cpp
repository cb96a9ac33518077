// SPDX-License-Identifier: MIT
#include "FileAccess.h"

#include <fcntl.h>
#include <io.h>

namespace vellmar::file {

// Thin layer over the C runtime's descriptor calls: files open in binary mode, so bytes pass
// without line-end translation, and child processes don't inherit the descriptors; a zero result
// from close or truncate becomes true.
int open(const char* name, int flags) { return ::open(name, flags | O_BINARY | O_NOINHERIT, _S_IREAD | _S_IWRITE); }

long read(int fd, void* into, std::size_t size) { return ::read(fd, into, static_cast<unsigned>(size)); }

long write(int fd, const void* from, std::size_t size) { return ::write(fd, from, static_cast<unsigned>(size)); }

bool close(int fd) { return ::close(fd) == 0; }

bool truncate(int fd, long size) { return _chsize_s(fd, size) == 0; }

bool sameFile(const struct stat&, const struct stat&) { return true; }

} // namespace vellmar::file
