#pragma once
// In-memory form of the Zenoh 1.x transport and network messages we speak.
// Decoded messages hold views (ByteView / string_view) into the batch they
// came from: they are valid only while that buffer lives. Encoders take the
// same structures, so the caller keeps the viewed data alive while encoding.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "zenoh/Bytes.h"

namespace qz::varnelcore::zenoh {

// Default bound on one reassembled message (a fragment train). The largest
// message the device sends today is about 2.1 MB; the bound keeps a peer from
// making us buffer more than this per channel.
inline constexpr uint64_t kDefaultMaxMessageSize = 64ull << 20;

inline constexpr uint8_t kProtocolVersion = 0x09;

// Message ids per layer.
namespace mid {
inline constexpr uint8_t kOam = 0x00, kInit = 0x01, kOpen = 0x02, kClose = 0x03, kKeepAlive = 0x04,
                         kFrame = 0x05, kFragment = 0x06, kJoin = 0x07;
inline constexpr uint8_t kInterest = 0x19, kResponseFinal = 0x1A, kResponse = 0x1B, kRequest = 0x1C,
                         kPush = 0x1D, kDeclare = 0x1E, kNetOam = 0x1F;
inline constexpr uint8_t kScout = 0x01, kHello = 0x02;
}  // namespace mid

inline bool isNetworkId(uint8_t header) { return (header & 0x1F) >= mid::kInterest; }

// Roles: 2-bit code in Init/Hello; Scout uses a bit mask (1 router, 2 peer, 4 client).
enum class Role : uint8_t { Router = 0, Peer = 1, Client = 2 };
inline uint8_t roleMask(Role r) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(r)); }
const char* roleName(Role r);

// A node id: 1..16 significant bytes, little-endian.
struct ZenohId {
  std::array<uint8_t, 16> bytes{};
  uint8_t size = 0;
  ByteView view() const { return {bytes.data(), size}; }
  static ZenohId random();
  static ZenohId fromBytes(ByteView b);  // throws DecodeError when size is 0 or above 16
  std::string hex() const;
  bool operator==(const ZenohId& o) const { return size == o.size && bytes == o.bytes; }
};

enum class CloseReason : uint8_t {
  Generic = 0, Unsupported = 1, Invalid = 2, MaxSessions = 3, MaxLinks = 4, Expired = 5,
  Unresponsive = 6, ConnectionToSelf = 7
};

// ---- transport layer -------------------------------------------------------

struct InitMsg {
  bool ack = false;
  uint8_t version = kProtocolVersion;
  Role role = Role::Client;
  ZenohId zid;
  uint8_t resolution = 0x0A;   // 32-bit frame SN and request id
  uint16_t batchSize = 65535;  // includes the 2-byte stream prefix
  ByteView cookie;             // InitAck only
  uint64_t patch = 0;          // 0 = extension absent
};

struct OpenMsg {
  bool ack = false;
  uint64_t leaseMs = 10000;
  uint64_t initialSn = 0;
  ByteView cookie;  // OpenSyn only
};

struct CloseMsg {
  bool session = true;
  uint8_t reason = 0;
};

struct KeepAliveMsg {};
struct TransportOamMsg {};

// ---- network layer ---------------------------------------------------------

struct WireExpr {
  uint64_t scope = 0;          // 0 = no prefix
  std::string_view suffix;     // sent when hasSuffix (N flag)
  bool hasSuffix = true;
  bool senderMapping = false;  // M flag: scope is an id the sender declared
};

struct Encoding {
  uint16_t id = 0;
  std::optional<std::string_view> schema;
  bool operator==(const Encoding& o) const { return id == o.id && schema == o.schema; }
};

struct Timestamp {
  uint64_t time = 0;
  ByteView id;
};

struct PutBody {
  std::optional<Timestamp> timestamp;
  std::optional<Encoding> encoding;
  std::optional<ByteView> sourceInfo;
  std::optional<ByteView> attachment;
  ByteView payload;
};

struct DelBody {
  std::optional<Timestamp> timestamp;
  std::optional<ByteView> sourceInfo;
  std::optional<ByteView> attachment;
};

using DataBody = std::variant<PutBody, DelBody>;

struct PushMsg {
  WireExpr key;
  std::optional<uint64_t> qos;
  DataBody body;
};

struct QueryBody {
  std::optional<uint64_t> consolidation;  // absent = Auto
  std::optional<std::string_view> parameters;
  std::optional<ByteView> sourceInfo;
  std::optional<Encoding> valueEncoding;  // present together with valuePayload
  std::optional<ByteView> valuePayload;
  std::optional<ByteView> attachment;
};

struct RequestMsg {
  uint64_t rid = 0;
  WireExpr key;
  std::optional<uint64_t> qos;
  std::optional<uint64_t> target;
  std::optional<uint64_t> budget;
  std::optional<uint64_t> timeoutMs;
  QueryBody query;
};

struct ErrBody {
  std::optional<Encoding> encoding;
  std::optional<ByteView> sourceInfo;
  ByteView payload;
};

struct ReplyBody {
  std::optional<uint64_t> consolidation;
  DataBody data;
};

struct ResponseMsg {
  uint64_t rid = 0;
  WireExpr key;
  std::optional<uint64_t> qos;
  std::optional<ByteView> responderId;  // raw ext body: flags, zid, entity id
  std::variant<ReplyBody, ErrBody> body;
};

struct ResponseFinalMsg {
  uint64_t rid = 0;
};

enum class DeclKind : uint8_t {
  KeyExpr = 0x00, UndeclKeyExpr = 0x01, Subscriber = 0x02, UndeclSubscriber = 0x03,
  Queryable = 0x04, UndeclQueryable = 0x05, Token = 0x06, UndeclToken = 0x07, Final = 0x1A
};

struct DeclareMsg {
  std::optional<uint64_t> interestId;
  std::optional<uint64_t> qos;
  DeclKind kind = DeclKind::Final;
  uint64_t id = 0;
  WireExpr key;                            // for the declaring kinds
  std::optional<uint64_t> queryableInfo;   // DeclQueryable ext 0x21
};

struct InterestMsg {
  uint8_t mode = 0;  // 0 Final, 1 Current, 2 Future, 3 Current+Future
  uint64_t id = 0;
  uint8_t options = 0;
  std::optional<WireExpr> restriction;  // when options has R
};

struct NetworkOamMsg {};

using NetworkMessage = std::variant<PushMsg, RequestMsg, ResponseMsg, ResponseFinalMsg, DeclareMsg,
                                    InterestMsg, NetworkOamMsg>;

struct FrameMsg {
  bool reliable = true;
  uint64_t sn = 0;
  std::optional<uint64_t> qos;
  std::vector<NetworkMessage> messages;
};

struct FragmentMsg {
  bool reliable = true;
  bool more = false;
  uint64_t sn = 0;
  std::optional<uint64_t> qos;
  bool first = false;
  bool drop = false;
  ByteView chunk;
};

using TransportMessage = std::variant<InitMsg, OpenMsg, CloseMsg, KeepAliveMsg, FrameMsg, FragmentMsg,
                                      TransportOamMsg>;

// ---- scouting --------------------------------------------------------------

struct ScoutMsg {
  uint8_t version = kProtocolVersion;
  uint8_t matcher = 0x03;  // router | peer
  std::optional<ZenohId> zid;
};

struct HelloMsg {
  uint8_t version = kProtocolVersion;
  Role role = Role::Peer;
  ZenohId zid;
  std::vector<std::string_view> locators;
};

}  // namespace qz::varnelcore::zenoh
