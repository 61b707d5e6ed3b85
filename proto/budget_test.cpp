// What a peer's bytes can make the decoder allocate: every message is held to its memory budget,
// measured here through the program's own operator new (allocation_meter) and the decoder's
// error. One wire byte can stand for a list element of 136 bytes (an empty MobState), a string
// element of 32, or a line of text as long as a field name; without the budget a 1 MB message of
// such bytes took 135 MiB.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/testing/allocation_meter.h"
#include "proto/testing/test_stream.h"

namespace proto {
namespace {

using namespace proto::testing;
using quarvel::ErrorKind;

constexpr size_t kMiB = 1 << 20;

// The 29 definitions every stream of ours starts with.
std::string ourDefinitions() {
  StringWriter w;
  StreamEncoder enc(w);
  EXPECT_TRUE(enc.Encode(Msg{}).ok());
  return w.out.substr(0, 1889);
}

struct Outcome {
  std::string error;  // "" when every value decoded
  ErrorKind kind = ErrorKind::Other;
  uint64_t peak = 0;     // most bytes held at once while decoding
  uint64_t largest = 0;  // largest single allocation
};

// Decodes (or dumps) every value of `bytes` into fresh values, measuring what it holds.
Outcome run(const std::string& bytes, bool dump, DecoderLimits lim = {}) {
  Outcome o;
  AllocationMeter meter;
  {
    MemoryReader r(bytes);
    StreamDecoder dec(r, lim);
    for (;;) {
      Msg m;
      std::string line;
      auto res = dump ? dec.Dump(line) : dec.Decode(m);
      if (!res) {
        if (!isEndOfStream(res.error())) {
          o.error = res.error().text;
          o.kind = res.error().kind;
        }
        break;
      }
    }
  }
  o.peak = meter.peak();
  o.largest = meter.largest();
  return o;
}

// What the default limits allow a message of `size` bytes to hold: its budget (half as much again
// for Dump, whose text lets go of its old block only after growing into the new one), the
// message buffer (twice, while it grows) and the stream's table of definitions.
uint64_t allowance(size_t size, bool dump) {
  const uint64_t budget = 16 * uint64_t{size} + 64 * 1024;
  return (dump ? budget * 3 / 2 : budget) + 2 * size + kMiB / 4;
}

// A value message of our Msg with the bytes `fields` (deltas and values, without the end).
std::string msgValue(const std::string& fields) { return Value(64, fields + U(0)); }

// A sender's record "R" whose one field has a long name, held n times in a map and in a list of
// lists: tiny on the wire, long as text.
std::string longNameSender(uint64_t n) {
  const std::string name(2000, 'N');
  std::string s = RecordDef(70, "R", {{name, 2}}) + MapDef(71, "map[int]R", 2, 70) +
                  ListDef(72, "[]R", 70) + ListDef(73, "[][]R", 72) +
                  RecordDef(64, "Msg", {{"Fail", 6}, {"M", 71}, {"L", 73}});
  std::string pairs, lists;
  for (uint64_t i = 0; i < n; ++i) {
    pairs += I(0) + U(1) + I(1) + U(0);  // key 0, record {N: 1}
    lists += U(1) + U(1) + I(1) + U(0);  // [ {N: 1} ]
  }
  return s + Value(64, U(1) + S("x") + U(1) + U(n) + pairs + U(1) + U(n) + lists + U(0));
}

// n dynamic values that could each open with a definition of half the message: the id of a type
// the sender defined (250,000, read as a count) and a value count of 131 (read as the id 66). Each
// is checked on a copy of the bytes it would take, and the copies are paid for.
std::string lookalikeDefinitions(size_t n) {
  std::string any;
  for (size_t i = 0; i < n; ++i) any += S("T") + I(250000) + U(131) + std::string(131, '\0');
  return RecordDef(250000, "R", {}) + ListDef(65, "[]interface{}", 8) +
         RecordDef(64, "Msg", {{"Fail", 6}, {"Any", 65}}) + msgValue(U(2) + U(n) + any);
}

TEST(DecodeBudget, HostileMessagesAreRefusedOrDecodedWithinTheirBudget) {
  const std::string defs = ourDefinitions();
  const size_t n = 1000000;  // about 1 MB of elements
  const struct {
    const char* what;
    std::string bytes;
    bool dump;
    bool refused;
  } cases[] = {
      // Mobs (field 11) of MobBatch (List, field 2): a million empty MobStates.
      {"list of records", defs + msgValue(U(12) + U(3) + U(n) + std::string(n, '\0') + U(0)), false,
       true},
      // The most a message of 1 MB can hold: a long Fail (field 2) and as many empty MobStates
      // as the rest of the budget pays for.
      {"list of records just within the budget",
       defs + msgValue(U(3) + S(std::string(890000, 'f')) + U(9) + U(3) + U(110000) +
                       std::string(110000, '\0') + U(0)),
       false, false},
      // Admin (field 21), Args (field 1): a million empty strings.
      {"list of strings", defs + msgValue(U(22) + U(2) + U(n) + std::string(n, '\0') + U(0)), false,
       true},
      // As text each empty record is three bytes: that fits.
      {"list of records, dumped",
       defs + msgValue(U(12) + U(3) + U(n) + std::string(n, '\0') + U(0)), true, false},
      {"map and nested lists of long-named records, dumped", longNameSender(n / 8), true, true},
      // The same map and lists have no local field: skipped, they cost nothing.
      {"map and nested lists of long-named records, decoded", longNameSender(n / 8), false, false},
      // A record definition of a million fields with empty names (40 bytes each held).
      {"definition of many fields",
       Message(I(-64) + U(3) + header("Msg", 64) + U(1) + U(n) + std::string(n, '\0') + U(0) +
               U(0)),
       false, true},
      // The same definition carried inline by a dynamic value (a field Msg lacks, so skipped):
      // its message pays for it as the value message's own.
      {"inline definition of many fields",
       RecordDef(64, "Msg", {{"Fail", 6}, {"Any", 8}}) +
           msgValue(U(2) + S("T") +
                    Message(I(-70) + U(3) + header("R", 70) + U(1) + U(n) + std::string(n, '\0') +
                            U(0) + U(0)) +
                    I(70) + U(1) + U(0)),
       false, true},
      {"dynamic values that look like long definitions", lookalikeDefinitions(7000), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(c.bytes, c.dump);
    if (c.refused) {
      EXPECT_NE(o.error.find("proto: memory budget of"), std::string::npos) << o.error;
      EXPECT_EQ(o.kind, ErrorKind::BadData);
    } else {
      EXPECT_EQ(o.error, "");
    }
    EXPECT_LE(o.peak, allowance(c.bytes.size(), c.dump)) << o.peak;
    std::printf("%s: %zu bytes in, peak %.2f MiB held, largest block %.2f MiB\n", c.what,
                c.bytes.size(), o.peak / double(kMiB), o.largest / double(kMiB));
  }
}

Msg manyMobs(size_t count) {
  Msg m;
  m.Mobs.emplace();
  for (size_t i = 0; i < count; ++i) {
    MobState s;
    s.ID = static_cast<int32_t>(i + 1);
    s.Kind = 3;
    s.Pos = {1.5f, 2.5f, float(i)};
    s.Health = 20;
    s.Scale = 1;
    m.Mobs->List.push_back(s);
  }
  return m;
}

TEST(DecodeBudget, RealMessagesDecodeWithinTheirBudget) {
  StringWriter w;
  StreamEncoder enc(w);
  Msg big = manyMobs(20000);
  big.Admin = AdminCmd{"say", std::vector<std::string>(1000, "hello there")};
  ASSERT_TRUE(enc.Encode(big).ok());
  for (bool dump : {false, true}) {
    SCOPED_TRACE(dump ? "dump" : "decode");
    const Outcome o = run(w.out, dump);
    EXPECT_EQ(o.error, "");
    EXPECT_LE(o.peak, allowance(w.out.size(), dump)) << o.peak;
  }
}

// The decoder's own accounting, with a budget small enough to count by hand: 16 bytes per byte
// and nothing more.
TEST(DecodeBudget, ListsAreChargedBeforeTheyAreMade) {
  const std::string defs = ourDefinitions();
  DecoderLimits lim;
  lim.memoryBase = 0;
  lim.memoryCap = 1 << 30;
  lim.memoryPerByte = 16;
  struct Case {
    const char* what;
    std::string fields;  // Msg's fields in the value message
    const char* error;   // "" when it fits
  } cases[] = {
      // Drops (field 17) of n Drop: sizeof(Drop) per element, each element at least 6 wire bytes
      // (its inline Slot and two arrays are always written).
      {"Drops that pay for themselves",
       U(18) + U(50) +
           [] {
             std::string e;
             for (int i = 0; i < 50; ++i)
               e += U(3) + U(0) + U(1) + U(3) + F(1) + F(2) + F(3) + U(0);
             return e;
           }(),
       ""},
      {"empty MobStates", U(12) + U(3) + U(200) + std::string(200, '\0') + U(0),
       "bytes of list elements"},
      {"a long string", U(3) + S(std::string(3000, 's')), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(defs + msgValue(c.fields), false, lim);
    if (*c.error) {
      EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
      EXPECT_EQ(o.kind, ErrorKind::BadData);
    } else {
      EXPECT_EQ(o.error, "");
    }
  }
}

// maxDecode bounds a Decode as a whole. A reader that expects one small reply (the launcher's
// login check) would otherwise read and keep up to maxTypes definitions of maxMessage bytes each.
TEST(DecodeBudget, WholeDecodeIsBoundedDefinitionsIncluded) {
  StringWriter w;
  StreamEncoder enc(w);
  Msg reply;
  reply.Fail = "нет";
  ASSERT_TRUE(enc.Encode(reply).ok());
  const std::string first = w.out;  // our 29 definitions and the value
  ASSERT_TRUE(enc.Encode(reply).ok());
  const std::string both = w.out;  // the second value comes without definitions

  struct Case {
    const char* what;
    std::string bytes;
    uint64_t bound;
    int values;         // values decoded before the end or the error
    const char* error;  // "" for a clean end
  } cases[] = {
      {"a reply of exactly the bound", first, first.size(), 1, ""},
      {"one byte over", first, first.size() - 1, 0, "bytes before a complete value"},
      {"the count starts again at each value", both, first.size(), 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryReader r(c.bytes);
    DecoderLimits lim;
    lim.maxDecode = c.bound;
    StreamDecoder dec(r, lim);
    int values = 0;
    quarvel::Result<void> res;
    for (Msg m; (res = dec.Decode(m)).ok(); m = Msg{}) {
      EXPECT_EQ(m.Fail, "нет");
      ++values;
    }
    EXPECT_EQ(values, c.values);
    if (*c.error) {
      EXPECT_NE(res.error().text.find(c.error), std::string::npos) << res.error().text;
      EXPECT_EQ(res.error().kind, ErrorKind::BadData);
      // Nothing is read past the bound: the message that would cross it is refused on its
      // prefix.
      EXPECT_LE(c.bytes.size() - r.remaining(), c.bound + 9);
    } else {
      EXPECT_TRUE(isEndOfStream(res.error())) << res.error().text;
    }
  }
}

// A sender streaming definitions of long-named records, each message within the 1 MiB message
// limit, and never a value: with the whole Decode bounded to 1 MiB the reader stops after about
// that much, holding a few MiB at most; bounded per message only, it keeps every name.
TEST(DecodeBudget, StreamOfDefinitionsStopsAtTheWholeBound) {
  std::string stream;
  for (int id = 64; stream.size() < 8 * kMiB; ++id)
    stream += RecordDef(id, std::string(kMiB - 64, 'n'), {});
  DecoderLimits bounded;
  bounded.maxMessage = kMiB;
  bounded.maxDecode = kMiB;
  DecoderLimits perMessageOnly = bounded;
  perMessageOnly.maxDecode = UINT64_MAX;

  const Outcome stopped = run(stream, false, bounded);
  EXPECT_NE(stopped.error.find("more than 1048576 bytes before a complete value"),
            std::string::npos)
      << stopped.error;
  EXPECT_LE(stopped.peak, 4 * kMiB);
  const Outcome kept = run(stream, false, perMessageOnly);
  EXPECT_EQ(kept.error, "proto: unexpected end of stream");
  EXPECT_GE(kept.peak, 7 * kMiB);
  std::printf(
      "definitions streamed: %zu bytes; bounded: peak %.2f MiB; per message only: %.2f MiB\n",
      stream.size(), stopped.peak / double(kMiB), kept.peak / double(kMiB));
}

TEST(DecodeBudget, LargeAnnouncedMessageNeedsItsBytes) {
  // 4 GiB announced, 3 bytes sent: fails as a short stream without reserving the 4 GiB.
  const Outcome o = run(unhex("FB 01 00 00 00 00 01 02 03"), false);
  EXPECT_EQ(o.error, "proto: unexpected end of stream");
  EXPECT_EQ(o.kind, ErrorKind::Closed);
  EXPECT_LE(o.largest, 64 * 1024u);
}

}  // namespace
}  // namespace proto
