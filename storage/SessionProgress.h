#pragma once
// The progress record of a map storage session, kept exactly as the device
// sends it (10 bytes, little-endian), and the ticket of a session.
#include <array>
#include <cstdint>

namespace qz::varnelcore::slam::storage {

// Values of SessionProgress::state.
namespace session_state {
inline constexpr uint8_t kIdle = 0;              // no session yet
inline constexpr uint8_t kRunning = 1;
inline constexpr uint8_t kDone = 2;              // the only success
inline constexpr uint8_t kCommandTimeOut = 252;  // begin or end command not answered in time
inline constexpr uint8_t kCommandFailed = 253;   // bad kind, refused or missing command response
inline constexpr uint8_t kTransferFailed = 255;  // short reply, map section, storage or query failure
}  // namespace session_state

#pragma pack(push, 1)
struct SessionProgress {
    uint8_t progress = 0;  // 0..255; 255 = complete
    uint8_t state = 0;     // session_state
    uint8_t carried[6] = {};  // device bytes, carried unread
    uint16_t carriedTail = 0;

    bool operator==(const SessionProgress&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(SessionProgress) == 10);

// The device's 6-byte handle of a session (first bytes of the begin reply).
struct MapStorageStreamingSessionTicket {
    std::array<uint8_t, 6> bytes{};
};

}  // namespace qz::varnelcore::slam::storage
