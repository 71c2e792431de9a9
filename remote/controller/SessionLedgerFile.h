#pragma once
// The device map sessions the program began and has not seen ended, kept
// in a small file of the user's state folder as they open and end, so that
// a later run ends those a quit, a kill or a crash left open:
// $XDG_STATE_HOME/varnel/open-map-sessions, by default
// ~/.local/state/varnel/open-map-sessions.
//
// The file (little-endian):
//   8 bytes "VRNLOPEN", u16 format 3, u32 count (at most kMaxOpenSessions),
//   per session: u8 holder length: 0 (no copy holds it), 16 (the token of
//   the copy that holds it, SessionHolder.h, follows) or 255 (not known: a
//   line of an older file whose holders could not be read), the token,
//   u8 device id length (0 to 16; 0: not known), the id,
//   u8 host length (1 to 255), the host (printable ASCII),
//   u16 port (not 0), u16 begin reply length (6 to kMaxBeginReply), the reply;
//   nothing after the last session.
// So a session and its holder are written, flushed and read as one: a kill
// or a power cut never leaves one without the other.
// Formats 1 and 2, written before, are read: format 2 is format 3 without
// the holder, format 1 format 2 without the id. Their holders were kept
// beside the file, in "open-map-sessions.holders" (8 bytes "VRNLHELD",
// u16 format 1, u32 count, per session the holder's token and the session
// as format 2): a session it names has that holder, one it does not name
// none; where it stands but cannot be read, every session's holder is not
// known. Once the file is written anew (format 3), a sound holders' file
// goes.
// The file holds the newest kMaxOpenSessions sessions: older ones are
// dropped as it is written, each with a log line.
// It is read as untrusted input: a file that is not one (foreign), breaks
// these rules (damaged) or is larger than any such file can be is ignored,
// with a log line. It is written whole or not at all (ReplacingFile). A
// symbolic link at its path is neither read nor written through, and stays.
//
// Copies of the program running at once share the file: each change goes
// in under an exclusive lock (flock) on "open-map-sessions.lock" beside it,
// which stays, and merges with what the others wrote (mergeOpenSessions).
// Each names itself the holder of the sessions it holds. A session no copy
// holds, or whose holder has ended, is free for a copy to take over
// (sessionsOfEndedCopies); one whose holder is not known only once no other
// copy may run.
//
// A write killed between naming its new file and the rename leaves it
// beside the file under a hidden name (ReplacingFile); the next start takes
// the sessions of a whole one and removes it (recoverInterruptedWrites).
//
// The program reads and writes all of these on one thread (LedgerWriter.h).
#include "remote/controller/SessionHolder.h"
#include "remote/controller/SessionLedger.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::remote {

inline constexpr size_t kMaxOpenSessions = 64;
inline constexpr size_t kMaxBeginReply = 1024;

// The file in the user's state folder; empty when neither XDG_STATE_HOME
// nor HOME names an absolute folder (said on standard error, as a relative
// XDG_STATE_HOME is).
std::filesystem::path openSessionsFile();

// A session as the file keeps it, with the copy that holds it.
struct HeldSession {
    OpenSession session;
    std::optional<HolderToken> holder;  // none: no copy holds it (an older version's, or a copy without a token)
    bool holderNotKnown = false;        // an older file's, whose holders could not be read
    bool operator==(const HeldSession&) const = default;
};

// `dropped`, when given, gets the sessions left out for the cap, oldest first.
std::vector<uint8_t> encodeHeldSessions(const std::vector<HeldSession>& sessions,
                                        std::vector<const OpenSession*>* dropped = nullptr);
// The same, no copy holding any of them.
std::vector<uint8_t> encodeOpenSessions(const std::vector<OpenSession>& sessions);
// Empty optional, with the reason in `why`, when the bytes are not such a
// file. Lines of the formats before holders have none.
std::optional<std::vector<HeldSession>> decodeHeldSessions(const std::vector<uint8_t>& bytes, std::string& why);
std::optional<std::vector<OpenSession>> decodeOpenSessions(const std::vector<uint8_t>& bytes, std::string& why);

// The sessions the file holds; none (logged) when it cannot be read or is
// not a sound file (a symbolic link included); none, silently, when nothing
// stands at its path.
std::vector<OpenSession> readOpenSessionsFile(const std::filesystem::path& file);
// The same with their holders (an older file's from the holders' file beside it).
std::vector<HeldSession> readHeldSessions(const std::filesystem::path& file);
// Writes `sessions` in place of the regular file at that path, or, when
// there are none, removes the file, but only a sound file of this format:
// anything else there (a foreign file, a folder, a FIFO) is left alone, with
// a log line. A symbolic link is left alone in both cases, never written
// through: sessions to keep then fail.
// False (logged, and said in `why` when given) when that failed; the
// previous file is then as it was.
bool writeHeldSessions(const std::filesystem::path& file, const std::vector<HeldSession>& sessions,
                       std::string* why = nullptr);
// The same, no copy holding any of them.
bool writeOpenSessionsFile(const std::filesystem::path& file, const std::vector<OpenSession>& sessions,
                           std::string* why = nullptr);

// What one copy writes, given what the file holds now (none: it could not
// be read, and is replaced): the file's sessions, less those this copy
// ended, each with its holder as the file names it, and the ones it holds,
// named as its own (`mine`). A held session the file held before and holds
// no more was ended by another copy (or left for the cap): it is not
// brought back. So no copy drops sessions it never knew, nor brings back
// those another one ended. A held session takes the place of its line in
// the file (an id it took since, the holder it took it over from).
std::vector<HeldSession> mergeOpenSessions(const std::optional<std::vector<HeldSession>>& inFile,
                                           const SessionLedger::FileChanges& changes,
                                           const std::optional<HolderToken>& mine);
// The longest pause between two tries of a lock another copy holds: a
// wait wakes a few times a second at most.
inline constexpr std::chrono::milliseconds kLockTryMaxPause{250};
// How long a change waits for the lock another copy holds: at most `most`,
// trying without blocking, and not once `stop` (asked after each try) says
// so. Each pause is twice the last, from `firstPause` up to
// kLockTryMaxPause, spent in `pause` (a sleep, unless given: one that a
// stop may end early).
struct LockWait {
    std::optional<std::chrono::milliseconds> most;  // none: as long as it takes
    std::function<bool()> stop;
    std::chrono::milliseconds firstPause{10};
    std::function<void(std::chrono::milliseconds)> pause;
};
// What became of a change: written (or nothing to write), not tried since
// another copy held the lock past the wait, or failed (`why`).
struct FileUpdate {
    enum class Result { Written, LockBusy, Failed };
    Result result = Result::Written;
    std::string why;
    explicit operator bool() const { return result == Result::Written; }
};
// Brings one copy's changes to the file, under the lock, merged; the file
// is written only when that changes it. With `holder`, the file names that
// copy as the holder of every session it holds (the first session it holds
// makes its token). Not written (logged), the file is as it was.
FileUpdate updateOpenSessionsFile(const std::filesystem::path& file, const SessionLedger::FileChanges& changes,
                                  SessionHolder* holder = nullptr, const LockWait& wait = {});

// The sessions of a sound file of ours at `file`, with their holders (an
// older file's from the holders' file beside it); none, with the reason in
// `why`, when anything else or nothing stands there. `format`, when given,
// gets the file's format.
std::optional<std::vector<HeldSession>> readSoundOpenSessions(const std::filesystem::path& file, std::string& why,
                                                              uint16_t* format = nullptr);
inline constexpr uint16_t kOpenSessionsFormat = 3;
// Whether nothing at all stands at `path` (a dangling symbolic link is something).
bool nothingAt(const std::filesystem::path& path);

// "<file>.holders": where older versions named the holders.
std::filesystem::path holdersFile(const std::filesystem::path& file);
// That file's bytes, for the sessions and tokens given.
std::vector<uint8_t> encodeHolders(const std::vector<std::pair<HolderToken, OpenSession>>& held);
// Removes that file once the file names the holders itself: only a sound
// one (anything else there is left alone, logged).
void removeOlderHolders(const std::filesystem::path& file);

// The file's sessions, read without its lock, told apart by their holders:
// those of copies that have ended (or that no copy holds) and not this
// copy's (`mine`), which this copy may take over, and how many may still
// be held by a running copy (which includes those whose holder cannot be
// told). Copies found ended have their token's file removed.
struct SessionsByHolder {
    std::vector<OpenSession> ofEndedCopies;
    size_t ofRunningCopies = 0;
};
// `why`, when given, gets the reason a file that stands could not be read.
SessionsByHolder sessionsOfEndedCopies(const std::filesystem::path& file, const std::optional<HolderToken>& mine,
                                       std::string* why = nullptr);

// The files that killed writes of the file (or of an older version's
// holders' file) left beside them: under the file's lock, waited for as
// `wait` says (busy: they stay, for a later try), the sessions of each
// whole one join the file with their holders (but those of a copy found
// running, which ended them since), then they are removed. Failed: they stay, for
// the next start. A symbolic link of such a name is neither read nor removed.
FileUpdate recoverInterruptedWrites(const std::filesystem::path& file, const LockWait& wait);

}  // namespace qz::varnelcore::tools::remote
