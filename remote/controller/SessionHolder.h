#pragma once
// Which running copy of the program holds an open device map session.
//
// Copies of the program that share a state file (SessionLedgerFile.h) tell
// apart the sessions of a copy that runs from those of one that has ended:
// each copy that keeps sessions in the file holds, for as long as it runs,
// an exclusive lock (flock) on a file of its own in the folder
// "<state file>.copies": its name is the copy's token, 16 random bytes
// written as 32 lowercase hex digits, which the state file names beside
// each session the copy holds. The system lets the lock go when the process
// ends, however it ends (a kill or a crash too), and no process can take it
// over by reusing an ended one's pid: a copy runs exactly while its lock
// cannot be had. Its file goes at its quit, or, after a kill, at the hands
// of whoever finds it ended. The file is opened close-on-exec, so no program
// started from this one keeps the lock alive.
//
// A holder counts as ended only on proof: its file found and its lock had,
// or its file missing from a copies folder that reads cleanly (or that does
// not stand at all). Whatever cannot be told (the folder a symbolic link or
// a plain file, a token's name held by something that is not a regular file,
// a file that cannot be opened or locked) counts as running: a session is
// never ended under a copy that may still use it.
//
// Everything found in the folder is untrusted: only names of 32 hex digits
// are looked at, a symbolic link is never followed, nor is the folder itself
// one.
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

    // This copy's token, made at the first call, one for the copy's life;
    // its file is made and locked in the copies folder beside `file` (whose
    // folder must stand), tried again at each call until that works. Where
    // it cannot be (the folder unusable), the token is still given: the
    // sessions the file names it for count as running while nobody can
    // tell, and are ended by another copy only once the folder reads
    // cleanly without the token's file. None only when no random token can
    // be had.
    std::optional<HolderToken> claim();
    // Says once on standard error, when the last claim failed, what it
    // could not do and what follows: for a write that kept sessions.
    void tellIfNotHeld() const;
    // The token claim() made, if it has.
    std::optional<HolderToken> token() const;
    // Whether its file is made and locked.
    bool held() const;

private:
    bool _lockFileLocked(const char*& failed);

    const std::filesystem::path _file;
    mutable std::mutex _lock;  // a leaf
    std::optional<HolderToken> _token;
    int _folder = -1;  // the copies folder, while the file stands
    int _fd = -1;      // the locked file
    std::string _failure;  // what the last claim could not do
};

// What one look can tell of a holder.
enum class HolderState : uint8_t { Runs, Ended, Untold };

// One look at the other copies. A copy found ended has its file removed.
// Answers are kept for the look's life.
class HolderProbe {
public:
    explicit HolderProbe(const std::filesystem::path& file);
    ~HolderProbe();
    HolderProbe(const HolderProbe&) = delete;
    HolderProbe& operator=(const HolderProbe&) = delete;

    HolderState state(const HolderToken& token);
    // Whether the copy of a token may still run: what cannot be told does.
    bool running(const HolderToken& token) { return state(token) != HolderState::Ended; }
    // Whether a copy other than `mine` may run: the folder cannot be read,
    // or it holds a file of a copy that is not found ended.
    bool othersRun(const std::optional<HolderToken>& mine);
    // Looks at every copy's file in the folder (removing those of ended copies).
    void sweep();

private:
    enum class Folder : uint8_t { Open, Missing, Broken };
    // The tokens named in the folder; none when it cannot be read.
    std::optional<std::vector<HolderToken>> _tokens();

    int _fd = -1;
    Folder _folder = Folder::Broken;
    std::vector<std::pair<HolderToken, HolderState>> _seen;
};

}  // namespace qz::varnelcore::tools::remote
