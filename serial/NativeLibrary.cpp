#include "NativeLibrary.h"

#include <exception>
#include <variant>

namespace dashkin {

LibraryLoadError::LibraryLoadError(std::string library, std::string reason)
    : std::runtime_error("cannot load the native serial library " + library + ": " + reason),
      m_Library(std::move(library)),
      m_Reason(std::move(reason))
{
}

std::string nativeLibraryFileName()
{
#if defined(_WIN32)
    return "dashkin.dll";
#elif defined(__APPLE__)
    return "libdashkin.dylib";
#else
    return "libdashkin.so";
#endif
}

const NativeApi& nativeLibrary()
{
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
