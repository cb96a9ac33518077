// SPDX-License-Identifier: MIT
// Run-time binding to the native serial library "dashkin". It is looked up
// only in folders relative to the running executable (the installed private
// folder, ../lib and its own folder), never through a system search path or
// the current folder.
#pragma once

#include "native/dashkin.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace dashkin {

// The native library could not be loaded. Deliberately not an I/O error:
// nothing in the port class catches it, and each program's entry point
// reports it and ends.
class LibraryLoadError : public std::runtime_error {
public:
    LibraryLoadError(std::string library, std::string reason);

    const std::string& library() const { return m_Library; }
    const std::string& reason() const { return m_Reason; }

private:
    std::string m_Library;
    std::string m_Reason;
};

struct NativeApi {
    dashkin_open_fn* open;
    dashkin_write_fn* write;
    dashkin_read_fn* read;
    dashkin_close_fn* close;
    // Optional: nullptr for a library without it.
    dashkin_status_fn* status;
};

// Platform part: the library's file name, libdashkin.so, dashkin.dll or
// libdashkin.dylib.
std::string nativeLibraryFileName();

// Loads the library once per process and returns its operations. A failure
// is remembered and thrown again to every later caller.
const NativeApi& nativeLibrary();

// Platform part: finds the file beside the executable and binds its
// operations, or throws LibraryLoadError.
NativeApi loadNativeLibrary(const std::string& fileName);

// Binds the operations through the platform's symbol lookup, which gives
// nullptr for a missing one; throws LibraryLoadError when one of the four
// is missing, and leaves a missing optional one nullptr.
NativeApi bindNativeApi(const std::string& fileName, const std::function<void*(const char*)>& lookup);

} // namespace dashkin
