#pragma once
// Every map session a device has opened for this program and not yet seen
// ended: its ticket (the whole begin reply, which the end command sends
// back) and the device that began it: its own Zenoh id, and the address
// that reached it. Devices may share an address (one default address on
// each device's own access point, devices swapped behind a fixed one): an
// end goes only to the device whose id began its session. A device refuses new sessions while one
// stays open, so the ledger is the one owner of a ticket from the begin's
// reply until the device answers its end, whatever that answer is (a
// refusal included):
//
//   open      the begin's reply brought a ticket (on the command worker)
//   InUse     the session that began it is still transferring; it ends it
//   Ending    its end is queued or out on the current link
//   Owed      its end must go out at the next link to that device: the link
//             went before the device answered (a link loss, a disconnect),
//             or the end could not be queued at all
//   answered  the device answered the end: the entry goes
//
// An entry taken over from the state file (a copy of the program that has
// ended kept it there) starts Owed. The state file follows the ledger as it
// changes (fileChanges).
// Thread-safe; its lock is a leaf.
#include "storage/SessionProgress.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

namespace qz::varnelcore::tools::remote {

// A begin reply opens a session only when it holds at least the ticket.
inline constexpr size_t kTicketBytes = std::tuple_size_v<decltype(slam::storage::MapStorageStreamingSessionTicket::bytes)>;

// Who began a session: the address it was reached at, and its own Zenoh id
// (empty: not known, an entry of a state file older than the ids).
struct SessionDevice {
    std::string host;
    uint16_t port = 0;
    std::vector<uint8_t> id;
    bool operator==(const SessionDevice&) const = default;
    // Whether a link to `device` reaches the device that began a session of
    // this one: the same id when both are known; else the same address.
    bool reachedBy(const SessionDevice& device) const;
};

// A device session as the ledger keeps it, and as the state file holds it.
struct OpenSession {
    SessionDevice device;
    std::vector<uint8_t> beginReply;
    bool operator==(const OpenSession&) const = default;
};

// The same session: its ticket from the same address; one without an id
// (a file before the ids) is the same as one that took an id since.
bool sameSession(const OpenSession& a, const OpenSession& b);

// "device 0a1b... at host:port", for the log.
std::string describeDevice(const SessionDevice& device);
// "3 of device 0a1b... at host:port, 1 of device ...": how many sessions of
// each device, in the order the devices first come.
std::string describeDevices(const std::vector<SessionDevice>& devices);

class SessionLedger {
public:
    using Id = uint64_t;  // 0: no entry
    enum class State : uint8_t { InUse, Ending, Owed };
    // An end to send now.
    struct End {
        Id id = 0;
        std::vector<uint8_t> beginReply;
    };

    // A new entry; `state` InUse when a session goes on with it, Ending when
    // its end is queued at once.
    Id open(SessionDevice device, std::vector<uint8_t> beginReply, State state);
    bool has(Id id) const;
    // Its end is queued on the current link.
    void ending(Id id);
    // Its end must wait for the next link to its device.
    void owe(Id id);
    // The link closed: every end queued or out on it that the device did not
    // answer is owed.
    void linkClosed();
    // The owed ends of `device`, now Ending: the caller queues them. An
    // entry without an id takes the id of the first device reached at its
    // address.
    std::vector<End> takeOwed(const SessionDevice& device);
    // The owed entries at `device`'s address that belong to another device.
    std::vector<SessionDevice> owedToOthersAt(const SessionDevice& device) const;
    // Whether the entry's end may go on a link to `device`; true when the
    // entry is gone (nothing is sent for it then anyway).
    bool reachedBy(Id id, const SessionDevice& device) const;
    // The entry's device when the entry came without an id (an older state
    // file) and took the id of the first device reached at its address.
    std::optional<SessionDevice> idTakenAtAddress(Id id) const;
    // The device answered the end. True when the entry was in the state file,
    // which is then written again without it.
    bool answered(Id id);

    // Sessions of the state file that a copy of the program which has ended
    // kept there: they become this ledger's, owed, and the file is to name
    // this copy as their holder. Those it holds already, or has seen
    // answered, are left out. Returns the ones taken.
    std::vector<OpenSession> takeOver(const std::vector<OpenSession>& sessions);

    // What the state file, which other copies of the program share, is to
    // learn from this one (updateOpenSessionsFile, SessionLedgerFile.h).
    struct FileChanges {
        struct Held {
            Id id = 0;
            OpenSession session;
            bool inFile = false;  // written or read before: gone from the file, another copy ended it
        };
        std::vector<OpenSession> ended;  // answered since the last write, and in the file
        std::vector<Held> held;          // every entry, oldest first
        bool any = false;                // anything the file does not hold yet
    };
    FileChanges fileChanges() const;
    // `changes` are in the file now. True when the file has more to learn
    // already (changes made meanwhile).
    bool fileWritten(const FileChanges& changes);
    // The entries the state file holds, as far as this ledger knows.
    std::vector<OpenSession> inFile() const;
    // For tests: an entry's state; false when it is gone.
    bool stateOf(Id id, State& state) const;
    size_t size() const;

private:
    struct Entry {
        Id id = 0;
        OpenSession session;
        State state = State::InUse;
        bool inFile = false;
        bool fileStale = false;  // the file holds it otherwise: without the id it took since, or as another copy's
        bool tookId = false;
    };
    Entry* _find(Id id);

    mutable std::mutex _lock;
    std::vector<Entry> _entries;  // in the order they opened
    std::vector<OpenSession> _endedInFile;  // answered, still in the file as far as this ledger knows
    Id _next = 1;
};

}  // namespace qz::varnelcore::tools::remote
