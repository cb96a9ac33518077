// SPDX-License-Identifier: MIT
#include "ScratchFolder.h"

#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

namespace vellmar::test {

ScratchFolder::ScratchFolder() : m_Previous(std::filesystem::current_path())
{
    m_Path = std::filesystem::temp_directory_path() /
             ("vellmar-test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(m_Path);
    std::filesystem::current_path(m_Path);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::current_path(m_Previous, ignored);
    std::filesystem::permissions(m_Path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_Path, ignored);
}

void ScratchFolder::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream(m_Path / name, std::ios::binary) << bytes;
}

std::optional<std::string> ScratchFolder::read(const std::string& name) const
{
    std::ifstream in(m_Path / name, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace vellmar::test
