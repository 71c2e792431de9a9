/*
 * Turns lists of open sessions into bytes and back, and stores them in one small state file.
 * Reading goes from readSmallFile through decodeFile, which takes fields in order from a Cursor; a
 * file of an older format then gets its holders from the file beside it in applyOlderHolders.
 * Writing goes from writeHeldSessions through encodeHeldSessions to a ReplacingFile. A decoding
 * step that fails puts its reason in `why` and gives up the whole file, so no partial list comes
 * out. These functions take no lock and keep no state between calls beyond the log source.
 */
#include "remote/controller/SessionLedgerFile.h"

#include "norg/core/log/LogSource.h"
#include "platform/UserNotice.h"
#include "storage/ReplacingFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace qz::varnelcore::tools::remote {

namespace {

norg::system::util::LogSource s_log("qz.varnelcore.controller.open_sessions");

// Exactly eight characters with no terminator, so sizeof is the number of bytes in the file, and
// takeHead has to compare with memcmp rather than as a string.
constexpr char kMagic[8] = {'V', 'R', 'N', 'L', 'O', 'P', 'E', 'N'};
constexpr uint16_t kFormatWithoutIds = 1;
// Named for what it lacks, but it is also the first format with device ids: decodeFile compares
// against it to decide whether an id is to be read.
constexpr uint16_t kFormatWithoutHolders = 2;
constexpr uint16_t kFormat = kOpenSessionsFormat;
// This and kHolderNotKnown stand where a token's length would, so neither value may ever equal the
// size of a HolderToken; otherwise takeHolder would return before reading the token.
constexpr uint8_t kNoHolder = 0;
constexpr uint8_t kHolderNotKnown = 255;
constexpr char kHoldersMagic[8] = {'V', 'R', 'N', 'L', 'H', 'E', 'L', 'D'};
constexpr uint16_t kHoldersFormat = 1;
constexpr size_t kMaxIdBytes = 16;
// Magic, u16 format and u32 count: 8 + 2 + 4 = 14 bytes, as putHead writes them.
constexpr size_t kHeadBytes = sizeof kMagic + 2 + 4;
constexpr size_t kMinBeginReply = kTicketBytes;
// No sound file is larger: every session at its longest.
constexpr uint64_t kMaxSessionBytes = 1 + kMaxIdBytes + 1 + 255 + 2 + 2 + kMaxBeginReply;
constexpr uint64_t kMaxHolderBytes = 1 + std::tuple_size_v<HolderToken>;
// With a 16-byte token a line takes at most 17 + 1301 bytes, so 64 lines and the 14-byte head make
// 84366. A change to a field's width or limit must be carried into these sums, or readSmallFile
// refuses a sound file for its size.
constexpr uint64_t kMaxFileBytes = kHeadBytes + kMaxOpenSessions * (kMaxHolderBytes + kMaxSessionBytes);
// An older version's holders' file: a token and a session a line.
constexpr uint64_t kMaxHoldersBytes = kMaxFileBytes;

// Low byte first whatever the machine's own order: 0x1234 goes out as 34 12. Bits above the
// sixteenth are cut off by the parameter's type, so callers check or split larger values.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// Reads what is there and no further: every take checks the bytes left.
class Cursor {
public:
    // Keeps a reference, not a copy: the vector must outlive the cursor and must not change while
    // it is read.
    explicit Cursor(const std::vector<uint8_t>& bytes) : _bytes(bytes) {}
    size_t left() const { return _bytes.size() - _at; }
    // All or nothing: on false neither `out` nor the position has changed. Comparing `n` with what
    // is left, rather than adding it to the position, leaves no sum that could overflow.
    bool take(void* out, size_t n) {
        if (n > left()) return false;
        if (n == 0) return true;  // an empty field: `out` may be null (an empty vector's data), which memcpy must not get
        std::memcpy(out, _bytes.data() + _at, n);
        _at += n;
        return true;
    }
    bool take16(uint16_t& v) {
        uint8_t b[2];
        if (!take(b, 2)) return false;
        v = uint16_t(b[0] | (b[1] << 8));
        return true;
    }
    // The low half comes first, matching putHead: 03 00 00 00 reads as 3. If just two or three
    // bytes are left, the low half is consumed before this fails, so a caller must give up then
    // rather than go on reading.
    bool take32(uint32_t& v) {
        uint16_t lo = 0, hi = 0;
        if (!take16(lo) || !take16(hi)) return false;
        v = uint32_t(lo) | (uint32_t(hi) << 16);
        return true;
    }

private:
    const std::vector<uint8_t>& _bytes;
    size_t _at = 0;
};

// Accepts '!' to '~', so no space, control character or byte above 127. Such a byte fails either
// way: where char is signed it is negative and below ' ', where unsigned it is above '~'. An empty
// host passes the loop and is refused at the end.
bool printableHost(const std::string& host) {
    for (const char c : host)
        if (c <= ' ' || c > '~') return false;
    return !host.empty();
}

// Whether a session can be written so that it reads back.
bool writable(const OpenSession& s) {
    // These limits mirror the checks in takeSession and must change together with them. One
    // unsound line would make the decoder refuse the whole file, and with it the other sessions.
    return printableHost(s.device.host) && s.device.host.size() <= 255 && s.device.port != 0 &&
           s.device.id.size() <= kMaxIdBytes && s.beginReply.size() >= kMinBeginReply &&
           s.beginReply.size() <= kMaxBeginReply;
}

// `magic` is a reference to an array, so sizeof gives its 8 bytes and not the size of a pointer.
// The count goes out as two 16-bit halves, low one first, which take32 puts together again.
void putHead(std::vector<uint8_t>& out, const char (&magic)[8], uint16_t format, size_t count) {
    out.insert(out.end(), magic, magic + sizeof magic);
    put16(out, format);
    put16(out, uint16_t(count));
    put16(out, uint16_t(count >> 16));
}

// One session as formats 2 and 3 write it.
void putSession(std::vector<uint8_t>& out, const OpenSession& s) {
    // Each length goes out just ahead of its bytes, so that takeSession knows how much to take.
    // The narrowing casts lose nothing within the limits that writable checks: an id of 16, a host
    // of 255 and a reply of kMaxBeginReply bytes all fit.
    out.push_back(uint8_t(s.device.id.size()));
    out.insert(out.end(), s.device.id.begin(), s.device.id.end());
    out.push_back(uint8_t(s.device.host.size()));
    out.insert(out.end(), s.device.host.begin(), s.device.host.end());
    put16(out, s.device.port);
    put16(out, uint16_t(s.beginReply.size()));
    out.insert(out.end(), s.beginReply.begin(), s.beginReply.end());
}

// The head: the magic, a known format (in `format`) and a count within the cap.
bool takeHead(Cursor& in, const char (&magic)[8], uint16_t lowest, uint16_t highest, uint16_t& format, uint32_t& count,
              std::string& why) {
    char read[sizeof magic];
    if (!in.take(read, sizeof read) || std::memcmp(read, magic, sizeof magic) != 0) {
        why = "not a file of open map sessions";
        return false;
    }
    // `format` is set even when it is then refused, so a caller may see the number of a format it
    // cannot read.
    if (!in.take16(format) || format < lowest || format > highest) {
        why = "an unknown format";
        return false;
    }
    // Callers size a vector by this count before reading a single session, so the cap keeps a
    // damaged count from asking for a huge allocation.
    if (!in.take32(count) || count > kMaxOpenSessions) {
        why = "damaged: a session count beyond " + std::to_string(kMaxOpenSessions);
        return false;
    }
    return true;
}

// A line's holder, as format 3 writes it.
void putHolder(std::vector<uint8_t>& out, const HeldSession& h) {
    // A token wins over holderNotKnown: the flag is written just when there is no token, since one
    // length byte cannot say both.
    if (h.holder) {
        out.push_back(uint8_t(h.holder->size()));
        out.insert(out.end(), h.holder->begin(), h.holder->end());
    } else {
        out.push_back(h.holderNotKnown ? kHolderNotKnown : kNoHolder);
    }
}

bool takeHolder(Cursor& in, HeldSession& h, std::string& why) {
    uint8_t length = 0;
    if (!in.take(&length, 1)) {
        why = "damaged: a holder cut short";
        return false;
    }
    // `h` is expected to be fresh: for both special values the function returns without touching
    // h.holder, which must already be empty.
    h.holderNotKnown = length == kHolderNotKnown;
    if (length == kNoHolder || length == kHolderNotKnown) return true;
    HolderToken token{};
    // Read into a local first, so that h.holder stays empty when the bytes run out. A length other
    // than the token's own is refused, as there would be no telling where the session begins.
    if (length != token.size() || !in.take(token.data(), token.size())) {
        why = "damaged: a holder of a length that cannot be";
        return false;
    }
    h.holder = token;
    return true;
}

// One session; `withId`: format 2 and later, which name the device's id.
bool takeSession(Cursor& in, bool withId, OpenSession& s, std::string& why) {
    // Stays unused without `withId`: the device id is then left empty, which means not known, and
    // sameSession and reachedBy fall back on the address.
    uint8_t idLength = 0;
    if (withId) {
        // The length is checked against the bytes left before the resize, so the take below cannot
        // fail and its result needs no check. The host and the reply are handled the same way. A
        // length of 0 is sound here: the id is not known.
        if (!in.take(&idLength, 1) || idLength > kMaxIdBytes || idLength > in.left()) {
            why = "damaged: a device id of a length that cannot be";
            return false;
        }
        s.device.id.resize(idLength);
        in.take(s.device.id.data(), idLength);
    }
    uint8_t hostLength = 0;
    uint16_t replyLength = 0;
    if (!in.take(&hostLength, 1) || hostLength == 0 || hostLength > in.left()) {
        why = "damaged: a host cut short";
        return false;
    }
    s.device.host.resize(hostLength);
    in.take(s.device.host.data(), hostLength);
    if (!printableHost(s.device.host) || !in.take16(s.device.port) || s.device.port == 0) {
        why = "damaged: a host or port that cannot be";
        return false;
    }
    // The lower limit makes sure that a whole ticket is there, since the end command sends this
    // reply back to the device.
    if (!in.take16(replyLength) || replyLength < kMinBeginReply || replyLength > kMaxBeginReply ||
        replyLength > in.left()) {
        why = "damaged: a ticket of a length that cannot be";
        return false;
    }
    s.beginReply.resize(replyLength);
    in.take(s.beginReply.data(), replyLength);
    return true;
}

// Run after the counted sessions: leftover bytes mean that the count and the content disagree, so
// the file is refused instead of being read in part.
bool takeEnd(const Cursor& in, std::string& why) {
    if (in.left() == 0) return true;
    why = "damaged: bytes after the last session";
    return false;
}

}  // namespace

std::filesystem::path openSessionsFile() {
    std::filesystem::path folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    // An empty or relative HOME counts as none, so the file never lands in a place that depends on
    // the working directory.
    const bool homeFolder = home && *home == '/';
    // A relative XDG_STATE_HOME is to be ignored; one the user set is said to be.
    if (state && *state && *state != '/')
        platform::tellRefusedSetting("XDG_STATE_HOME", state, "is not an absolute path",
                                     homeFolder ? "open map sessions are kept under ~/.local/state instead"
                                                : "no state folder is used");
    if (state && *state == '/') folder = state;
    else if (homeFolder) folder = std::filesystem::path(home) / ".local" / "state";
    else {
        platform::tellUser("no state folder",
                           "no state folder: neither XDG_STATE_HOME nor HOME names an absolute folder, so a device map "
                           "session this program leaves open when it quits, is killed or crashes is not kept for the "
                           "next start to end; such a device refuses new map sessions until it ends it itself");
        // An empty path tells the caller that there is no file to keep. It must be checked for
        // before use, as the functions below do not treat it specially.
        return {};
    }
    return folder / "varnel" / "open-map-sessions";
}

// The pointers put in `dropped` lead into `sessions`, so they are good just as long as that vector
// lives unchanged.
std::vector<uint8_t> encodeHeldSessions(const std::vector<HeldSession>& sessions,
                                        std::vector<const OpenSession*>* dropped) {
    // What cannot be read back is not written; of the rest, the newest
    // kMaxOpenSessions (the last ones) stay.
    std::vector<const HeldSession*> sound;
    for (const HeldSession& h : sessions)
        if (writable(h.session)) sound.push_back(&h);
    if (sound.size() > kMaxOpenSessions) {
        // The first line to stay: of 70 sound sessions with a cap of 64, this points at index 6,
        // so indexes 0 to 5 are dropped. The order of `sessions` is thus what decides age; callers
        // must pass the oldest first.
        const auto oldest = sound.begin() + std::ptrdiff_t(sound.size() - kMaxOpenSessions);
        // Must run before the erase, which ends the use of these iterators. The pointers gathered
        // here lead to the sessions themselves and outlast it.
        if (dropped)
            for (auto it = sound.begin(); it != oldest; ++it) dropped->push_back(&(*it)->session);
        sound.erase(sound.begin(), oldest);
    }
    std::vector<uint8_t> out;
    // The count is taken after the filter and the cap, so it matches the lines that follow; a
    // larger or smaller one would be read back as damage.
    putHead(out, kMagic, kFormat, sound.size());
    for (const HeldSession* h : sound) {
        putHolder(out, *h);
        putSession(out, h->session);
    }
    return out;
}

namespace {
// The sessions as lines no copy holds.
std::vector<HeldSession> unheld(const std::vector<OpenSession>& sessions) {
    std::vector<HeldSession> held;
    // holderNotKnown keeps its default of false, so these lines say that no copy holds them, not
    // that the holder cannot be told.
    for (const OpenSession& s : sessions) held.push_back({s, std::nullopt});
    return held;
}
}  // namespace

std::vector<uint8_t> encodeOpenSessions(const std::vector<OpenSession>& sessions) {
    return encodeHeldSessions(unheld(sessions));
}

namespace {
std::optional<std::vector<HeldSession>> decodeFile(const std::vector<uint8_t>& bytes, std::string& why,
                                                   uint16_t& format) {
    Cursor in(bytes);
    uint32_t count = 0;
    if (!takeHead(in, kMagic, kFormatWithoutIds, kFormat, format, count, why)) return std::nullopt;
    // Every line starts out fresh, with no holder and an empty id, so the fields that an older
    // format lacks keep those values.
    std::vector<HeldSession> sessions(count);
    for (HeldSession& h : sessions) {
        if (format >= kFormat && !takeHolder(in, h, why)) return std::nullopt;
        if (!takeSession(in, format >= kFormatWithoutHolders, h.session, why)) return std::nullopt;
    }
    if (!takeEnd(in, why)) return std::nullopt;
    return sessions;
}

std::vector<OpenSession> sessionsOf(const std::vector<HeldSession>& held) {
    std::vector<OpenSession> sessions;
    for (const HeldSession& h : held) sessions.push_back(h.session);
    return sessions;
}
}  // namespace

// Works on bytes alone and so cannot look at a holders' file: for formats 1 and 2 the holder is
// left empty here, and readSoundOpenSessions is the one that fills it in.
std::optional<std::vector<HeldSession>> decodeHeldSessions(const std::vector<uint8_t>& bytes, std::string& why) {
    uint16_t format = 0;
    return decodeFile(bytes, why, format);
}

std::optional<std::vector<OpenSession>> decodeOpenSessions(const std::vector<uint8_t>& bytes, std::string& why) {
    const auto held = decodeHeldSessions(bytes, why);
    if (!held) return std::nullopt;
    return sessionsOf(*held);
}

// Appended to the whole name instead of replacing an extension, so that it stands in the same
// folder: open-map-sessions.holders.
std::filesystem::path holdersFile(const std::filesystem::path& file) { return file.string() + ".holders"; }

std::vector<uint8_t> encodeHolders(const std::vector<std::pair<HolderToken, OpenSession>>& held) {
    std::vector<uint8_t> out;
    putHead(out, kHoldersMagic, kHoldersFormat, held.size());
    for (const auto& [holder, session] : held) {
        // No length byte goes before the token, unlike in putHolder: this format has a token for
        // each session, and decodeHolders takes its fixed size.
        out.insert(out.end(), holder.begin(), holder.end());
        putSession(out, session);
    }
    return out;
}

namespace {
// An older version's holders' file: each session with its holder.
std::optional<std::vector<std::pair<HolderToken, OpenSession>>> decodeHolders(const std::vector<uint8_t>& bytes,
                                                                              std::string& why) {
    Cursor in(bytes);
    uint16_t format = 0;
    uint32_t count = 0;
    if (!takeHead(in, kHoldersMagic, kHoldersFormat, kHoldersFormat, format, count, why)) return std::nullopt;
    std::vector<std::pair<HolderToken, OpenSession>> held(count);
    for (auto& [holder, session] : held) {
        if (!in.take(holder.data(), holder.size())) {
            why = "damaged: a holder cut short";
            return std::nullopt;
        }
        if (!takeSession(in, true, session, why)) return std::nullopt;
    }
    if (!takeEnd(in, why)) return std::nullopt;
    return held;
}
}  // namespace

namespace {
// The whole of a small regular file at `path`; empty optional, with the
// reason in `why`, when anything else stands there or it is larger than
// `maxBytes`. A symbolic link is never followed: the file is handled the
// same way whatever stands at its path.
std::optional<std::vector<uint8_t>> readSmallFile(const std::filesystem::path& path, uint64_t maxBytes,
                                                  std::string& why) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // The link check comes before file_size and the stream, which would both follow a link. The
    // regular-file check below also has to precede the open, since opening a FIFO can block until
    // something writes to it.
    if (!ec && std::filesystem::is_symlink(status)) {
        why = "a symbolic link, neither read nor written through";
        return std::nullopt;
    }
    if (ec || !std::filesystem::is_regular_file(status)) {
        why = ec ? ec.message() : "not a regular file";
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size(path, ec);
    // Checked before the buffer is made, so that the allocation is never larger than `maxBytes`.
    if (ec || size > maxBytes) {
        why = ec ? ec.message() : "larger than such a file can be";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // A file that grew since its size was read is not taken in part.
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // A file that shrank fails the read itself. One that grew fills the buffer and is found by
    // peek, which sees end of file only when nothing follows. An empty file passes here and is
    // refused later for its missing magic.
    if (!in || in.gcount() != std::streamsize(bytes.size()) || in.peek() != std::ifstream::traits_type::eof()) {
        why = "it could not be read whole";
        return std::nullopt;
    }
    return bytes;
}

// An older version's holders of the sessions of `file`: each session's
// holder as named, or, where the holders' file stands but cannot be read,
// not known.
void applyOlderHolders(const std::filesystem::path& file, std::vector<HeldSession>& sessions) {
    const std::filesystem::path path = holdersFile(file);
    // Without a holders' file the sessions keep an empty holder, which means that no copy holds
    // them.
    if (nothingAt(path)) return;
    std::string why;
    const auto bytes = readSmallFile(path, kMaxHoldersBytes, why);
    const auto held = bytes ? decodeHolders(*bytes, why) : std::nullopt;
    if (!held) {
        s_log.warn("%s cannot be read (%s): whether the copies that kept the sessions of %s still run cannot be told",
                   path.c_str(), why.c_str(), file.c_str());
        // Leaving the holder merely empty would declare the sessions free to take over, although a
        // running copy may still hold them.
        for (HeldSession& h : sessions) h.holderNotKnown = true;
        return;
    }
    for (HeldSession& h : sessions) {
        // Compared with sameSession and not ==, so that a line without an id still finds its
        // holder when the other file has the id. The first match counts.
        const auto named = std::find_if(held->begin(), held->end(),
                                        [&h](const auto& x) { return sameSession(x.second, h.session); });
        if (named != held->end()) h.holder = named->first;
    }
}
}  // namespace

bool nothingAt(const std::filesystem::path& path) {
    std::error_code ec;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::optional<std::vector<HeldSession>> readSoundOpenSessions(const std::filesystem::path& file, std::string& why,
                                                              uint16_t* format) {
    const auto bytes = readSmallFile(file, kMaxFileBytes, why);
    uint16_t read = 0;
    auto sessions = bytes ? decodeFile(*bytes, why, read) : std::nullopt;
    // Format 3 names its holders itself, so a holders' file still standing beside it is not
    // consulted and cannot override them.
    if (sessions && read < kFormat) applyOlderHolders(file, *sessions);
    // Set on failure too: 0 when no format could be read, otherwise the number found, even one
    // that is not known. The returned optional, not this value, says whether the file is sound.
    if (format) *format = read;
    return sessions;
}

void removeOlderHolders(const std::filesystem::path& file) {
    const std::filesystem::path path = holdersFile(file);
    if (nothingAt(path)) return;
    std::string why;
    const auto bytes = readSmallFile(path, kMaxHoldersBytes, why);
    // Decoded just to prove that it is a holders' file before it is removed; the sessions in it
    // are not used.
    if (!bytes || !decodeHolders(*bytes, why)) {
        s_log.warn("leaving %s alone: %s", path.c_str(), why.c_str());
        return;
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) s_log.warn("could not remove %s: %s", path.c_str(), ec.message().c_str());
}

std::vector<HeldSession> readHeldSessions(const std::filesystem::path& file) {
    if (nothingAt(file)) return {};
    std::string why;
    auto sessions = readSoundOpenSessions(file, why);
    if (!sessions) {
        s_log.warn("ignoring %s: %s", file.c_str(), why.c_str());
        return {};
    }
    // Each start names them: a device that never comes back keeps its
    // sessions here until newer ones push them out.
    for (const HeldSession& h : *sessions)
        s_log.info("a map session a quit left open on %s is ended at the next link to that device",
                   describeDevice(h.session.device).c_str());
    // The function returns a vector and not the optional, so without the move the list would be
    // copied.
    return std::move(*sessions);
}

std::vector<OpenSession> readOpenSessionsFile(const std::filesystem::path& file) {
    return sessionsOf(readHeldSessions(file));
}

bool writeHeldSessions(const std::filesystem::path& file, const std::vector<HeldSession>& sessions,
                       std::string* why) {
    // Returns false so that a failing branch can fill in the reason and leave in one statement.
    // `why` may be null, and the text is then discarded.
    const auto failed = [why](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    std::error_code ec;
    // Comes ahead of both the removal and the write. With nothing to keep, leaving the link counts
    // as success; with sessions to keep it is a failure, since they are stored nowhere.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
        // Not written through, as it is not read through: the link and what it points to stay.
        if (sessions.empty()) {
            s_log.warn("leaving %s alone: a symbolic link, neither read nor written through", file.c_str());
            return true;
        }
        s_log.warn("could not keep %zu open device map sessions: %s is a symbolic link, neither read nor written through",
                   sessions.size(), file.c_str());
        return failed("it is a symbolic link, neither read nor written through");
    }
    if (sessions.empty()) {
        if (nothingAt(file)) return true;
        // Only a file of ours goes: whatever else stands there is the user's.
        std::string why;
        // This `why` hides the parameter: the reason goes to the log alone, because leaving a
        // foreign file in place is reported to the caller as success.
        if (!readSoundOpenSessions(file, why)) {
            s_log.warn("leaving %s alone: %s", file.c_str(), why.c_str());
            return true;
        }
        std::filesystem::remove(file, ec);
        if (!ec) return true;
        s_log.warn("could not remove %s: %s", file.c_str(), ec.message().c_str());
        return failed("it could not be removed (" + ec.message() + ")");
    }
    const auto folder = file.parent_path();
    // Permissions are set only on a folder made here, and just on the last one of the path; the
    // mode of a folder that already stood is not changed.
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        // The state folder is the user's own.
        if (!ec) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    }
    std::vector<const OpenSession*> dropped;
    // `dropped` leads into `sessions`, which the caller keeps alive for the whole call, so the log
    // lines below can still name the devices.
    const std::vector<uint8_t> bytes = encodeHeldSessions(sessions, &dropped);
    for (const OpenSession* s : dropped)
        s_log.warn("%s keeps the newest %zu open map sessions: the oldest, on %s, is no longer kept", file.c_str(),
                   kMaxOpenSessions, describeDevice(s->device).c_str());
    slam::storage::ReplacingFile out(file.string());
    // The order matters, and the chain stops at the first step that fails: commit is not reached
    // after a failed or partial write, so incomplete bytes do not take the place of the previous
    // file.
    if (!out.open() || !out.write(bytes.data(), bytes.size()) || !out.commit()) {
        s_log.warn("could not keep %zu open device map sessions in %s: %s", sessions.size(), file.c_str(),
                   out.failureText().c_str());
        return failed(out.failureText());
    }
    return true;
}

bool writeOpenSessionsFile(const std::filesystem::path& file, const std::vector<OpenSession>& sessions,
                           std::string* why) {
    return writeHeldSessions(file, unheld(sessions), why);
}

}  // namespace qz::varnelcore::tools::remote
