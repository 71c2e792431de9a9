/*
 * Converts between message structs and wire bytes at three levels: transport messages, the network
 * messages inside frames, and scouting datagrams. Encoders append to a Writer; a header byte goes
 * out before the fields it announces, so its flags are worked out first, with extensions collected
 * in an ExtWriter. On the way in, decodeBatch calls decodeTransport until the input is used up,
 * and a frame calls decodeNetwork for its messages. Decoders throw DecodeError on bad input and
 * fill byte fields from Reader views without an explicit copy, so treat a decoded message as tied
 * to its input buffer.
 */
#include "zenoh/Codec.h"

#include <cstdio>
#include <random>

namespace qz::varnelcore::zenoh {

namespace {

// In a message or body header this bit says that an extension chain follows; in an extension
// header it says that another extension follows.
constexpr uint8_t kZ = 0x80;

// Extension header identity (header without the Z bit).
namespace ext {
// Bits 5 and 6 give the kind of body, bit 4 marks the extension as mandatory and the low four bits
// number it: 0x33 is a mandatory integer extension with number 3.
constexpr uint8_t kUnit = 0x00, kZ64 = 0x20, kZBuf = 0x40, kMandatory = 0x10;
// An id has a meaning only within its message: 0x43 is the attachment of a Put, the value of a
// Query and the responder id of a Response.
constexpr uint8_t kQos = 0x21, kTimestamp = 0x42, kNodeId = 0x33, kTarget = 0x34, kBudget = 0x25,
                  kTimeout = 0x26, kTsStack = 0x47, kFrameQos = 0x31, kFirst = 0x02, kDrop = 0x03,
                  kPatch = 0x27, kSourceInfo = 0x41, kPutAttachment = 0x43, kDelAttachment = 0x42,
                  kQueryValue = 0x43, kQueryAttachment = 0x45, kResponderId = 0x43, kQueryableInfo = 0x21,
                  kUndeclWireExpr = 0x5F;
}  // namespace ext

// One extension, either just read or waiting to be written. kind() decides which of z64 and zbuf
// counts; a unit extension uses neither.
struct Ext {
  uint8_t id = 0;  // header without Z
  uint64_t z64 = 0;
  ByteView zbuf;
  Bytes prefix;  // writing only: small bytes placed before zbuf in the same body
  uint8_t kind() const { return id & 0x60; }
};

// Walks an extension chain; `understood` returns false for extensions the
// caller does not know, which is an error only when they are mandatory.
template <class F>
void readExts(Reader& r, F&& understood) {
  bool more = true;
  while (more) {
    // The chain has no count, so callers enter only after seeing the Z bit; at least one header
    // must be there.
    const uint8_t h = r.u8();
    more = (h & kZ) != 0;
    Ext e;
    e.id = h & 0x7F;
    switch (e.kind()) {
      case ext::kUnit: break;
      case ext::kZ64: e.z64 = r.vle(); break;
      case ext::kZBuf: e.zbuf = r.zbytes(kMaxZ32); break;
      // Without a known body kind there is no telling where the next header starts, so this fails
      // even for an optional extension.
      default: throw DecodeError("reserved extension kind");
    }
    // The body has been consumed by now, so ignoring an optional extension leaves the reader at
    // the next header. The callback comes first in the condition because it also stores the
    // values.
    if (!understood(e) && (e.id & ext::kMandatory)) throw DecodeError("unknown mandatory extension");
  }
}

// For chains whose content is not used. Optional extensions pass whatever their id; a mandatory
// one passes only if it is listed here.
void skipExts(Reader& r) {
  readExts(r, [](const Ext& e) {
    // Mandatory extensions that carry nothing we act on but that we know.
    return e.id == ext::kNodeId || e.id == ext::kFrameQos || e.id == ext::kUndeclWireExpr || e.id == ext::kTarget;
  });
}

// Collects extensions to write; the Z bits are set when the chain is emitted.
class ExtWriter {
 public:
  void unit(uint8_t id) { items_.push_back({id, 0, {}, {}}); }
  void z64(uint8_t id, uint64_t v) { items_.push_back({id, v, {}, {}}); }
  // Only the view b is kept, so its bytes must live until write(), and until sending when the
  // Writer collects external pieces. The prefix is owned by the item.
  void zbuf(uint8_t id, ByteView b, Bytes prefix = {}) { items_.push_back({id, 0, b, std::move(prefix)}); }
  bool empty() const { return items_.empty(); }
  void write(Writer& w) const {
    for (size_t i = 0; i < items_.size(); ++i) {
      const Ext& e = items_[i];
      // All entries but the last get the Z bit: ids 21 and 34 go out as A1 and 34.
      w.u8(static_cast<uint8_t>(e.id | (i + 1 < items_.size() ? kZ : 0)));
      if (e.kind() == ext::kZ64) {
        w.vle(e.z64);
      } else if (e.kind() == ext::kZBuf) {
        // The body may be referenced rather than copied (see Writer): only
        // caller-owned bytes go there, never a temporary of ours.
        w.vle(e.prefix.size() + e.zbuf.size());
        w.raw(e.prefix);
        w.raw(e.zbuf);
      }
    }
  }

 private:
  std::vector<Ext> items_;
};

// Lengths 1 to 16 are stored as 0 to 15 in the high nibble, so 16 bytes give 0xF0. The size must
// be in that range, as 0 has no encoding.
uint8_t zidLenNibble(const ZenohId& z) { return static_cast<uint8_t>((z.size - 1) << 4); }

// Only the high nibble is used; the low bits hold the role or the scout flags, which the caller
// reads. The length is therefore 1 to 16, which fromBytes accepts.
ZenohId readZid(Reader& r, uint8_t lenNibbleByte) {
  const uint8_t len = static_cast<uint8_t>((lenNibbleByte >> 4) + 1);
  return ZenohId::fromBytes(r.raw(len));
}

// The presence of the suffix is not recorded here but in flag bits of an earlier byte, so those
// flags must be built from the same WireExpr.
void writeWireExpr(Writer& w, const WireExpr& k) {
  w.vle(k.scope);
  if (k.hasSuffix) w.zstring(k.suffix);
}

// The caller passes the flag bits in: n says that a suffix follows, m sets senderMapping. Without
// n the scope stands alone.
WireExpr readWireExpr(Reader& r, bool n, bool m) {
  WireExpr k;
  k.scope = r.vle(kMaxZ16);
  k.hasSuffix = n;
  if (n) k.suffix = r.zstring(kMaxZ16);
  k.senderMapping = m;
  return k;
}

// These are the two bits that the readers hand to readWireExpr as n and m.
uint8_t keyFlags(const WireExpr& k) {
  return static_cast<uint8_t>((k.hasSuffix ? 0x20 : 0) | (k.senderMapping ? 0x40 : 0));
}

void writeTimestamp(Writer& w, const Timestamp& t) {
  w.vle(t.time);
  w.zbytes(t.id);
}

Timestamp readTimestamp(Reader& r) {
  Timestamp t;
  t.time = r.vle();
  // A longer id than 16 bytes raises DecodeError, the same upper bound as for a ZenohId.
  t.id = r.zbytes(16);
  return t;
}

// ---- zenoh bodies ----

void writePut(Writer& w, const PutBody& p) {
  ExtWriter ex;
  if (p.sourceInfo) ex.zbuf(ext::kSourceInfo, *p.sourceInfo);
  if (p.attachment) ex.zbuf(ext::kPutAttachment, *p.attachment);
  // A Put with an encoding and an attachment but no timestamp starts with C1, which is 01 | 40 |
  // 80. The fields must follow in the order in which readPut takes them: timestamp, encoding,
  // extensions, payload.
  w.u8(static_cast<uint8_t>(0x01 | (p.timestamp ? 0x20 : 0) | (p.encoding ? 0x40 : 0) | (ex.empty() ? 0 : kZ)));
  if (p.timestamp) writeTimestamp(w, *p.timestamp);
  if (p.encoding) encodeEncoding(w, *p.encoding);
  ex.write(w);
  w.zbytes(p.payload);
}

// Same layout as a Put without encoding and payload; note that the attachment has a different
// extension id here.
void writeDel(Writer& w, const DelBody& d) {
  ExtWriter ex;
  if (d.sourceInfo) ex.zbuf(ext::kSourceInfo, *d.sourceInfo);
  if (d.attachment) ex.zbuf(ext::kDelAttachment, *d.attachment);
  w.u8(static_cast<uint8_t>(0x02 | (d.timestamp ? 0x20 : 0) | (ex.empty() ? 0 : kZ)));
  if (d.timestamp) writeTimestamp(w, *d.timestamp);
  ex.write(w);
}

void writeData(Writer& w, const DataBody& b) {
  if (auto* p = std::get_if<PutBody>(&b)) writePut(w, *p);
  else writeDel(w, std::get<DelBody>(b));
}

PutBody readPut(Reader& r) {
  const uint8_t h = r.u8();
  PutBody p;
  if (h & 0x20) p.timestamp = readTimestamp(r);
  if (h & 0x40) p.encoding = decodeEncoding(r);
  if (h & kZ) {
    readExts(r, [&](const Ext& e) {
      if (e.id == ext::kSourceInfo) p.sourceInfo = e.zbuf;
      else if (e.id == ext::kPutAttachment) p.attachment = e.zbuf;
      else return false;
      return true;
    });
  }
  p.payload = r.zbytes(kMaxZ32);
  return p;
}

DelBody readDel(Reader& r) {
  const uint8_t h = r.u8();
  DelBody d;
  if (h & 0x20) d.timestamp = readTimestamp(r);
  if (h & kZ) {
    readExts(r, [&](const Ext& e) {
      if (e.id == ext::kSourceInfo) d.sourceInfo = e.zbuf;
      else if (e.id == ext::kDelAttachment) d.attachment = e.zbuf;
      else return false;
      return true;
    });
  }
  return d;
}

DataBody readData(Reader& r) {
  // Only a peek, because readPut and readDel read this byte again for its flag bits.
  switch (r.peek() & 0x1F) {
    case 0x01: return readPut(r);
    case 0x02: return readDel(r);
    default: throw DecodeError("expected Put or Del");
  }
}

// ---- network messages ----

void writePush(Writer& w, const PushMsg& m) {
  ExtWriter ex;
  if (m.qos) ex.z64(ext::kQos, *m.qos);
  w.u8(static_cast<uint8_t>(mid::kPush | keyFlags(m.key) | (ex.empty() ? 0 : kZ)));
  writeWireExpr(w, m.key);
  ex.write(w);
  writeData(w, m.body);
}

void writeRequest(Writer& w, const RequestMsg& m) {
  ExtWriter ex;
  if (m.qos) ex.z64(ext::kQos, *m.qos);
  if (m.target) ex.z64(ext::kTarget, *m.target);
  if (m.budget) ex.z64(ext::kBudget, *m.budget);
  if (m.timeoutMs) ex.z64(ext::kTimeout, *m.timeoutMs);
  w.u8(static_cast<uint8_t>(mid::kRequest | keyFlags(m.key) | (ex.empty() ? 0 : kZ)));
  w.vle(m.rid);
  writeWireExpr(w, m.key);
  ex.write(w);

  // The Query body has its own header and extension chain after those of the Request, so an id may
  // mean something else in each.
  const QueryBody& q = m.query;
  ExtWriter qex;
  if (q.sourceInfo) qex.zbuf(ext::kSourceInfo, *q.sourceInfo);
  if (q.valuePayload) {
    // Encoding and payload share one extension body. The encoding is built in a small buffer that
    // moves into the extension, while the payload stays a view and can be large without being
    // copied here.
    Bytes encoding;
    Writer ew(encoding);
    // A default encoding is written when none is set, since readRequest expects one before the
    // payload.
    encodeEncoding(ew, q.valueEncoding.value_or(Encoding{}));
    qex.zbuf(ext::kQueryValue, *q.valuePayload, std::move(encoding));
  }
  if (q.attachment) qex.zbuf(ext::kQueryAttachment, *q.attachment);
  w.u8(static_cast<uint8_t>(0x03 | (q.consolidation ? 0x20 : 0) | (q.parameters ? 0x40 : 0) |
                            (qex.empty() ? 0 : kZ)));
  if (q.consolidation) w.vle(*q.consolidation);
  if (q.parameters) w.zstring(*q.parameters);
  qex.write(w);
}

void writeResponse(Writer& w, const ResponseMsg& m) {
  ExtWriter ex;
  if (m.qos) ex.z64(ext::kQos, *m.qos);
  if (m.responderId) ex.zbuf(ext::kResponderId, *m.responderId);
  w.u8(static_cast<uint8_t>(mid::kResponse | keyFlags(m.key) | (ex.empty() ? 0 : kZ)));
  w.vle(m.rid);
  writeWireExpr(w, m.key);
  ex.write(w);
  // A reply wraps a complete Put or Del with its own header; an error carries its encoding and
  // payload directly.
  if (auto* rep = std::get_if<ReplyBody>(&m.body)) {
    w.u8(static_cast<uint8_t>(0x04 | (rep->consolidation ? 0x20 : 0)));
    if (rep->consolidation) w.vle(*rep->consolidation);
    writeData(w, rep->data);
  } else {
    const ErrBody& e = std::get<ErrBody>(m.body);
    ExtWriter eex;
    if (e.sourceInfo) eex.zbuf(ext::kSourceInfo, *e.sourceInfo);
    w.u8(static_cast<uint8_t>(0x05 | (e.encoding ? 0x40 : 0) | (eex.empty() ? 0 : kZ)));
    if (e.encoding) encodeEncoding(w, *e.encoding);
    eex.write(w);
    w.zbytes(e.payload);
  }
}

void writeDeclare(Writer& w, const DeclareMsg& m) {
  ExtWriter ex;
  if (m.qos) ex.z64(ext::kQos, *m.qos);
  w.u8(static_cast<uint8_t>(mid::kDeclare | (m.interestId ? 0x20 : 0) | (ex.empty() ? 0 : kZ)));
  if (m.interestId) w.vle(*m.interestId);
  ex.write(w);
  const uint8_t kind = static_cast<uint8_t>(m.kind);
  // Declarations carry an id and a key, undeclarations just the id, and Final neither.
  switch (m.kind) {
    case DeclKind::KeyExpr:
      // Only the suffix flag is sent, not the mapping flag; readDeclare passes false for the
      // mapping in this case.
      w.u8(static_cast<uint8_t>(kind | (m.key.hasSuffix ? 0x20 : 0)));
      w.vle(m.id);
      writeWireExpr(w, m.key);
      break;
    case DeclKind::Subscriber:
    case DeclKind::Queryable:
    case DeclKind::Token: {
      ExtWriter dex;
      if (m.kind == DeclKind::Queryable && m.queryableInfo) dex.z64(ext::kQueryableInfo, *m.queryableInfo);
      w.u8(static_cast<uint8_t>(kind | keyFlags(m.key) | (dex.empty() ? 0 : kZ)));
      w.vle(m.id);
      writeWireExpr(w, m.key);
      dex.write(w);
      break;
    }
    case DeclKind::UndeclKeyExpr:
    case DeclKind::UndeclSubscriber:
    case DeclKind::UndeclQueryable:
    case DeclKind::UndeclToken:
      w.u8(kind);
      w.vle(m.id);
      break;
    case DeclKind::Final: w.u8(kind); break;
  }
}

void writeInterest(Writer& w, const InterestMsg& m) {
  w.u8(static_cast<uint8_t>(mid::kInterest | ((m.mode & 3) << 5)));
  w.vle(m.id);
  if (m.mode != 0) {
    // The bits 0x10, 0x20 and 0x40 describe the restriction, so the caller's values are masked out
    // and set again from the expression that is really written. Options 0x03 with a suffixed
    // restriction and no sender mapping become 0x33.
    uint8_t opts = m.options & 0x8F;
    if (m.restriction) opts = static_cast<uint8_t>(opts | 0x10 | (m.restriction->hasSuffix ? 0x20 : 0) |
                                                    (m.restriction->senderMapping ? 0x40 : 0));
    w.u8(opts);
    if (m.restriction) writeWireExpr(w, *m.restriction);
  }
}

PushMsg readPush(Reader& r) {
  const uint8_t h = r.u8();
  PushMsg m;
  m.key = readWireExpr(r, h & 0x20, h & 0x40);
  if (h & kZ) {
    readExts(r, [&](const Ext& e) {
      // Of these only the QoS is kept. The node id has to be recognised although it is unused:
      // 0x33 is mandatory, so returning false for it would reject the whole message.
      if (e.id == ext::kQos) m.qos = e.z64;
      else if (e.id != ext::kTimestamp && e.id != ext::kNodeId && e.id != ext::kTsStack) return false;
      return true;
    });
  }
  m.body = readData(r);
  return m;
}

RequestMsg readRequest(Reader& r) {
  const uint8_t h = r.u8();
  RequestMsg m;
  m.rid = r.vle(kMaxZ32);
  m.key = readWireExpr(r, h & 0x20, h & 0x40);
  if (h & kZ) {
    readExts(r, [&](const Ext& e) {
      switch (e.id) {
        case ext::kQos: m.qos = e.z64; break;
        case ext::kTarget: m.target = e.z64; break;
        case ext::kBudget: m.budget = e.z64; break;
        case ext::kTimeout: m.timeoutMs = e.z64; break;
        case ext::kTimestamp:
        case ext::kNodeId:
        case ext::kTsStack: break;
        default: return false;
      }
      return true;
    });
  }
  // The second header starts the Query body; what follows belongs to it and no longer to the
  // Request.
  const uint8_t qh = r.u8();
  if ((qh & 0x1F) != 0x03) throw DecodeError("expected Query body");
  QueryBody& q = m.query;
  if (qh & 0x20) q.consolidation = r.vle();
  if (qh & 0x40) q.parameters = r.zstring(kMaxZ16);
  if (qh & kZ) {
    readExts(r, [&](const Ext& e) {
      switch (e.id) {
        case ext::kSourceInfo: q.sourceInfo = e.zbuf; break;
        case ext::kQueryValue: {
          // A separate Reader keeps decoding inside this extension. The payload has no length of
          // its own: it is whatever remains after the encoding.
          Reader vr(e.zbuf);
          q.valueEncoding = decodeEncoding(vr);
          q.valuePayload = vr.rest();
          break;
        }
        case ext::kQueryAttachment: q.attachment = e.zbuf; break;
        case 0x04: break;  // shared-memory marker (unit, optional)
        default: return false;
      }
      return true;
    });
  }
  return m;
}

ResponseMsg readResponse(Reader& r) {
  const uint8_t h = r.u8();
  ResponseMsg m;
  m.rid = r.vle(kMaxZ32);
  m.key = readWireExpr(r, h & 0x20, h & 0x40);
  if (h & kZ) {
    readExts(r, [&](const Ext& e) {
      if (e.id == ext::kQos) m.qos = e.z64;
      else if (e.id == ext::kResponderId) m.responderId = e.zbuf;
      else if (e.id != ext::kTimestamp && e.id != ext::kTsStack && e.id != ext::kNodeId) return false;
      return true;
    });
  }
  const uint8_t bh = r.u8();
  if ((bh & 0x1F) == 0x04) {
    ReplyBody rep;
    if (bh & 0x20) rep.consolidation = r.vle();
    // No extension of a Reply is known, so optional ones are skipped and a mandatory one throws.
    if (bh & kZ) readExts(r, [](const Ext&) { return false; });
    rep.data = readData(r);
    m.body = rep;
  } else if ((bh & 0x1F) == 0x05) {
    ErrBody e;
    if (bh & 0x40) e.encoding = decodeEncoding(r);
    if (bh & kZ) {
      readExts(r, [&](const Ext& x) {
        if (x.id != ext::kSourceInfo) return false;
        e.sourceInfo = x.zbuf;
        return true;
      });
    }
    e.payload = r.zbytes(kMaxZ32);
    m.body = e;
  } else {
    throw DecodeError("expected Reply or Err body");
  }
  return m;
}

DeclareMsg readDeclare(Reader& r) {
  const uint8_t h = r.u8();
  DeclareMsg m;
  if (h & 0x20) m.interestId = r.vle(kMaxZ32);
  if (h & kZ) {
    readExts(r, [&](const Ext& e) {
      if (e.id == ext::kQos) m.qos = e.z64;
      else if (e.id != ext::kTimestamp && e.id != ext::kNodeId) return false;
      return true;
    });
  }
  const uint8_t dh = r.u8();
  const uint8_t kind = dh & 0x1F;
  switch (kind) {
    case 0x00:
      m.kind = DeclKind::KeyExpr;
      // Key expression ids are held to 16 bits, the same bound readWireExpr puts on the scope; the
      // other declaration ids may use 32 bits.
      m.id = r.vle(kMaxZ16);
      m.key = readWireExpr(r, dh & 0x20, false);
      break;
    case 0x02:
    case 0x04:
    case 0x06:
      // The cast needs DeclKind to have the wire numbers as its values; writeDeclare relies on the
      // same when it writes m.kind into the header.
      m.kind = static_cast<DeclKind>(kind);
      m.id = r.vle(kMaxZ32);
      m.key = readWireExpr(r, dh & 0x20, dh & 0x40);
      break;
    case 0x01: m.kind = DeclKind::UndeclKeyExpr; m.id = r.vle(kMaxZ16); break;
    case 0x03:
    case 0x05:
    case 0x07:
      m.kind = static_cast<DeclKind>(kind);
      m.id = r.vle(kMaxZ32);
      break;
    case 0x1A: m.kind = DeclKind::Final; break;
    default: throw DecodeError("unknown declaration");
  }
  if (dh & kZ) {
    // This chain belongs to the inner declaration and comes after its id and key, unlike the chain
    // of the Declare itself. Extension 0x5F is mandatory, so it must be accepted here, but its key
    // is dropped and the id alone says what is undeclared.
    readExts(r, [&](const Ext& e) {
      if (m.kind == DeclKind::Queryable && e.id == ext::kQueryableInfo) m.queryableInfo = e.z64;
      else if (e.id != ext::kUndeclWireExpr) return false;
      return true;
    });
  }
  return m;
}

InterestMsg readInterest(Reader& r) {
  const uint8_t h = r.u8();
  InterestMsg m;
  m.mode = (h >> 5) & 3;
  m.id = r.vle(kMaxZ32);
  // Mode 0 ends after the id, with no options and no restriction, matching writeInterest.
  if (m.mode != 0) {
    m.options = r.u8();
    if (m.options & 0x10) m.restriction = readWireExpr(r, m.options & 0x20, m.options & 0x40);
  }
  if (h & kZ) skipExts(r);
  return m;
}

// OAM at either layer: header, id, exts, body whose kind is in header bits 6..5.
void skipOam(Reader& r) {
  const uint8_t h = r.u8();
  r.vle();
  if (h & kZ) skipExts(r);
  // The body is dropped but must be consumed exactly, because another message may follow in the
  // same batch.
  switch ((h >> 5) & 3) {
    case 0: break;
    case 1: r.vle(); break;
    case 2: r.zbytes(kMaxZ32); break;
    default: throw DecodeError("reserved OAM body kind");
  }
}

}  // namespace

// ---- ZenohId ----

const char* roleName(Role r) {
  switch (r) {
    case Role::Router: return "router";
    case Role::Peer: return "peer";
    case Role::Client: return "client";
  }
  return "?";
}

ZenohId ZenohId::random() {
  std::random_device rd;
  ZenohId z;
  for (auto& b : z.bytes) b = static_cast<uint8_t>(rd());
  // A last byte other than zero keeps the id at 16 significant bytes, even for a peer that reads
  // it as a little-endian number and drops leading zeros.
  if (z.bytes[15] == 0) z.bytes[15] = 1;
  z.size = 16;
  return z;
}

ZenohId ZenohId::fromBytes(ByteView b) {
  // Checked before the copy so that it stays within the 16 bytes an id can have.
  if (b.empty() || b.size() > 16) throw DecodeError("bad zenoh id length");
  ZenohId z;
  std::copy(b.begin(), b.end(), z.bytes.begin());
  z.size = static_cast<uint8_t>(b.size());
  return z;
}

std::string ZenohId::hex() const {
  std::string s;
  // Two hex digits and the terminating null.
  char buf[3];
  for (uint8_t i = 0; i < size; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    s += buf;
  }
  return s;
}

// ---- public encoders ----

void encodeEncoding(Writer& w, const Encoding& e) {
  // The lowest bit says whether a schema follows: id 5 is written as 0A without a schema and as 0B
  // with one.
  w.vle((static_cast<uint64_t>(e.id) << 1) | (e.schema ? 1 : 0));
  if (e.schema) w.zstring(*e.schema);
}

Encoding decodeEncoding(Reader& r) {
  const uint64_t v = r.vle(kMaxZ32);
  // The raw value may have 32 bits, so the shifted id is checked before the cast would cut it to
  // 16.
  if ((v >> 1) > 0xFFFF) throw DecodeError("encoding id out of range");
  Encoding e;
  e.id = static_cast<uint16_t>(v >> 1);
  if (v & 1) e.schema = r.zstring(kMaxZ8);
  return e;
}

void encodeInit(Writer& w, const InitMsg& m) {
  // Resolution and batch size go out together, and only if one differs from these defaults. A
  // batch size of 2048 sets the 0x40 flag and adds 0A 00 08; without the flag decodeTransport
  // leaves the InitMsg defaults in place.
  const bool s = m.resolution != 0x0A || m.batchSize != 65535;
  w.u8(static_cast<uint8_t>(mid::kInit | (m.ack ? 0x20 : 0) | (s ? 0x40 : 0) | (m.patch ? kZ : 0)));
  w.u8(m.version);
  w.u8(static_cast<uint8_t>(zidLenNibble(m.zid) | static_cast<uint8_t>(m.role)));
  w.raw(m.zid.view());
  if (s) {
    w.u8(m.resolution);
    w.u16le(m.batchSize);
  }
  if (m.ack) w.zbytes(m.cookie);
  if (m.patch) {
    ExtWriter ex;
    ex.z64(ext::kPatch, m.patch);
    ex.write(w);
  }
}

void encodeOpen(Writer& w, const OpenMsg& m) {
  // Whole seconds are sent as seconds with the 0x40 flag: 10000 ms becomes 10, while 1500 ms is
  // sent as 1500 without the flag.
  const bool seconds = m.leaseMs % 1000 == 0;
  w.u8(static_cast<uint8_t>(mid::kOpen | (m.ack ? 0x20 : 0) | (seconds ? 0x40 : 0)));
  w.vle(seconds ? m.leaseMs / 1000 : m.leaseMs);
  w.vle(m.initialSn);
  // A cookie travels in an Init with ack and in an Open without ack, and not in the other two; the
  // decoder tests the same flags.
  if (!m.ack) w.zbytes(m.cookie);
}

void encodeClose(Writer& w, const CloseMsg& m) {
  w.u8(static_cast<uint8_t>(mid::kClose | (m.session ? 0x20 : 0)));
  w.u8(m.reason);
}

void encodeKeepAlive(Writer& w) { w.u8(mid::kKeepAlive); }

// Writes just the start of a frame. There is no count or length, so the caller appends encoded
// network messages right after it.
void encodeFrameHeader(Writer& w, bool reliable, uint64_t sn) {
  w.u8(static_cast<uint8_t>(mid::kFrame | (reliable ? 0x20 : 0)));
  w.vle(sn);
}

void encodeFrame(Writer& w, const FrameMsg& m) {
  w.u8(static_cast<uint8_t>(mid::kFrame | (m.reliable ? 0x20 : 0) | (m.qos ? kZ : 0)));
  w.vle(m.sn);
  if (m.qos) {
    ExtWriter ex;
    ex.z64(ext::kFrameQos, *m.qos);
    ex.write(w);
  }
  for (const auto& n : m.messages) encodeNetwork(w, n);
}

// The caller appends the chunk straight after this header. It carries no length and
// decodeTransport takes everything up to the end of the batch, so a fragment must be the last
// message there.
void encodeFragmentHeader(Writer& w, bool reliable, bool more, uint64_t sn, bool first) {
  w.u8(static_cast<uint8_t>(mid::kFragment | (reliable ? 0x20 : 0) | (more ? 0x40 : 0) | (first ? kZ : 0)));
  w.vle(sn);
  // A unit extension without the Z bit: one byte that is the whole chain.
  if (first) w.u8(ext::kFirst);
}

void encodeNetwork(Writer& w, const NetworkMessage& m) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, PushMsg>) writePush(w, x);
        else if constexpr (std::is_same_v<T, RequestMsg>) writeRequest(w, x);
        else if constexpr (std::is_same_v<T, ResponseMsg>) writeResponse(w, x);
        else if constexpr (std::is_same_v<T, ResponseFinalMsg>) {
          w.u8(mid::kResponseFinal);
          w.vle(x.rid);
        } else if constexpr (std::is_same_v<T, DeclareMsg>) writeDeclare(w, x);
        else if constexpr (std::is_same_v<T, InterestMsg>) writeInterest(w, x);
        else {
          w.u8(mid::kNetOam);  // never sent by us; keeps the visitor total
          w.vle(0);
        }
      },
      m);
}

// ---- public decoders ----

NetworkMessage decodeNetwork(Reader& r) {
  // The mask removes the flag bits. The header is only peeked at, since the readers need those
  // flags and consume the byte themselves.
  switch (r.peek() & 0x1F) {
    case mid::kPush: return readPush(r);
    case mid::kRequest: return readRequest(r);
    case mid::kResponse: return readResponse(r);
    case mid::kResponseFinal: {
      const uint8_t h = r.u8();
      ResponseFinalMsg m;
      m.rid = r.vle(kMaxZ32);
      if (h & kZ) skipExts(r);
      return m;
    }
    case mid::kDeclare: return readDeclare(r);
    case mid::kInterest: return readInterest(r);
    case mid::kNetOam: skipOam(r); return NetworkOamMsg{};
    default: throw DecodeError("unknown network message");
  }
}

TransportMessage decodeTransport(Reader& r) {
  const uint8_t h = r.peek();
  switch (h & 0x1F) {
    case mid::kInit: {
      r.u8();
      InitMsg m;
      m.ack = h & 0x20;
      m.version = r.u8();
      const uint8_t f = r.u8();
      // The role takes the two low bits and the id length the high nibble. The value 3 is rejected
      // before the cast.
      if ((f & 0x03) == 0x03) throw DecodeError("invalid role");
      m.role = static_cast<Role>(f & 0x03);
      m.zid = readZid(r, f);
      if (h & 0x40) {
        m.resolution = r.u8();
        m.batchSize = r.u16le();
      }
      if (m.ack) m.cookie = r.zbytes(kMaxZ16);
      if (h & kZ) {
        readExts(r, [&](const Ext& e) {
          if (e.id == ext::kPatch) m.patch = e.z64;
          return true;  // every Init extension is optional for us
        });
      }
      return m;
    }
    case mid::kOpen: {
      r.u8();
      OpenMsg m;
      m.ack = h & 0x20;
      const uint64_t lease = r.vle();
      // Tested before the multiplication below, which would otherwise wrap around to a short
      // lease.
      if ((h & 0x40) && lease > UINT64_MAX / 1000) throw DecodeError("lease out of range");
      m.leaseMs = (h & 0x40) ? lease * 1000 : lease;
      m.initialSn = r.vle();
      if (!m.ack) m.cookie = r.zbytes(kMaxZ16);
      // Returning true accepts mandatory extensions too, so an Open is not refused because of an
      // extension that is unknown here.
      if (h & kZ) readExts(r, [](const Ext&) { return true; });
      return m;
    }
    case mid::kClose: {
      r.u8();
      CloseMsg m;
      m.session = h & 0x20;
      m.reason = r.u8();
      if (h & kZ) skipExts(r);
      return m;
    }
    case mid::kKeepAlive:
      r.u8();
      if (h & kZ) skipExts(r);
      return KeepAliveMsg{};
    case mid::kFrame: {
      r.u8();
      FrameMsg m;
      m.reliable = h & 0x20;
      m.sn = r.vle();
      if (h & kZ) {
        readExts(r, [&](const Ext& e) {
          if (e.id != ext::kFrameQos) return false;
          m.qos = e.z64;
          return true;
        });
      }
      while (!r.empty() && isNetworkId(r.peek())) m.messages.push_back(decodeNetwork(r));
      // The loop stops at the first byte that is not a network id. That byte starts the next
      // transport message, which decodeBatch goes on with.
      return m;
    }
    case mid::kFragment: {
      r.u8();
      FragmentMsg m;
      m.reliable = h & 0x20;
      m.more = h & 0x40;
      m.sn = r.vle();
      if (h & kZ) {
        readExts(r, [&](const Ext& e) {
          if (e.id == ext::kFrameQos) m.qos = e.z64;
          else if (e.id == ext::kFirst) m.first = true;
          else if (e.id == ext::kDrop) m.drop = true;
          else return false;
          return true;
        });
      }
      // Takes the rest of the batch, so decodeBatch finds nothing after a fragment.
      m.chunk = r.rest();
      return m;
    }
    case mid::kOam: skipOam(r); return TransportOamMsg{};
    case mid::kJoin: throw DecodeError("Join is multicast-only");
    default: throw DecodeError("unknown transport message");
  }
}

// Each decodeTransport call consumes at least the header byte or throws, so the loop ends. One
// malformed message makes the whole batch fail, including the messages decoded before it.
std::vector<TransportMessage> decodeBatch(ByteView body) {
  Reader r(body);
  std::vector<TransportMessage> out;
  while (!r.empty()) out.push_back(decodeTransport(r));
  return out;
}

void encodeScout(Writer& w, const ScoutMsg& m) {
  w.u8(mid::kScout);
  w.u8(m.version);
  // The matcher takes the low three bits, 0x08 says that an id follows and the high nibble holds
  // its length: matcher 3 with a 16-byte id gives FB.
  w.u8(static_cast<uint8_t>((m.matcher & 0x07) | (m.zid ? (0x08 | zidLenNibble(*m.zid)) : 0)));
  if (m.zid) w.raw(m.zid->view());
}

void encodeHello(Writer& w, const HelloMsg& m) {
  // An empty locator list is left out altogether, flag and count alike.
  w.u8(static_cast<uint8_t>(mid::kHello | (m.locators.empty() ? 0 : 0x20)));
  w.u8(m.version);
  w.u8(static_cast<uint8_t>(zidLenNibble(m.zid) | static_cast<uint8_t>(m.role)));
  w.raw(m.zid.view());
  if (!m.locators.empty()) {
    w.vle(m.locators.size());
    for (auto l : m.locators) w.zstring(l);
  }
}

// Reads one message per datagram; bytes after it are ignored. A truncated or foreign datagram
// throws, so the caller has to expect DecodeError.
std::variant<ScoutMsg, HelloMsg> decodeScouting(ByteView datagram) {
  Reader r(datagram);
  const uint8_t h = r.u8();
  if ((h & 0x1F) == mid::kScout) {
    ScoutMsg m;
    m.version = r.u8();
    const uint8_t f = r.u8();
    m.matcher = f & 0x07;
    // The length nibble means something only when the 0x08 bit is set.
    if (f & 0x08) m.zid = readZid(r, f);
    if (h & kZ) skipExts(r);
    return m;
  }
  if ((h & 0x1F) == mid::kHello) {
    HelloMsg m;
    m.version = r.u8();
    const uint8_t f = r.u8();
    if ((f & 0x03) == 0x03) throw DecodeError("invalid role");
    m.role = static_cast<Role>(f & 0x03);
    m.zid = readZid(r, f);
    if (h & 0x20) {
      const uint64_t n = r.vle();
      // Each locator takes at least its length byte, so a count above the remaining bytes cannot
      // be true and is refused before the loop starts.
      if (n > r.remaining()) throw DecodeError("locator count exceeds datagram");
      for (uint64_t i = 0; i < n; ++i) m.locators.push_back(r.zstring(kMaxZ8));
    }
    if (h & kZ) skipExts(r);
    return m;
  }
  throw DecodeError("not a scouting message");
}

}  // namespace qz::varnelcore::zenoh
