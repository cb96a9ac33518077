// SPDX-License-Identifier: MIT
// The terminal's preferences file in its Windows form: the same file
// handling as elsewhere, built and run by the Windows check.
#include "Preferences.h"
#include "io/Streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each test runs in an emptied temporary folder made the current one, so the relative name kPrefs
// leads there and not to a real preferences file. Tests plant raw bytes or start without a file,
// call the port functions, and compare the raw content afterwards.
class WindowsPreferences : public testing::Test {
protected:
    void SetUp() override
    {
        m_Previous = fs::current_path();
        m_Folder = fs::temp_directory_path() / "vellmar-prefs-test";
        // Clears what a run that ended before TearDown may have left.
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
        fs::current_path(m_Folder);
    }
    void TearDown() override
    {
        // Comes before the removal, since Windows does not delete a process's current folder.
        fs::current_path(m_Previous);
        std::error_code ignored;
        // The read-only test leaves a file that Windows would not delete. Where no file exists,
        // the error is dropped.
        fs::permissions(m_Folder / kPrefs, fs::perms::owner_all, ignored);
        fs::remove_all(m_Folder, ignored);
    }

    static std::string content()
    {
        // Text mode on Windows would turn CR LF into LF and stop at 0x1A, hiding the bytes under
        // test.
        std::ifstream in(kPrefs, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call.
    static void plant(const std::string& bytes) { std::ofstream(kPrefs, std::ios::binary) << bytes; }

    static constexpr const char* kPrefs = "Vellmar.pref";
    // Port 3 as four bytes, highest first. The length is given because the literal would otherwise
    // end at its first zero byte.
    const std::string kPort3 = std::string("\0\0\0\3", 4);

private:
    fs::path m_Previous;
    fs::path m_Folder;
};

TEST_F(WindowsPreferences, AbsentIsCreatedAndReadsBack)
{
    vellmar::writePreferredPort(kPrefs, 3);
    EXPECT_EQ(content(), kPort3);
    EXPECT_EQ(vellmar::readPreferredPort(kPrefs), 3);
}

// Line-end bytes pass unchanged: the file is binary.
TEST_F(WindowsPreferences, LongerOlderFileIsOverwrittenAndCut)
{
    // Port 1 and nine more bytes; the count of 13 cuts the literal after " trail".
    plant(std::string("\0\0\0\1\r\n\x1A trailing", 13));
    // As bytes this is LF CR LF CR. A text-mode write would add a CR before each LF and make six
    // bytes of four.
    vellmar::writePreferredPort(kPrefs, 0x0A0D0A0D);
    EXPECT_EQ(content(), "\x0A\x0D\x0A\x0D");
    EXPECT_EQ(vellmar::readPreferredPort(kPrefs), 0x0A0D0A0D);
}

TEST_F(WindowsPreferences, ReadOnlyFileIsLeftAlone)
{
    plant(kPort3);
    fs::permissions(kPrefs, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // "r+b" opens for writing without truncating, so the probe itself leaves the content as
    // planted.
    if (std::FILE* probe = std::fopen(kPrefs, "r+b")) {
        std::fclose(probe);
        // Wine run by root: the read-only attribute becomes a mode that root
        // ignores.
        GTEST_SKIP() << "not testable here: this user writes to read-only files";
    }
    EXPECT_THROW(vellmar::writePreferredPort(kPrefs, 1), dashkin::io::IOException);
    EXPECT_EQ(content(), kPort3);
}

TEST_F(WindowsPreferences, DirectoryOfThatNameIsNeitherReadNorWritten)
{
    fs::create_directories(fs::path(kPrefs) / "inside");
    EXPECT_THROW(vellmar::writePreferredPort(kPrefs, 1), dashkin::io::IOException);
    EXPECT_THROW(vellmar::readPreferredPort(kPrefs), dashkin::io::IOException);
    EXPECT_TRUE(fs::is_directory(fs::path(kPrefs) / "inside"));
}

// Three bytes are one short of a port number and must not be read as a smaller one.
TEST_F(WindowsPreferences, ShortFileIsAnIOError)
{
    plant(std::string("\0\0\3", 3));
    EXPECT_THROW(vellmar::readPreferredPort(kPrefs), dashkin::io::IOException);
}

} // namespace
