/*
 * Keeps the open sessions in memory under one lock and tracks how far the state file lags behind
 * them; it does no disk work itself. A session enters through open or takeOver, turns from Owed to
 * Ending when takeOwed hands out its end, goes back to Owed when linkClosed finds it unanswered,
 * and leaves through answered. For a write, the caller takes a snapshot with fileChanges and
 * afterwards passes the same snapshot to fileWritten, which settles what changed in between.
 */
#include "remote/controller/SessionLedger.h"

#include <algorithm>
#include <cstdio>

namespace qz::varnelcore::tools::remote {

// When both ids are known they alone decide, so a device that moved to another address is still
// reached, and another device at the old address is not. With either id missing, host and port
// must match.
bool SessionDevice::reachedBy(const SessionDevice& device) const {
    if (!id.empty() && !device.id.empty()) return id == device.id;
    return host == device.host && port == device.port;
}

// Stricter than reachedBy: the address must match even when the ids do, and an unknown id agrees
// with any.
bool sameSession(const OpenSession& a, const OpenSession& b) {
    const SessionDevice &x = a.device, &y = b.device;
    return a.beginReply == b.beginReply && x.host == y.host && x.port == y.port &&
           (x.id.empty() || y.id.empty() || x.id == y.id);
}

std::string describeDevice(const SessionDevice& device) {
    std::string id;
    for (const uint8_t b : device.id) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        id += hex;
    }
    const std::string at = device.host + ":" + std::to_string(device.port);
    return id.empty() ? "the device at " + at + " (id not known)" : "device " + id + " at " + at;
}

std::string describeDevices(const std::vector<SessionDevice>& devices) {
    // Points into `devices` and keeps the order of first appearance: A, B, A becomes "2 of A, 1 of
    // B".
    std::vector<std::pair<const SessionDevice*, size_t>> counts;
    for (const SessionDevice& d : devices) {
        const auto it = std::find_if(counts.begin(), counts.end(), [&d](const auto& c) { return *c.first == d; });
        if (it == counts.end()) counts.push_back({&d, 1});
        else ++it->second;
    }
    std::string text;
    for (const auto& [device, n] : counts)
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " of " + describeDevice(*device);
    return text;
}

// Call under _lock; the pointer holds only until _entries changes.
SessionLedger::Entry* SessionLedger::_find(Id id) {
    const auto it = std::find_if(_entries.begin(), _entries.end(), [id](const Entry& e) { return e.id == id; });
    return it == _entries.end() ? nullptr : &*it;
}

SessionLedger::Id SessionLedger::open(SessionDevice device, std::vector<uint8_t> beginReply, State state) {
    std::lock_guard<std::mutex> guard(_lock);
    const Id id = _next++;
    _entries.push_back({id, {std::move(device), std::move(beginReply)}, state, false});
    return id;
}

bool SessionLedger::has(Id id) const {
    State ignored;
    return stateOf(id, ignored);
}

void SessionLedger::ending(Id id) {
    std::lock_guard<std::mutex> guard(_lock);
    if (Entry* e = _find(id)) e->state = State::Ending;
}

void SessionLedger::owe(Id id) {
    std::lock_guard<std::mutex> guard(_lock);
    if (Entry* e = _find(id)) e->state = State::Owed;
}

// Ends handed out but not answered become owed again, so the next takeOwed that reaches their
// device returns them once more. Other states stay as they are.
void SessionLedger::linkClosed() {
    std::lock_guard<std::mutex> guard(_lock);
    for (Entry& e : _entries)
        if (e.state == State::Ending) e.state = State::Owed;
}

std::vector<SessionLedger::End> SessionLedger::takeOwed(const SessionDevice& device) {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<End> ends;
    for (Entry& e : _entries) {
        if (e.state != State::Owed || !e.session.device.reachedBy(device)) continue;
        e.state = State::Ending;
        // Matched by address alone, the session now takes the device's id, and from here on a
        // device with a different id at that address no longer reaches it. The file's record is
        // stale only if there is one; a session not yet in the file is due for writing anyway.
        if (e.session.device.id.empty() && !device.id.empty()) {
            e.session.device.id = device.id;
            e.tookId = true;
            e.fileStale = e.inFile;
        }
        ends.push_back({e.id, e.session.beginReply});
    }
    return ends;
}

std::vector<SessionDevice> SessionLedger::owedToOthersAt(const SessionDevice& device) const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<SessionDevice> others;
    for (const Entry& e : _entries) {
        const SessionDevice& d = e.session.device;
        // At the same host and port reachedBy fails only when both ids are known and differ.
        if (e.state == State::Owed && d.host == device.host && d.port == device.port && !d.reachedBy(device))
            others.push_back(d);
    }
    return others;
}

bool SessionLedger::reachedBy(Id id, const SessionDevice& device) const {
    std::lock_guard<std::mutex> guard(_lock);
    for (const Entry& e : _entries)
        if (e.id == id) return e.session.device.reachedBy(device);
    // A session no longer in the ledger counts as reached.
    return true;
}

std::optional<SessionDevice> SessionLedger::idTakenAtAddress(Id id) const {
    std::lock_guard<std::mutex> guard(_lock);
    for (const Entry& e : _entries)
        if (e.id == id && e.tookId) return e.session.device;
    return std::nullopt;
}

// True when the file still lists the session, so that a write has to take it out. A second answer
// for the same id finds nothing and returns false.
bool SessionLedger::answered(Id id) {
    std::lock_guard<std::mutex> guard(_lock);
    const auto it = std::find_if(_entries.begin(), _entries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == _entries.end()) return false;
    const bool inFile = it->inFile;
    if (inFile) _endedInFile.push_back(it->session);
    _entries.erase(it);
    return inFile;
}

std::vector<OpenSession> SessionLedger::takeOver(const std::vector<OpenSession>& sessions) {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<OpenSession> taken;
    // The file goes on listing an ended session until the next write, so _endedInFile is checked
    // too; otherwise a look in between would bring that session back. A session listed twice in
    // `sessions` is taken once, as the first is in _entries by then.
    for (const OpenSession& s : sessions) {
        const auto same = [&s](const OpenSession& o) { return sameSession(o, s); };
        if (std::any_of(_entries.begin(), _entries.end(), [&same](const Entry& e) { return same(e.session); }) ||
            std::any_of(_endedInFile.begin(), _endedInFile.end(), same))
            continue;
        _entries.push_back({_next++, s, State::Owed, true, true});
        taken.push_back(s);
    }
    return taken;
}

SessionLedger::FileChanges SessionLedger::fileChanges() const {
    std::lock_guard<std::mutex> guard(_lock);
    FileChanges changes;
    changes.ended = _endedInFile;
    changes.any = !_endedInFile.empty();
    for (const Entry& e : _entries) {
        changes.held.push_back({e.id, e.session, e.inFile});
        changes.any = changes.any || !e.inFile || e.fileStale;
    }
    return changes;
}

// Expects the latest snapshot: its ended sessions are the front of _endedInFile, because answered
// only appends. With two in the snapshot and a third answered during the write, two are erased,
// the third stays and the result is true.
bool SessionLedger::fileWritten(const FileChanges& changes) {
    std::lock_guard<std::mutex> guard(_lock);
    // Answers that came since the changes were taken stay for the next write.
    _endedInFile.erase(_endedInFile.begin(),
                       _endedInFile.begin() + std::ptrdiff_t(std::min(changes.ended.size(), _endedInFile.size())));
    bool more = false;
    for (const FileChanges::Held& h : changes.held) {
        if (Entry* e = _find(h.id)) {
            e->inFile = true;
            // A session that took an id during the write differs from what was written and stays
            // stale.
            if (e->session == h.session) e->fileStale = false;
            more = more || e->fileStale;
        } else if (!h.inFile) {
            // Answered while it was being written: the next write takes it out.
            _endedInFile.push_back(h.session);
            more = true;
        }
    }
    return more || !_endedInFile.empty();
}

std::vector<OpenSession> SessionLedger::inFile() const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<OpenSession> kept;
    for (const Entry& e : _entries)
        if (e.inFile) kept.push_back(e.session);
    return kept;
}

bool SessionLedger::stateOf(Id id, State& state) const {
    std::lock_guard<std::mutex> guard(_lock);
    for (const Entry& e : _entries) {
        if (e.id != id) continue;
        state = e.state;
        return true;
    }
    return false;
}

size_t SessionLedger::size() const {
    std::lock_guard<std::mutex> guard(_lock);
    return _entries.size();
}

}  // namespace qz::varnelcore::tools::remote
