#pragma once
// Which running copy of the program holds an open device map session.
//
// Copies of the program that share a state file (SessionLedgerFile.h) tell
// apart the sessions of a copy that runs from those of one that has ended:
// each copy that keeps sessions in the file holds, for as long as it runs,
// an exclusive lock (flock) on a file of its own in the folder
// "<state file>.copies": its name is the copy's token, 16 random bytes
// written as 32 lowercase hex digits. The system lets the lock go when the
// process ends, however it ends (a kill or a crash too), and no process can
// take it over by reusing an ended one's pid: a copy runs exactly while its
// lock cannot be had. Its file goes at its quit, or, after a kill, at the
// hands of whoever finds it ended. The file is opened close-on-exec, so no
// program started from this one keeps the lock alive.
//
// Everything found in the folder is untrusted: only names of 32 hex digits
// are looked at, a symbolic link is never followed (it holds no lock, and
// stays), nor is the folder itself one.
#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::varnelcore::tools::remote {

using HolderToken = std::array<uint8_t, 16>;

// "<file>.copies"
std::filesystem::path copiesFolder(const std::filesystem::path& file);
// The token as its file's name, and back; none for any other name.
std::string holderName(const HolderToken& token);
std::optional<HolderToken> holderOfName(std::string_view name);

// This copy of the program as the holder of its sessions in `file`.
class SessionHolder {
public:
    explicit SessionHolder(std::filesystem::path file);
    // Removes its file; the lock goes with it.
    ~SessionHolder();
    SessionHolder(const SessionHolder&) = delete;
    SessionHolder& operator=(const SessionHolder&) = delete;

    // This copy's token; its file is made and locked at the first call, in
    // the copies folder beside `file` (whose folder must stand). None, logged
    // once, when that cannot be done: this copy's sessions are then told
    // apart from no ended copy's.
    std::optional<HolderToken> claim();
    // The token claim() made, if it has.
    std::optional<HolderToken> token() const;

private:
    const std::filesystem::path _file;
    mutable std::mutex _lock;  // a leaf
    HolderToken _token{};
    int _folder = -1;  // the copies folder, while the file stands
    int _fd = -1;      // the locked file
    bool _failed = false;
};

// One look at the other copies: whether the copy of a token still runs. A
// copy found ended has its file removed. Answers are kept for the look's life.
class HolderProbe {
public:
    explicit HolderProbe(const std::filesystem::path& file);
    ~HolderProbe();
    HolderProbe(const HolderProbe&) = delete;
    HolderProbe& operator=(const HolderProbe&) = delete;

    bool running(const HolderToken& token);
    // Looks at every copy's file in the folder (removing those of ended copies).
    void sweep();

private:
    int _folder = -1;
    std::vector<std::pair<HolderToken, bool>> _seen;
};

}  // namespace qz::varnelcore::tools::remote
