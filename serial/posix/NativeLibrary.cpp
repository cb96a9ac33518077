// SPDX-License-Identifier: MIT
#include "NativeLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace dashkin {

namespace {

// Each failure ends as an empty path, whose parent is empty too; loadNativeLibrary() tests for
// that.
std::filesystem::path executableFolder()
{
#if defined(__APPLE__)
    std::uint32_t size = 0;
    // Given no room, this call only stores the size needed, terminating zero included.
    _NSGetExecutablePath(nullptr, &size);
    std::string path(size, '\0');
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        return {};
    }
    // Cuts the terminating zero, which would otherwise stay inside the path.
    path.resize(std::char_traits<char>::length(path.c_str()));
    std::error_code error;
    // Links are resolved, so a program started through a symlink still searches beside the real
    // file.
    return std::filesystem::canonical(path, error).parent_path();
#else
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
#endif
}

} // namespace

std::string nativeLibraryFileName()
{
#if defined(__APPLE__)
    return "libdashkin.dylib";
#else
    return "libdashkin.so";
#endif
}

NativeApi loadNativeLibrary(const std::string& fileName)
{
    const std::filesystem::path folder = executableFolder();
    if (folder.empty()) {
        throw LibraryLoadError(fileName, "the executable's folder is unknown");
    }
    // Installed, the library sits in a private folder of ours that no
    // system search knows (DASHKIN_PRIVATE_LIBRARY_DIR, relative to bin/);
    // in the build tree it is in ../lib.
    const std::vector<std::filesystem::path> candidates = {
#if defined(DASHKIN_PRIVATE_LIBRARY_DIR)
        folder / DASHKIN_PRIVATE_LIBRARY_DIR / fileName,
#endif
        folder / ".." / "lib" / fileName,
        folder / fileName,
    };
    // The last dlopen failure; a later candidate that does not exist leaves it in place.
    std::string reason;
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) {
            continue;
        }
        // RTLD_NOW makes an unresolved function fail here, where the next candidate can still be
        // tried, not at its first call.
        void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            reason = dlerror();
            continue;
        }
        // The handle stays open, as the symbols found point into the library.
        return bindNativeApi(fileName, [library](const char* symbol) { return dlsym(library, symbol); });
    }
    if (reason.empty()) {
        reason = "not found in";
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // Two candidates read "not found in A or B", three "not found in A, B or C".
            reason += (i == 0 ? " " : i + 1 == candidates.size() ? " or " : ", ")
                      + candidates[i].lexically_normal().string();
        }
    }
    throw LibraryLoadError(fileName, reason);
}

} // namespace dashkin
