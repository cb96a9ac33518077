// SPDX-License-Identifier: MIT
// Runs from a folder with no native library beside it.
#include "Dashkin.h"
#include "NativeLibrary.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

TEST(LibraryLoad, MissingLibraryIsADistinctErrorEveryTime)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Dashkin port(1);
            FAIL() << "constructed a port without a native library";
        } catch (const dashkin::io::IOException&) {
            FAIL() << "reported as an I/O error";
        } catch (const dashkin::LibraryLoadError& error) {
            EXPECT_EQ(error.library(), dashkin::nativeLibraryFileName());
            EXPECT_FALSE(error.reason().empty());
            EXPECT_NE(std::string(error.what()).find(error.library()), std::string::npos);
            EXPECT_NE(std::string(error.what()).find(error.reason()), std::string::npos);
        }
    }
}

TEST(LibraryLoad, EchoTestWithoutItsLibraryPrintsOneLineAndExits1)
{
    std::string folder = (fs::temp_directory_path() / "vellmar-noload-XXXXXX").string();
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const fs::path copy = fs::path(folder) / "dashkin-echo";
    fs::copy_file(DASHKIN_ECHO_PATH, copy);

    testsupport::ChildProcess echo(copy.string(), testsupport::safePorts());
    const auto status = echo.waitExit();
    const std::string out = echo.remainingStdout();
    const std::string err = echo.allStderr();
    fs::remove_all(folder);

    EXPECT_EQ(status, 1);
    const auto lines = testsupport::splitLines(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find("libdashkin.so"), std::string::npos) << lines[0];
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(err, "");
}

} // namespace
