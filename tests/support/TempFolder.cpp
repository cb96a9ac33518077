// SPDX-License-Identifier: MIT
#include "TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vellmar::test {

// Makes a folder under a unique name and removes it at the end. mkdtemp replaces the X's inside
// pattern itself, which then holds the real path. A failure throws, so no object exists without
// its folder, while the destructor ignores errors.
TempFolder::TempFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
    }
    m_Path = pattern;
}

TempFolder::~TempFolder()
{
    // A test may have taken its own rights away to see a write fail.
    std::error_code ignored;
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_Path, ignored);
}

void TempFolder::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream(m_Path / name, std::ios::binary) << bytes;
}

std::optional<std::string> TempFolder::read(const std::string& name) const
{
    std::ifstream in(m_Path / name, std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string.
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace vellmar::test
