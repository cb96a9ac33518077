// SPDX-License-Identifier: MIT
// The little of working on a file through its descriptor that differs
// between POSIX and Windows, for the preferences file: opening, reading,
// writing, cutting and closing it, and how far two looks at a file can tell
// that they saw the same one. Everything else is one form.
#pragma once

#include <sys/stat.h>

#include <cstddef>

namespace vellmar::file {

// Opens `name` with `flags` (O_RDONLY, or O_WRONLY | O_CREAT) and the
// platform's own: never inherited by a child; in binary on Windows, or the
// C library would alter line-end bytes; on POSIX without blocking, so that
// a FIFO or terminal put at the name after it was looked at cannot hold up
// the program, and never as the controlling terminal. A file made here may
// be read and written by everyone the umask allows. -1 on failure.
int open(const char* name, int flags);
// As the system's read and write: the count, or -1 with errno set.
long read(int fd, void* into, std::size_t size);
long write(int fd, const void* from, std::size_t size);
bool close(int fd);
// Cuts (or extends) the file to `size` bytes.
bool truncate(int fd, long size);
// Whether two looks saw the same file. Windows has no inode numbers, and
// its device numbers differ between a name and an open file, so there any
// two are alike: being a regular file is all that can be checked.
bool sameFile(const struct stat& a, const struct stat& b);

} // namespace vellmar::file
