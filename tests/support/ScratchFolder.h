// SPDX-License-Identifier: MIT
// A fresh folder made the current working folder for the object's life,
// where the terminal keeps its preferences file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellmar::test {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    void write(const std::string& name, const std::string& bytes) const;
    std::optional<std::string> read(const std::string& name) const;

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Path;
};

} // namespace vellmar::test
