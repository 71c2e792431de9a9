// A copy of the program as the holder of its map sessions: its token's file
// in the copies folder, locked while it runs; what another copy's look makes
// of whatever stands at a token's name.
#include "remote/controller/SessionHolder.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
// nobody locks (a killed copy's) ended, and removes it; a name with no file
// in a folder that reads cleanly, ended. Whatever cannot be told (a
// symbolic link, even to a locked file, a folder, a FIFO at the token's
// name; a copies folder that is a link or a plain file) counts as running,
// and stays as it is.
TEST(SessionHolder, ACopyEndsOnlyOnProof) {
    const fs::path dir = varnel::test::freshTestFolder("holder");
    const fs::path file = dir / "open-map-sessions";
    const fs::path folder = copiesFolder(file);
    EXPECT_EQ(HolderProbe(file).state(kOther), HolderState::Ended) << "no copies folder: no copy runs";
    EXPECT_FALSE(HolderProbe(file).othersRun(std::nullopt));
    auto mine = std::make_unique<SessionHolder>(file);
    EXPECT_FALSE(mine->token()) << "no token before the first need";
    const auto token = mine->claim();
    ASSERT_TRUE(token);
    EXPECT_TRUE(mine->held());
    EXPECT_EQ(mine->claim(), token) << "one token for the copy's life";
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const fs::path minePath = folder / holderName(*token);
    ASSERT_TRUE(fs::is_regular_file(minePath));

    const fs::path other = folder / holderName(kOther);
    struct Case {
        const char* name;
        std::function<void()> make;
        HolderState state;
        bool stays;
    } cases[] = {
        {"a file nobody locks", [&] { std::ofstream(other).put('x'); }, HolderState::Ended, false},
        {"a symbolic link to a running copy's file", [&] { fs::create_symlink(minePath, other); }, HolderState::Untold,
         true},
        {"a dangling symbolic link", [&] { fs::create_symlink(dir / "nowhere", other); }, HolderState::Untold, true},
        {"a folder", [&] { fs::create_directory(other); }, HolderState::Untold, true},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0); }, HolderState::Untold, true},
        {"nothing", [] {}, HolderState::Ended, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        HolderProbe probe(file);
        EXPECT_EQ(probe.state(*token), HolderState::Runs);
        EXPECT_EQ(probe.state(kOther), c.state);
        EXPECT_EQ(probe.running(kOther), c.state != HolderState::Ended);
        std::error_code ec;
        EXPECT_EQ(fs::exists(fs::symlink_status(other, ec)), c.stays);
        EXPECT_TRUE(fs::is_regular_file(minePath)) << "a look took a running copy's file";
        EXPECT_EQ(HolderProbe(file).othersRun(token), c.stays) << "whether another copy may run";
        EXPECT_TRUE(HolderProbe(file).othersRun(std::nullopt)) << "this copy runs, to another";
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
    EXPECT_EQ(HolderProbe(file).state(*token), HolderState::Ended);

    // A copies folder that cannot be read cleanly tells nothing.
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "the copies folder a symbolic link" : "the copies folder a plain file");
        fs::remove_all(folder);
        if (link) fs::create_directory_symlink(dir, folder);
        else std::ofstream(folder).put('x');
        HolderProbe probe(file);
        EXPECT_EQ(probe.state(kOther), HolderState::Untold);
        EXPECT_TRUE(probe.othersRun(std::nullopt));
        fs::remove(folder);
    }
    fs::remove_all(dir);
}

// Where the copies folder cannot be used (a symbolic link stands there, it
// is never followed; a plain file), the copy still has a token, which its
// sessions are written with, holds no file, and says so once on standard
// error; what stands there stays. Once the folder can be used, the next
// claim makes the token's file.
TEST(SessionHolder, ACopyThatCannotHoldItsSessionsSaysSo) {
    const fs::path dir = varnel::test::freshTestFolder("holder-link");
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a symbolic link" : "a plain file");
        // A file of its own each: each file's notice is said once a run.
        const fs::path file = dir / (link ? "open-map-sessions" : "other-sessions");
        fs::create_directory(dir / "elsewhere");
        if (link) fs::create_directory_symlink(dir / "elsewhere", copiesFolder(file));
        else std::ofstream(copiesFolder(file)).put('x');
        SessionHolder holder(file);
        testing::internal::CaptureStderr();
        const auto token = holder.claim();
        EXPECT_EQ(holder.claim(), token);
        holder.tellIfNotHeld();
        holder.tellIfNotHeld();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(token);
        EXPECT_FALSE(holder.held());
        EXPECT_EQ(said.find("varnel: cannot mark the open device map sessions of this copy of the program as its own"),
                  0u)
            << said;
        EXPECT_NE(said.find(copiesFolder(file).string()), std::string::npos) << said;
        EXPECT_NE(said.find("another copy of the program may end them while this one runs"), std::string::npos)
            << said;
        EXPECT_EQ(said.find("varnel:", 1), std::string::npos) << "said more than once: " << said;
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(copiesFolder(file))), link);

        fs::remove(copiesFolder(file));
        EXPECT_EQ(holder.claim(), token);
        EXPECT_TRUE(holder.held());
        EXPECT_EQ(HolderProbe(file).state(*token), HolderState::Runs);
        fs::remove_all(dir / "elsewhere");
    }
    fs::remove_all(dir);
}
