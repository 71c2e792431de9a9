#include "remote/controller/SessionLedger.h"

#include <algorithm>
#include <cstdio>

namespace qz::varnelcore::tools::remote {

bool SessionDevice::reachedBy(const SessionDevice& device) const {
    if (!id.empty() && !device.id.empty()) return id == device.id;
    return host == device.host && port == device.port;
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
        if (e.session.device.id.empty()) e.session.device.id = device.id;
        ends.push_back({e.id, e.session.beginReply});
    }
    return ends;
}

std::vector<SessionDevice> SessionLedger::owedToOthersAt(const SessionDevice& device) const {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<SessionDevice> others;
    for (const Entry& e : _entries) {
        const SessionDevice& d = e.session.device;
        if (e.state == State::Owed && d.host == device.host && d.port == device.port && !d.reachedBy(device))
            others.push_back(d);
    }
    return others;
}

bool SessionLedger::reachedBy(Id id, const SessionDevice& device) const {
    std::lock_guard<std::mutex> guard(_lock);
    for (const Entry& e : _entries)
        if (e.id == id) return e.session.device.reachedBy(device);
    return true;
}

bool SessionLedger::answered(Id id) {
    std::lock_guard<std::mutex> guard(_lock);
    const auto it = std::find_if(_entries.begin(), _entries.end(), [id](const Entry& e) { return e.id == id; });
    if (it == _entries.end()) return false;
    const bool inFile = it->inFile;
    _entries.erase(it);
    return inFile;
}

void SessionLedger::restore(const std::vector<OpenSession>& sessions) {
    std::lock_guard<std::mutex> guard(_lock);
    for (const OpenSession& s : sessions) _entries.push_back({_next++, s, State::Owed, true});
}

std::vector<OpenSession> SessionLedger::keepAll() {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<OpenSession> all;
    for (Entry& e : _entries) {
        e.inFile = true;
        all.push_back(e.session);
    }
    return all;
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
