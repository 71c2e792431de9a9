// VLE integers, bounds checks on malformed input, key expressions, locators
// and attachments.

#include <gtest/gtest.h>

#include "tests/zenoh/Vectors.h"
#include "zenoh/Attachment.h"
#include "zenoh/Codec.h"
#include "zenoh/Config.h"
#include "zenoh/KeyExpr.h"
#include "zenoh/Locator.h"

using namespace qz::varnelcore::zenoh;

// Runs the codecs and text parsers on literal input in memory, with no socket or session.
// Malformed bytes given to the batch codec must end in DecodeError, while the key expression,
// locator, attachment and configuration parsers report bad input through a result that tests
// false. Most tests pair accepted input with close rejected variants. They share no state, so they
// can run in any order.
TEST(ZenohPrimitives, VleTable) {
  // Seven bits per byte, lowest first, with 0x80 meaning more follows: 300 is 0x2c plus 2 << 7,
  // hence ac 02. Eight such bytes hold 56 bits, so a ninth carries the last eight whole; its top
  // bit is data, as 1 << 63 shows.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "00"}, {127, "7f"}, {128, "8001"}, {300, "ac02"}, {3000, "b817"}, {16384, "808001"}, {200000, "c09a0c"},
      {(1ull << 28) - 1, "ffffff7f"}, {0xFFFFFFFFull, "ffffffff0f"}, {1ull << 63, "808080808080808080"},
      {UINT64_MAX, "ffffffffffffffffff"}};
  for (auto [value, hex] : cases) {
    Bytes out;
    Writer(out).vle(value);
    EXPECT_EQ(out, zt::fromHex(hex)) << value;
    Reader r(out);
    EXPECT_EQ(r.vle(), value);
    EXPECT_TRUE(r.empty());
  }
  Bytes big = zt::fromHex("ffffffff1f");  // 2^33-1 where a z32 is expected
  Reader r(big);
  // The same bytes are a valid 64-bit value, so the throw comes from the limit passed in.
  EXPECT_THROW(r.vle(kMaxZ32), DecodeError);
}

TEST(ZenohPrimitives, EveryTruncationOfEveryVectorIsRejectedCleanly) {
  for (const char* file : {"handshake.hex", "declarations.hex", "push.hex", "query.hex", "keepalive_close.hex"}) {
    for (const auto& [name, batch] : zt::loadVectors(file)) {
      const Bytes body = zt::batchBody(batch);
      for (size_t n = 0; n < body.size(); ++n) {
        // The prefix gets its own buffer, so a read past n cannot quietly land on the rest of the
        // vector.
        Bytes cut(body.begin(), body.begin() + static_cast<long>(n));
        try {
          decodeBatch(cut);  // may succeed only when the cut falls between messages
        } catch (const DecodeError&) {
        }
      }
    }
  }
  // A length claiming far more than the batch holds (64-bit check, no wrap).
  const Bytes hugeLen = zt::fromHex("25001d0000" "01" "ffffffffffffffffff");
  // The nine ff bytes decode to UINT64_MAX; a check adding that to the read position would wrap to
  // position - 1 and pass.
  EXPECT_THROW(decodeBatch(hugeLen), DecodeError);
}

TEST(ZenohPrimitives, UnknownMandatoryExtensionRejectsOptionalOneIsSkipped) {
  // Frame R sn0 | Push N,Z scope0 "a/b" | one extension | Put "x"
  Bytes ok = zt::fromHex("2500bd0003612f62" "2f07" "010178");       // unknown Z64 ext 0x2f (M=0): skipped
  // Differs from the accepted batch only in bit 0x10 of the extension header.
  Bytes bad = zt::fromHex("2500bd0003612f62" "3f07" "010178");      // unknown Z64 ext 0x3f (M=1): rejected
  auto msgs = decodeBatch(ok);
  // Finding both the key and the payload intact shows that the skip consumed exactly 2f 07 and
  // stopped at the Put header.
  const auto& push = std::get<PushMsg>(std::get<FrameMsg>(msgs[0]).messages.at(0));
  EXPECT_EQ(push.key.suffix, "a/b");
  EXPECT_EQ(asText(std::get<PutBody>(push.body).payload), "x");
  EXPECT_THROW(decodeBatch(bad), DecodeError);
  // A Put carrying the shared-memory extension (mandatory, unusable over TCP).
  EXPECT_THROW(decodeBatch(zt::fromHex("25003d0003612f62" "81" "12" "0178")), DecodeError);
  // Control for the line above: without the 0x80 flag and the 12 byte, the same Put decodes.
  EXPECT_NO_THROW(decodeBatch(zt::fromHex("25003d0003612f62" "01" "0178")));
}

TEST(ZenohPrimitives, KeyExpressions) {
  struct Case {
    const char* a;
    const char* b;
    bool intersects;
  };
  // `*` stands for exactly one chunk, `**` for zero or more, and `$*` for any part of a chunk,
  // even nothing. Two patterns intersect if some key fits both: "a/$*b" and "a/c$*" share a/cb.
  // Wildcards do not match a chunk starting with @.
  const Case cases[] = {
      {"vslam/status", "vslam/status", true},   {"vslam/*", "vslam/status", true},
      {"vslam/*", "vslam/a/b", false},          {"vslam/**", "vslam/a/b", true},
      {"vslam/**", "vslam", true},              {"**", "input/raw_imu", true},
      {"input/*_imu", "input/raw_imu", false},  {"input/$*_imu", "input/raw_imu", true},
      {"img$*", "img", true},                   {"a/$*b", "a/c$*", true},
      {"**", "@/admin", false},                 {"*/x", "@a/x", false},
      {"@a/x", "@a/x", true},                   {"a/**/c", "a/b/b/c", true},
      {"a/**/c", "a/b/d", false},               {"vslam/status", "vslam/statu", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyExprIntersects(c.a, c.b), c.intersects) << c.a << " ~ " << c.b;
    // Intersection is symmetric, so each pair is also tried swapped.
    EXPECT_EQ(keyExprIntersects(c.b, c.a), c.intersects) << c.b << " ~ " << c.a;
  }
  EXPECT_EQ(canonicalKeyExpr("a/**/**/b"), "a/**/b");
  // Both spellings need at least one chunk after a; one fixed order lets equal expressions compare
  // equal as strings.
  EXPECT_EQ(canonicalKeyExpr("a/**/*"), "a/*/**");
  EXPECT_EQ(canonicalKeyExpr("a/$*/x$*$*"), "a/*/x$*");
  for (const char* bad : {"", "/a", "a/", "a//b", "a#b", "a?b", "a/$b"}) EXPECT_FALSE(canonicalKeyExpr(bad)) << bad;
  // Many `$*` must not blow up (memoised).
  std::string many(200, 'a');
  std::string glob;
  for (int i = 0; i < 60; ++i) glob += "$*a";
  // The 60 literal letters leave 140 for the `$*` to share out in a huge number of ways. No time
  // limit is asserted, so a slow matcher shows up as a stalled run.
  EXPECT_TRUE(keyExprIntersects(glob, many));
}

TEST(ZenohPrimitives, Locators) {
  struct Case {
    const char* text;
    const char* protocol;
    const char* host;
    uint16_t port;
  };
  // Brackets are stripped from an IPv6 host, the part after ? stays out of host and port, and a
  // missing port becomes 7447.
  const Case ok[] = {{"tcp/192.168.11.1:7447", "tcp", "192.168.11.1", 7447},
                     {"tcp/[fe80::1]:7448", "tcp", "fe80::1", 7448},
                     {"tcp/device.local:1", "tcp", "device.local", 1},
                     {"udp/10.0.0.2:7448?iface=eth0", "udp", "10.0.0.2", 7448},
                     {"tcp/10.0.0.2", "tcp", "10.0.0.2", 7447}};
  for (const auto& c : ok) {
    auto l = parseLocatorText(c.text);
    ASSERT_TRUE(l) << c.text;
    EXPECT_EQ(l->protocol, c.protocol);
    EXPECT_EQ(l->host, c.host);
    EXPECT_EQ(l->port, c.port);
  }
  EXPECT_EQ(parseLocatorText("tcp/[::1]:7447")->text(), "tcp/[::1]:7447");
  // Port 70000 must be refused, not narrowed to 16 bits, where it would become 4464.
  for (const char* bad : {"", "10.0.0.2:7447", "tcp/", "tcp/h:70000", "tcp/h:x", "tcp/[::1"}) EXPECT_FALSE(parseLocatorText(bad)) << bad;
}

TEST(ZenohPrimitives, AttachmentRejectsBadCountsAndLengths) {
  AttachmentMap m{{"map_id", {1, 0, 0, 0}}, {"id_range", {}}, {"", {9}}};
  auto back = parseAttachmentMap(serializeAttachment(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
  // An empty map is still one byte, a zero count; zero bytes are rejected below.
  EXPECT_EQ(serializeAttachment(AttachmentMap{}), (Bytes{0}));
  // In order: no count, a huge count, ten entries claimed but none present, a missing value
  // length, a value length cut short, and two bytes left over after one empty entry.
  for (const char* bad : {"", "ffffffffffffffffff", "0a", "01036b6579", "01036b6579ff", "0100000000"})
    EXPECT_FALSE(parseAttachment(zt::fromHex(bad))) << bad;
}

TEST(ZenohPrimitives, Json5Configuration) {
  const std::string text = R"({
    mode: "client", // comment
    connect: { endpoints: ["tcp/192.168.11.1:7447","tcp/[::1]:7447",], },
    scouting: { multicast: { enabled: false, listen: false, }, gossip: { enabled: false, }, },
    /* block */ 'transport': { link: { tx: { lease: 5000 } } },
  })";
  std::string err;
  auto cfg = sessionConfigFromJson5(text, &err);
  ASSERT_TRUE(cfg) << err;
  EXPECT_EQ(cfg->endpoints, (std::vector<std::string>{"tcp/192.168.11.1:7447", "tcp/[::1]:7447"}));
  EXPECT_EQ(cfg->leaseMs, 5000u);
  // Text cut short (e.g. by a fixed-size buffer) or another mode does not make a configuration.
  EXPECT_FALSE(sessionConfigFromJson5(text.substr(0, text.size() / 2), &err));
  EXPECT_FALSE(sessionConfigFromJson5("{mode: \"peer\"}"));
  EXPECT_FALSE(sessionConfigFromJson5("{connect: {endpoints: [1]}}"));
  EXPECT_FALSE(sessionConfigFromJson5(std::string(100, '[')));
  // Every setting is optional, so an empty object is a valid configuration.
  EXPECT_TRUE(sessionConfigFromJson5("{}"));
}
