// SPDX-License-Identifier: MIT
// The preferences file: written in place like an ordinary open for writing
// would, read only from a regular file.
#include "Preferences.h"
#include "NoPermissionOverride.h"
#include "ScratchFolder.h"
#include "Text.h"
#include "io/Streams.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <ostream>

namespace {

namespace fs = std::filesystem;
using namespace vellmar::test;

// Checks how writePreferredPort and readPreferredPort treat whatever lies under one bare file name
// in the working directory. For saving, each table row plants a situation and names the file where
// the number must land, or nothing when the save must fail; a single test body runs the rows and
// compares. The read tests go through a round trip, a link and a list of things that must be
// refused. All of them depend on the working directory being the scratch one, since the name
// carries no path.
const std::string kPrefs = "Vellmar.pref";
// The stored form is four bytes with the lowest one last.
const std::string kPort1 = bytes({0, 0, 0, 1});
const std::string kPort3 = bytes({0, 0, 0, 3});

std::optional<std::string> contentOf(const fs::path& path)
{
    std::error_code error;
    // Follows links, and with the error code a missing path gives nullopt instead of throwing.
    // Testing the type first also avoids opening a FIFO, which would block.
    if (!fs::is_regular_file(path, error)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& content, fs::perms mode = fs::perms::owner_read
                                                                               | fs::perms::owner_write)
{
    std::ofstream(path, std::ios::binary) << content;
    // Set after the content is written and the stream closed, because a read-only mode set earlier
    // could make the open fail.
    fs::permissions(path, mode);
}

constexpr auto kReadOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// One situation for a save. The path returned by plant decides the expected outcome, and after may
// be null when that comparison says enough.
struct SaveCase {
    const char* name;
    // Sets the folder up; returns the file where the number must land, or
    // nothing when the save must fail.
    std::function<std::optional<fs::path>(const fs::path& folder, const fs::path& elsewhere)> plant;
    // Checked after the save, whatever its outcome.
    std::function<void(const fs::path& folder, const fs::path& elsewhere)> after;
};

// Found by GoogleTest through the argument's namespace, so a failure shows the row's name rather
// than the struct's raw bytes.
void PrintTo(const SaveCase& row, std::ostream* out) { *out << row.name; }

class PreferencesSave : public ::testing::TestWithParam<SaveCase> {};

// Every row runs without root's permission overrides, so that the file's
// and the folder's modes decide as they would for any user.
TEST_P(PreferencesSave, WritesInPlaceOrLeavesEverythingAlone)
{
    const SaveCase& row = GetParam();
    ScratchFolder folder;
    const fs::path elsewhere = folder.path() / "elsewhere";
    // Kept apart from elsewhere, so a row can take away this folder's write permission or count
    // its entries without touching the probe or the link targets.
    const fs::path work = folder.path() / "work";
    fs::create_directory(elsewhere);
    fs::create_directory(work);
    writeFile(elsewhere / "probe", "", kReadOnly);
    // The save is given a bare name, so this decides which folder it works in.
    fs::current_path(work);
    // Runs before the overrides are dropped, so the setup itself is not held back by them.
    const std::optional<fs::path> target = row.plant(work, elsewhere);

    bool saved = false;
    {
        const NoPermissionOverride asAnyUser;
        // The open should fail. If it succeeds, file modes do not bind this user, and the
        // read-only rows would prove nothing.
        if (const int probe = ::open((elsewhere / "probe").c_str(), O_WRONLY); probe >= 0) {
            ::close(probe);
            // Needed here too, since the skip returns from the test and the same call further down
            // is not reached.
            fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
            GTEST_SKIP() << "this user writes to a read-only file and cannot give that up";
        }
        try {
            vellmar::writePreferredPort(kPrefs, 3);
            // Reached only when nothing was thrown. An exception of another type is not caught, so
            // it fails the test instead of passing as a refused save.
            saved = true;
        } catch (const dashkin::io::IOException&) {
        }
    }
    // One row leaves the folder without owner write permission; this gives it back so that its
    // contents can be removed afterwards.
    fs::permissions(work, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(saved, target.has_value());
    if (target) {
        // Compares the whole content, so bytes left over from a longer old file fail as well as a
        // wrong number.
        EXPECT_EQ(contentOf(*target), kPort3);
    }
    if (row.after) {
        row.after(work, elsewhere);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesSave,
    ::testing::Values(
        SaveCase{"Absent",
                 [](const fs::path& work, const fs::path&) { return std::optional(work / kPrefs); },
                 [](const fs::path& work, const fs::path&) {
                     // Nothing else made beside it, such as a temporary file.
                     EXPECT_EQ(std::distance(fs::directory_iterator(work), {}), 1);
                 }},
        SaveCase{"Regular",
                 [](const fs::path& work, const fs::path&) {
                     writeFile(work / kPrefs, kPort1);
                     return std::optional(work / kPrefs);
                 },
                 nullptr},
        SaveCase{"LongerOlderFileIsCutToFourBytes",
                 [](const fs::path& work, const fs::path&) {
                     // Twenty bytes beforehand; a save that overwrote the first four without
                     // truncating would leave sixteen behind.
                     writeFile(work / kPrefs, kPort1 + "older and longer");
                     return std::optional(work / kPrefs);
                 },
                 nullptr},
        SaveCase{"ReadOnlyFileIsLeftAsItIs",
                 [](const fs::path& work, const fs::path&) {
                     writeFile(work / kPrefs, kPort1, kReadOnly);
                     return std::optional<fs::path>();
                 },
                 [](const fs::path& work, const fs::path&) {
                     EXPECT_EQ(contentOf(work / kPrefs), kPort1);
                     EXPECT_EQ(fs::status(work / kPrefs).permissions(), kReadOnly);
                 }},
        SaveCase{"ReadOnlyFolderWithAWritableFile",
                 [](const fs::path& work, const fs::path&) {
                     writeFile(work / kPrefs, kPort1);
                     // Nothing can be created or renamed in a folder without write permission, so
                     // this row passes only if the existing file itself is opened and written.
                     fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);
                     return std::optional(work / kPrefs);
                 },
                 nullptr},
        SaveCase{"SymlinkToAFileElsewhere",
                 [](const fs::path& work, const fs::path& elsewhere) {
                     // Longer than four bytes, so the truncation is checked through the link too.
                     writeFile(elsewhere / "real.pref", kPort1 + "tail");
                     fs::create_symlink(elsewhere / "real.pref", work / kPrefs);
                     return std::optional(elsewhere / "real.pref");
                 },
                 [](const fs::path& work, const fs::path& elsewhere) {
                     // A save that renamed a new file over the name would have replaced the link
                     // with a regular file.
                     EXPECT_TRUE(fs::is_symlink(work / kPrefs));
                     EXPECT_EQ(fs::read_symlink(work / kPrefs), elsewhere / "real.pref");
                 }},
        SaveCase{"Fifo",
                 [](const fs::path& work, const fs::path&) {
                     // Opening a FIFO for writing normally blocks until a reader comes, and there
                     // is none here, so the save has to fail without waiting.
                     EXPECT_EQ(::mkfifo((work / kPrefs).c_str(), 0600), 0);
                     return std::optional<fs::path>();
                 },
                 [](const fs::path& work, const fs::path&) { EXPECT_TRUE(fs::is_fifo(work / kPrefs)); }},
        SaveCase{"SymlinkToADevice",
                 [](const fs::path& work, const fs::path&) {
                     // The device accepts any write, so the save can fail here only by looking at
                     // what kind of file it reached.
                     fs::create_symlink("/dev/null", work / kPrefs);
                     return std::optional<fs::path>();
                 },
                 nullptr},
        SaveCase{"Directory",
                 [](const fs::path& work, const fs::path&) {
                     // The inner folder makes the directory non-empty, and finding it afterwards
                     // shows that the directory was not replaced.
                     fs::create_directories(work / kPrefs / "inside");
                     return std::optional<fs::path>();
                 },
                 [](const fs::path& work, const fs::path&) {
                     EXPECT_TRUE(fs::is_directory(work / kPrefs / "inside"));
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreferencesRead, ReadsTheFirstFourBytesOfARegularFile)
{
    ScratchFolder folder;
    // 258 needs two bytes (1 and 2) and -2 has its high bits set, so the round trip covers more
    // than the lowest byte and keeps the sign.
    for (const std::int32_t port : {1, 5, 258, -2}) {
        vellmar::writePreferredPort(kPrefs, port);
        EXPECT_EQ(vellmar::readPreferredPort(kPrefs), port);
    }
    // Eleven bytes, of which only the first four may count.
    folder.write(kPrefs, kPort3 + "ignored");
    EXPECT_EQ(vellmar::readPreferredPort(kPrefs), 3);
    folder.write("elsewhere.pref", bytes({0, 0, 0, 4}));
    // The name must be free first, as create_symlink fails on an existing one.
    fs::remove(kPrefs);
    fs::create_symlink(folder.path() / "elsewhere.pref", kPrefs);
    EXPECT_EQ(vellmar::readPreferredPort(kPrefs), 4);
}

// A name that leads to no regular file holding four bytes: an I/O error at
// once, and nothing there is changed.
TEST(PreferencesRead, AnythingButAFileOfFourBytesIsAnIOError)
{
    // The short and empty files hold too few bytes. The FIFO would block an ordinary open for
    // reading, and /dev/zero would readily supply four bytes, so those two need the file's type to
    // be checked.
    const std::vector<std::pair<const char*, std::function<void(const ScratchFolder&)>>> rows = {
        {"missing", [](const ScratchFolder&) {}},
        {"short", [](const ScratchFolder& f) { f.write(kPrefs, bytes({0, 0, 3})); }},
        {"empty", [](const ScratchFolder& f) { f.write(kPrefs, ""); }},
        {"directory", [](const ScratchFolder& f) { fs::create_directories(f.path() / kPrefs / "inside"); }},
        {"fifo without a writer", [](const ScratchFolder& f) { ::mkfifo((f.path() / kPrefs).c_str(), 0600); }},
        {"link to a device", [](const ScratchFolder& f) { fs::create_symlink("/dev/zero", f.path() / kPrefs); }},
        {"dangling link", [](const ScratchFolder& f) { fs::create_symlink("nowhere", f.path() / kPrefs); }},
    };
    for (const auto& [name, plant] : rows) {
        // A new folder for each row, so nothing planted by one is found by the next.
        ScratchFolder folder;
        plant(folder);
        EXPECT_THROW(vellmar::readPreferredPort(kPrefs), dashkin::io::IOException) << name;
    }
}

} // namespace
