// SPDX-License-Identifier: MIT
// Runs from a folder with no native library beside it.
#include "Dashkin.h"
#include "NativeLibrary.h"
#include "ChildProcess.h"
#include "Environment.h"
#include "TempFolder.h"
#include "Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

TEST(LibraryLoad, MissingLibraryIsADistinctErrorEveryTime)
{
    // The construction runs twice because the outcome must not depend on an earlier failure: the
    // second attempt has to throw the same error as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Dashkin port(1);
            FAIL() << "constructed a port without a native library";
        } catch (const dashkin::io::IOException&) {
            // Handlers are tried in order, so a load error that derived from IOException would
            // land here and fail the test.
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
    // The program is copied on its own into a temporary folder, so whatever lies next to the
    // original has no influence on the run.
    const vellmar::test::TempFolder folder("vellmar-noload");
    const fs::path copy = folder / "dashkin-echo";
    fs::copy_file(DASHKIN_ECHO_PATH, copy);

    vellmar::test::ChildProcess echo(copy.string(), vellmar::test::safePorts());
    const auto status = echo.waitExit();
    const std::string out = echo.remainingStdout();
    const std::string err = echo.allStderr();

    EXPECT_EQ(status, 1);
    const auto lines = vellmar::test::splitLines(out);
    // The test stops here on any other count, because lines[0] and out.back() below need output to
    // look at.
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_NE(lines[0].find("libdashkin.so"), std::string::npos) << lines[0];
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(err, "");
}

// Lookups that know every operation but the ones left out.
struct BindCase {
    const char* name;
    // Symbols the lookup answers with null, as if the library did not export them.
    std::set<std::string> missing;
    // The text of the load error, or nullptr when the library loads.
    const char* error;
};

void PrintTo(const BindCase& c, std::ostream* os) { *os << c.name; }

class Bind : public ::testing::TestWithParam<BindCase> {};

TEST_P(Bind, NeedsTheFourOperationsAndTakesTheOptionalOneWhenThere)
{
    const BindCase& c = GetParam();
    // Distinct addresses stand for the operations; none is called.
    static char symbols[5];
    // The order ties the parts of this test together: names[i] resolves to &symbols[i], and the
    // checks at the end expect that same index, so "dashkin_close" at index 3 must turn up as
    // &symbols[3] in api.close.
    const char* names[] = {"dashkin_open", "dashkin_write", "dashkin_read", "dashkin_close", "dashkin_status"};
    const auto lookup = [&](const char* symbol) -> void* {
        for (int i = 0; i < 5; ++i) {
            if (std::strcmp(symbol, names[i]) == 0) {
                return c.missing.contains(symbol) ? nullptr : &symbols[i];
            }
        }
        return nullptr;
    };
    if (c.error != nullptr) {
        try {
            dashkin::bindNativeApi("libtest.so", lookup);
            FAIL() << "bound a library without " << c.error;
        } catch (const dashkin::LibraryLoadError& error) {
            EXPECT_EQ(error.library(), "libtest.so");
            EXPECT_EQ(error.reason(), c.error);
        }
        // Binding again below would throw for these cases, so a refused one ends here.
        return;
    }
    const dashkin::NativeApi api = dashkin::bindNativeApi("libtest.so", lookup);
    EXPECT_EQ(reinterpret_cast<void*>(api.open), &symbols[0]);
    EXPECT_EQ(reinterpret_cast<void*>(api.write), &symbols[1]);
    EXPECT_EQ(reinterpret_cast<void*>(api.read), &symbols[2]);
    EXPECT_EQ(reinterpret_cast<void*>(api.close), &symbols[3]);
    // Without the status operation the bind still succeeds and leaves a null pointer, so a null
    // status is a legal state of a bound table.
    EXPECT_EQ(reinterpret_cast<void*>(api.status), c.missing.contains("dashkin_status") ? nullptr : &symbols[4]);
}

// WithoutRead leaves out the status operation too, and the error must still name the read
// operation alone.
INSTANTIATE_TEST_SUITE_P(
    Operations, Bind,
    ::testing::Values(BindCase{"All", {}, nullptr}, BindCase{"WithoutStatus", {"dashkin_status"}, nullptr},
                      BindCase{"WithoutOpen", {"dashkin_open"}, "missing operation dashkin_open"},
                      BindCase{"WithoutWrite", {"dashkin_write"}, "missing operation dashkin_write"},
                      BindCase{"WithoutRead", {"dashkin_read", "dashkin_status"}, "missing operation dashkin_read"},
                      BindCase{"WithoutClose", {"dashkin_close"}, "missing operation dashkin_close"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
