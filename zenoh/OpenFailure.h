#pragma once
// Why a session could not be opened, as a user would be told: the kinds are
// ordered by how far an attempt got, so that of several endpoints the one
// that came closest to a session names the reason.

#include <cerrno>
#include <cstdint>

namespace qz::varnelcore::zenoh {

enum class OpenFailure : std::uint8_t {
  None,                  // opened (or nothing tried yet)
  NoEndpoint,            // the endpoint list was empty
  UnsupportedTransport,  // no endpoint speaks a transport we know (only tcp)
  HostNotFound,          // the host name does not resolve
  Unreachable,           // no route to the host or network
  Refused,               // the port refused the TCP connection
  TimedOut,              // nothing answered in time (TCP connect, handshake, or the device's first reply)
  Rejected,              // the peer took the connection but refused or broke the session handshake
  Cancelled,             // the caller gave the attempt up; says nothing about the device
};

// The reason of the attempt that got further (a cancel ends every attempt).
constexpr OpenFailure furthest(OpenFailure a, OpenFailure b) { return a < b ? b : a; }

// What a failed TCP connect's errno means.
constexpr OpenFailure connectFailureOf(int error) {
  switch (error) {
    case ECONNREFUSED: return OpenFailure::Refused;
    case ETIMEDOUT: return OpenFailure::TimedOut;
    case ECANCELED: return OpenFailure::Cancelled;
    default: return OpenFailure::Unreachable;  // no route, no address, no socket
  }
}

}  // namespace qz::varnelcore::zenoh
