/*
 * Checks the framing functions against byte strings written by hand and messages built with the
 * test helpers. The tests go from single prefixes to the choice between definition and value, and
 * then to whole streams, first complete in one call and then growing under one watcher.
 */
#include "proto/framing.h"

#include <gtest/gtest.h>

#include <string>

#include "proto/testing/test_stream.h"

namespace proto {
namespace {

using namespace proto::testing;
using Status = FrameHead::Status;

// Taking ints allows bytes such as 0xfe without a cast at each use, and keeps zero bytes, at which
// a string made from a literal would end.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// 0xfe read as signed is -2, so two bytes follow and 0x01 0x00 gives 256 with a prefix of 3. The
// body need not be there, and a head that is not complete keeps prefix and length at 0.
TEST(Framing, LengthPrefixes) {
  struct Case {
    const char* name;
    std::string in;
    Status status;
    size_t prefix;
    uint64_t length;
  };
  const Case cases[] = {
      {"nothing yet", "", Status::Incomplete, 0, 0},
      {"one byte", bytes({0x05, 'x'}), Status::Complete, 1, 5},
      {"largest one-byte", bytes({0x7f}), Status::Complete, 1, 127},
      {"one byte follows", bytes({0xff, 0x80}), Status::Complete, 2, 128},
      {"two bytes follow", bytes({0xfe, 0x01, 0x00, 'x'}), Status::Complete, 3, 256},
      {"cut inside the prefix", bytes({0xfe, 0x01}), Status::Incomplete, 0, 0},
      {"eight bytes follow", bytes({0xf8, 0, 0, 0, 0x01, 0, 0, 0, 0x02}), Status::Complete, 9,
       (uint64_t{1} << 32) + 2},
      {"nine bytes announced", bytes({0xf7, 0, 0, 0, 0, 0, 0, 0, 0, 1}), Status::Malformed, 0, 0},
      {"128 bytes announced", bytes({0x80}), Status::Malformed, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameHead h = readFrameHead(c.in);
    EXPECT_EQ(h.status, c.status);
    EXPECT_EQ(h.prefix, c.prefix);
    EXPECT_EQ(h.length, c.length);
  }
  // The encoder's own prefixes read back, at every size boundary.
  for (uint64_t v : {uint64_t{0}, uint64_t{127}, uint64_t{128}, uint64_t{255}, uint64_t{256},
                     uint64_t{65536}, (uint64_t{1} << 33) - 1, UINT64_MAX}) {
    SCOPED_TRACE(v);
    const FrameHead h = readFrameHead(U(v));
    EXPECT_EQ(h.status, Status::Complete);
    EXPECT_EQ(h.prefix, U(v).size());
    EXPECT_EQ(h.length, v);
  }
}

// Zigzag turns -64 into 127, which takes one byte, and -1000 into 1999, which takes three: 0xfe
// 0x07 0xcf. The case cut short is that id without its last byte.
TEST(Framing, DefinitionsAreMessagesOpeningWithANegativeTypeId) {
  struct Case {
    const char* name;
    std::string body;
    bool definition;
  };
  const Case cases[] = {
      {"definition of id 64", I(-64) + U(3), true},
      {"definition of id 1000 (two-byte id)", I(-1000), true},
      {"value of id 64", I(64) + U(0), false},
      {"value of id 0", I(0), false},
      {"empty", "", false},
      {"id cut short", bytes({0xfe, 0x07}), false},
      {"malformed id", bytes({0x80, 0x01}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDefinition(c.body), c.definition);
  }
}

// A value message of record type 64 with one string field, after its definition.
const std::string kDefinition = RecordDef(64, "Login", {{"Nick", 6}});
const std::string kValue = Value(64, U(1) + S("Alex") + U(0));

TEST(Framing, ValueWatchIsReadyOnceTheDecoderHasSomethingToDecideOn) {
  struct Case {
    const char* name;
    std::string stream;
    bool ready;
  };
  // The limit is inclusive: 4097 is refused on its prefix alone, while 4096 still waits for its
  // body. An empty message counts as ready because it is not a definition.
  const Case cases[] = {
      {"nothing yet", "", false},
      {"definitions only", kDefinition + kDefinition, false},
      {"definition, then a value", kDefinition + kValue, true},
      {"value without definitions", kValue, true},
      {"value cut short", kDefinition + kValue.substr(0, kValue.size() - 1), false},
      {"prefix cut short", kDefinition + bytes({0xfe}), false},
      {"malformed prefix after a definition", kDefinition + bytes({0x80}), true},
      {"message over the limit, announced only", U(4097), true},
      {"message at the limit, not all there", U(4096) + I(-64), false},
      {"empty message", bytes({0x00}), true},
      {"message with a malformed id", Message(bytes({0x80})), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a watcher of its own, since the scanned position carries over between calls.
    ValueWatch w(4096);
    EXPECT_EQ(w.ready(c.stream), c.ready);
  }
}

TEST(Framing, ValueWatchFollowsAStreamArrivingByteByByte) {
  const std::string stream = kDefinition + RecordDef(65, "Other", {}) + kValue;
  ValueWatch w(4096);
  // Every proper beginning of the stream is tried, so the watcher is stopped inside prefixes,
  // inside bodies and between messages.
  for (size_t n = 0; n < stream.size(); ++n) {
    ASSERT_FALSE(w.ready(std::string_view(stream).substr(0, n))) << n << " bytes";
  }
  EXPECT_TRUE(w.ready(stream));
}

}  // namespace
}  // namespace proto
