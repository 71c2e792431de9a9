// A copy of the program as the holder of its map sessions: its token's file
// in the copies folder, locked while it runs; what another copy's look makes
// of whatever stands at a token's name.
#include "remote/controller/SessionHolder.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

using namespace qz::varnelcore::tools::remote;
namespace fs = std::filesystem;

namespace {

const HolderToken kOther = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0xF0};

}  // namespace

// Only 32 lowercase hex digits name a token: nothing else found in the
// folder ever becomes a path.
TEST(SessionHolder, OnlyTokensAreNames) {
    EXPECT_EQ(holderName(kOther), "0102030405060708090a0b0c0d0e0ff0");
    EXPECT_EQ(holderOfName(holderName(kOther)), kOther);
    for (const char* name : {"", "0102030405060708090a0b0c0d0e0f", "0102030405060708090a0b0c0d0e0ff00",
                             "0102030405060708090A0B0C0D0E0FF0", "0102030405060708090a0b0c0d0e0f/0",
                             "../../../../../../../../etc/passwd", ".102030405060708090a0b0c0d0e0ff0",
                             "0102030405060708090a0b0c0d0e0fg0"}) {
        EXPECT_FALSE(holderOfName(name)) << name;
    }
}

// A copy runs exactly while its token's file is locked: a look finds a
// claimed holder running and, once it has quit, its file gone; a file
// nobody locks (a killed copy's) ended, and removes it. What holds no lock
// of a copy (a symbolic link, even to a locked file, a folder, nothing)
// counts as ended and stays as it is.
TEST(SessionHolder, ACopyRunsExactlyWhileItsLockIsHeld) {
    const fs::path dir = varnel::test::freshTestFolder("holder");
    const fs::path file = dir / "open-map-sessions";
    const fs::path folder = copiesFolder(file);
    auto mine = std::make_unique<SessionHolder>(file);
    EXPECT_FALSE(mine->token()) << "no token before the first need";
    const auto token = mine->claim();
    ASSERT_TRUE(token);
    EXPECT_EQ(mine->claim(), token) << "one token for the copy's life";
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path minePath = folder / holderName(*token);
    ASSERT_TRUE(fs::is_regular_file(minePath));

    const fs::path other = folder / holderName(kOther);
    struct Case {
        const char* name;
        std::function<void()> make;
        bool stays;
    } cases[] = {
        {"a file nobody locks", [&] { std::ofstream(other).put('x'); }, false},
        {"a symbolic link to a running copy's file", [&] { fs::create_symlink(minePath, other); }, true},
        {"a folder", [&] { fs::create_directory(other); }, true},
        {"nothing", [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        HolderProbe probe(file);
        EXPECT_TRUE(probe.running(*token));
        EXPECT_FALSE(probe.running(kOther));
        std::error_code ec;
        EXPECT_EQ(fs::exists(fs::symlink_status(other, ec)), c.stays);
        EXPECT_TRUE(fs::is_regular_file(minePath)) << "a look took a running copy's file";
        fs::remove_all(other, ec);
    }

    // A sweep removes every ended copy's file, and nothing else.
    std::ofstream(other).put('x');
    std::ofstream(folder / "notes").put('x');
    HolderProbe(file).sweep();
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(fs::exists(folder / "notes"));
    EXPECT_TRUE(fs::exists(minePath));

    mine.reset();
    EXPECT_FALSE(fs::exists(minePath)) << "a quit leaves its file";
    EXPECT_FALSE(HolderProbe(file).running(*token));
    fs::remove_all(dir);
}

// Where the copies folder cannot be used (a symbolic link stands there, it
// is never followed), there is no token, and the link stays.
TEST(SessionHolder, NoTokenWhereTheCopiesFolderIsALink) {
    const fs::path dir = varnel::test::freshTestFolder("holder-link");
    const fs::path file = dir / "open-map-sessions";
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", copiesFolder(file));
    SessionHolder holder(file);
    EXPECT_FALSE(holder.claim());
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(copiesFolder(file)));
    fs::remove_all(dir);
}
