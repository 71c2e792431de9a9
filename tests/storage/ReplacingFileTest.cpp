// Saves that replace the user's file only whole: what a crash leaves, the
// permission bits and links of the replaced file, a folder in the way.
#include "storage/ReplacingFile.h"
#include "storage/SimpleFileBasedStorageIO.h"
#include "tests/storage/FailingFileCalls.h"
#include "tests/storage/StorageTestFiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

using namespace qz::varnelcore::slam::storage;
namespace fs = std::filesystem;

namespace {

using storage_test::readAll;
using storage_test::TempDir;

bool replaceWith(const fs::path& target, const std::string& bytes, std::string* why = nullptr) {
    ReplacingFile file(target.string());
    const bool ok = file.open() && file.write(bytes.data(), bytes.size()) && file.commit();
    if (why) *why = file.failureText();
    return ok;
}

}  // namespace

// A save killed in the middle of its writes (SIGKILL: no destructor, no
// clean-up) leaves the old file whole and nothing beside it.
TEST(ReplacingFile, ProcessKilledMidSaveLeavesTheOldFileAndNothingElse) {
    TempDir dir;
    const fs::path target = dir.path() / "map.cvcm";
    std::ofstream(target, std::ios::binary) << "the old map";
    {
        ReplacingFile probe(target.string());
        ASSERT_TRUE(probe.open());
        if (!probe.isUnnamed()) GTEST_SKIP() << "this file system refuses unnamed files; the named fallback is used";
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ReplacingFile file(target.string());
        const std::string piece(64 * 1024, 'n');
        if (!file.open() || !file.write(piece.data(), piece.size())) ::_exit(2);
        const char one = 1;
        if (::write(ready[1], &one, 1) != 1) ::_exit(3);
        while (file.write(piece.data(), piece.size())) ::usleep(1000);  // still saving when killed
        ::_exit(4);
    }
    ::close(ready[1]);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the child never started its save";
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(dir.names(), std::set<std::string>{"map.cvcm"});
    EXPECT_EQ(readAll(target), "the old map");
}

TEST(ReplacingFile, KeepsTheModeAndFollowsLinks) {
    TempDir dir;
    const fs::path real = dir.path() / "maps" / "real.cvcm";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << "old";
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const fs::path link = dir.path() / "link.cvcm";
    fs::create_symlink("maps/real.cvcm", link);  // relative, as users make them

    ASSERT_TRUE(replaceWith(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(fs::read_symlink(link), "maps/real.cvcm");
    EXPECT_EQ(readAll(real), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.names(), (std::set<std::string>{"link.cvcm", "maps"}));

    // A dangling link: the file it names is created.
    const fs::path dangling = dir.path() / "dangling.cvcm";
    fs::create_symlink("maps/fresh.cvcm", dangling);
    ASSERT_TRUE(replaceWith(dangling, "fresh"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(readAll(dir.path() / "maps" / "fresh.cvcm"), "fresh");
}

TEST(ReplacingFile, AFolderInTheWayFailsWithAReason) {
    TempDir dir;
    const fs::path folder = dir.path() / "map.cvcm";
    fs::create_directory(folder);
    std::string why;
    EXPECT_FALSE(replaceWith(folder, "x", &why));
    EXPECT_NE(why.find("is a folder"), std::string::npos) << why;

    // A folder that appears while the save runs: the commit fails and says why.
    const fs::path later = dir.path() / "later.cvcm";
    SimpleFileBasedStorageIO io(later.wstring(), true);
    ASSERT_TRUE(io.open());
    ASSERT_TRUE(io.write("x", 1));
    fs::create_directory(later);
    fs::create_directory(later / "keep");
    EXPECT_FALSE(io.commit());
    EXPECT_NE(io.failureText(), "");
    EXPECT_TRUE(fs::is_directory(later / "keep"));
    EXPECT_EQ(dir.names(), (std::set<std::string>{"map.cvcm", "later.cvcm"}));
}

// The rename reaches the disk with its folder: a folder that cannot be
// flushed leaves the new file in place, but the save is not called durable.
TEST(ReplacingFile, AFolderThatCannotBeFlushedIsReported) {
    TempDir dir;
    const fs::path target = dir.path() / "map.cvcm";
    for (const bool flushFails : {false, true}) {
        SCOPED_TRACE(flushFails ? "folder flush fails" : "folder flushed");
        storage_test::writeAll(target, "old");
        SimpleFileBasedStorageIO io(target.wstring(), true);
        ASSERT_TRUE(io.open());
        ASSERT_TRUE(io.write("new", 3));
        storage_test::failFolderFlush(flushFails);
        const bool committed = io.commit();
        storage_test::failFolderFlush(false);
        EXPECT_TRUE(committed);
        EXPECT_EQ(readAll(target), "new");
        EXPECT_EQ(io.notDurable(), flushFails);
        EXPECT_EQ(dir.names(), std::set<std::string>{"map.cvcm"});
    }
    ReplacingFile file(target.string());
    ASSERT_TRUE(file.open());
    storage_test::failFolderFlush(true);
    EXPECT_TRUE(file.commit());
    storage_test::failFolderFlush(false);
    EXPECT_TRUE(file.notDurable());
    EXPECT_EQ(file.failureText(), "cannot flush the folder " + dir.path().string() + " to the disk (Input/output error)");
}
