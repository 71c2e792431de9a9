#pragma once
// The device map sessions the program began and has not seen ended, kept
// in a small file of the user's state folder as they open and end, so that
// a later run ends those a quit, a kill or a crash left open:
// $XDG_STATE_HOME/varnel/open-map-sessions, by default
// ~/.local/state/varnel/open-map-sessions.
//
// The file (little-endian):
//   8 bytes "VRNLOPEN", u16 format 2, u32 count (at most kMaxOpenSessions),
//   per session: u8 device id length (0 to 16; 0: not known), the id,
//   u8 host length (1 to 255), the host (printable ASCII),
//   u16 port (not 0), u16 begin reply length (6 to kMaxBeginReply), the reply;
//   nothing after the last session.
// Format 1, written before devices were told apart by their ids, is the
// same without the id: it is read, its sessions with no id known.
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
//
// Which running copy holds which of its sessions is kept beside it, in
// "open-map-sessions.holders" (the file itself stays as every version of the
// program reads and writes it, so none drops the others' sessions):
//   8 bytes "VRNLHELD", u16 format 1, u32 count (at most kMaxOpenSessions),
//   per session: its holder's 16-byte token (SessionHolder.h), then the
//   session as the file holds it (format 2); nothing after the last one.
// It is written whole under the same lock, just before the file, but not
// flushed to the disk: it speaks of running copies, which a power cut ends.
// A session of the file that it does not name (kept by an older version, or
// by a copy that could not make its token), or whose holder has ended, is
// free for any copy to take over (sessionsOfEndedCopies). It is read as
// untrusted input too: one that cannot be read names no holder.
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

// `dropped`, when given, gets the sessions left out for the cap, oldest first.
std::vector<uint8_t> encodeOpenSessions(const std::vector<OpenSession>& sessions,
                                        std::vector<const OpenSession*>* dropped = nullptr);
// Empty optional, with the reason in `why`, when the bytes are not such a file.
std::optional<std::vector<OpenSession>> decodeOpenSessions(const std::vector<uint8_t>& bytes, std::string& why);

// The sessions the file holds; none (logged) when it cannot be read or is
// not a sound file (a symbolic link included); none, silently, when nothing
// stands at its path.
std::vector<OpenSession> readOpenSessionsFile(const std::filesystem::path& file);
// Writes `sessions` in place of the regular file at that path, or, when
// there are none, removes the file, but only a sound file of this format:
// anything else there (a foreign file, a folder, a FIFO) is left alone, with
// a log line. A symbolic link is left alone in both cases, never written
// through: sessions to keep then fail.
// False (logged, and said in `why` when given) when that failed; the
// previous file is then as it was.
bool writeOpenSessionsFile(const std::filesystem::path& file, const std::vector<OpenSession>& sessions,
                           std::string* why = nullptr);

// What one copy writes, given what the file holds now (none: it could not
// be read, and is replaced): the file's sessions, less those this copy
// ended, and the ones it holds. A held session the file held before and
// holds no more was ended by another copy (or left for the cap): it is not
// brought back. So no copy drops sessions it never knew, nor brings back
// those another one ended. A held session takes the place of its line in
// the file (an id it took since).
std::vector<OpenSession> mergeOpenSessions(const std::optional<std::vector<OpenSession>>& inFile,
                                           const SessionLedger::FileChanges& changes);
// How long a change waits for the lock another copy holds: at most `most`,
// trying without blocking, and not once `stop` (polled) says so.
struct LockWait {
    std::optional<std::chrono::milliseconds> most;  // none: as long as it takes
    std::function<bool()> stop;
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
// is written only when that changes it. With `holder`, the holders' file
// names that copy as the holder of every session it holds (the first
// session it holds makes its token). Not written (logged), the file is as
// it was.
FileUpdate updateOpenSessionsFile(const std::filesystem::path& file, const SessionLedger::FileChanges& changes,
                                  SessionHolder* holder = nullptr, const LockWait& wait = {});

// A session and the copy that holds it, as the holders' file keeps them.
struct HeldSession {
    HolderToken holder{};
    OpenSession session;
    bool operator==(const HeldSession&) const = default;
};
// "<file>.holders"
std::filesystem::path holdersFile(const std::filesystem::path& file);
std::vector<uint8_t> encodeHolders(const std::vector<HeldSession>& held);
std::optional<std::vector<HeldSession>> decodeHolders(const std::vector<uint8_t>& bytes, std::string& why);
// The holders' file as it stands; none when there is none or it cannot be read.
std::vector<HeldSession> readHolders(const std::filesystem::path& file);

// The file's sessions, read without its lock, told apart by their holders:
// those of copies that have ended (or that name none) and not this copy's
// (`mine`), which this copy may take over, and how many running copies hold.
// Copies found ended have their token's file removed.
struct SessionsByHolder {
    std::vector<OpenSession> ofEndedCopies;
    size_t ofRunningCopies = 0;
};
// `why`, when given, gets the reason a file that stands could not be read.
SessionsByHolder sessionsOfEndedCopies(const std::filesystem::path& file, const std::optional<HolderToken>& mine,
                                       std::string* why = nullptr);

// The files that killed writes of the file or of its holders' file left
// beside them: under the file's lock, waited for as `wait` says (busy: they
// stay, for a later try), the sessions of each whole one that no running
// copy holds join the file, then they are removed. Failed: they stay, for
// the next start. A symbolic link of such a name is neither read nor removed.
FileUpdate recoverInterruptedWrites(const std::filesystem::path& file, const LockWait& wait);

}  // namespace qz::varnelcore::tools::remote
