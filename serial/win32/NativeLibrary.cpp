// SPDX-License-Identifier: MIT
// Windows loader. The library is loaded by its full path in the executable's
// own folder: a bare name would let the loader search the current folder and
// PATH, where anyone could plant a dashkin.dll.
#include "NativeLibrary.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace dashkin {

namespace {

std::filesystem::path executableFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

// The system's own text for an error code, on one line.
std::string systemMessage(DWORD code)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : std::string();
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    for (char& c : message) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return (message.empty() ? std::string("error") : message) + " (" + std::to_string(code) + ")";
}

} // namespace

std::string nativeLibraryFileName() { return "dashkin.dll"; }

NativeApi loadNativeLibrary(const std::string& fileName)
{
    const std::filesystem::path folder = executableFolder();
    if (folder.empty()) {
        throw LibraryLoadError(fileName, "the executable's folder is unknown");
    }
    const std::filesystem::path candidate = folder / fileName;
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) {
        throw LibraryLoadError(fileName, "not found in " + folder.string());
    }
    // The altered search path makes the library's own dependencies resolve
    // from its folder too, not from the current one.
    const HMODULE library = LoadLibraryExW(candidate.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        throw LibraryLoadError(fileName, systemMessage(GetLastError()));
    }
    return bindNativeApi(fileName, [library](const char* symbol) {
        return reinterpret_cast<void*>(GetProcAddress(library, symbol));
    });
}

} // namespace dashkin
