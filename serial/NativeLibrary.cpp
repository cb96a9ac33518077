// SPDX-License-Identifier: MIT
#include "NativeLibrary.h"

#include <exception>
#include <variant>

namespace dashkin {

// Binds the native library's operations to typed function pointers and keeps the outcome for the
// whole process. The first call of nativeLibrary() runs the platform's loader and stores either
// the bound table or the load error; later calls return the one or throw the other.
LibraryLoadError::LibraryLoadError(std::string library, std::string reason)
    : std::runtime_error("cannot load the native serial library " + library + ": " + reason),
      m_Library(std::move(library)),
      m_Reason(std::move(reason))
{
}

namespace {

template <typename Function>
void bind(const std::function<void*(const char*)>& lookup, const char* symbol, Function& target,
          const std::string& fileName)
{
    void* address = lookup(symbol);
    if (address == nullptr) {
        throw LibraryLoadError(fileName, std::string("missing operation ") + symbol);
    }
    target = reinterpret_cast<Function>(address);
}

} // namespace

NativeApi bindNativeApi(const std::string& fileName, const std::function<void*(const char*)>& lookup)
{
    NativeApi api{};
    bind(lookup, "dashkin_open", api.open, fileName);
    bind(lookup, "dashkin_write", api.write, fileName);
    bind(lookup, "dashkin_read", api.read, fileName);
    bind(lookup, "dashkin_close", api.close, fileName);
    // Not through bind(), which throws on a null address: a library without this symbol still
    // loads, so status must be tested before it is called.
    api.status = reinterpret_cast<dashkin_status_fn*>(lookup("dashkin_status"));
    return api;
}

// On the idle receive pass, with the other [[gnu::hot]] functions.
[[gnu::hot]] const NativeApi& nativeLibrary()
{
    // The error is kept as a value because a static whose initializer throws stays uninitialized,
    // and the next call would run the load again.
    static const std::variant<NativeApi, LibraryLoadError> loaded =
        []() -> std::variant<NativeApi, LibraryLoadError> {
        try {
            return loadNativeLibrary(nativeLibraryFileName());
        } catch (const LibraryLoadError& error) {
            return error;
        }
    }();
    if (const auto* error = std::get_if<LibraryLoadError>(&loaded)) {
        throw *error;
    }
    return std::get<NativeApi>(loaded);
}

} // namespace dashkin
