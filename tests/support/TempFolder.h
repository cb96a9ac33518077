// SPDX-License-Identifier: MIT
// A fresh folder of the test's own under the system's temporary folder,
// removed with all it holds when the object goes, also when a check has
// ended the test early.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vellmar::test {

class TempFolder {
public:
    // The folder's name starts with prefix, so that one left behind by a
    // crash tells which test made it.
    explicit TempFolder(const std::string& prefix = "vellmar-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return m_Path; }
    std::filesystem::path operator/(const std::string& name) const { return m_Path / name; }

    void write(const std::string& name, const std::string& bytes) const;
    std::optional<std::string> read(const std::string& name) const;

private:
    std::filesystem::path m_Path;
};

} // namespace vellmar::test
