#include "remote/controller/SessionLedger.h"

#include <algorithm>

namespace qz::varnelcore::tools::remote {

SessionLedger::Entry* SessionLedger::_find(Id id) {
    const auto it = std::find_if(_entries.begin(), _entries.end(), [id](const Entry& e) { return e.id == id; });
    return it == _entries.end() ? nullptr : &*it;
}

SessionLedger::Id SessionLedger::open(DeviceAddress device, std::vector<uint8_t> beginReply, State state) {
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

std::vector<SessionLedger::End> SessionLedger::takeOwed(const DeviceAddress& device) {
    std::lock_guard<std::mutex> guard(_lock);
    std::vector<End> ends;
    for (Entry& e : _entries) {
        if (e.state != State::Owed || !(e.session.device == device)) continue;
        e.state = State::Ending;
        ends.push_back({e.id, e.session.beginReply});
    }
    return ends;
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
