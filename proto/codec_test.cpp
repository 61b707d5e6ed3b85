/*
 * Pins the wire format from both sides: encoder output is compared with literal bytes, and the
 * decoder is fed streams assembled by hand from U, I, F, S and the definition and value builders.
 * Encoder state (which types are already announced) and decoder state (the sender's types, a
 * sticky error) last for a whole stream, so the helpers push all messages of one stream through a
 * single object. Encoded streams open with 1889 bytes of definitions, and many tests slice there
 * to reach the first value, so a change to a record of Msg shifts them all. Decoded values are
 * compared as JSON lines, Dump output as text in the sender's own terms. The last part covers
 * refusals: malformed input, limits, nesting, stickiness and short reads.
 */
#include "proto/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "proto/testing/test_stream.h"
#include "proto/text.h"

namespace proto {
namespace {

using namespace proto::testing;

// One encoder serves the whole vector, so the definitions stand once at the front and later
// messages add only their value bytes. Tests that need a second announcement call this again for a
// new stream.
std::string encodeAll(const std::vector<Msg>& ms) {
  StringWriter w;
  StreamEncoder enc(w);
  for (const Msg& m : ms) EXPECT_TRUE(enc.Encode(m).ok());
  return w.out;
}

Msg loginMsg(const std::string& nick, const std::string& pass) {
  Msg m;
  // Version 10 and Check true are fixed here and show up in the expected bytes of several tests:
  // 10 travels as 14 hex (a signed value is doubled), true as 01.
  m.Login = Login{.Nick = nick, .Pass = pass, .Version = 10, .Check = true};
  return m;
}

// Decodes every value of a stream; returns the JSON lines and the final error text ("" = clean).
std::pair<std::vector<std::string>, std::string> decodeAll(const std::string& bytes,
                                                           DecoderLimits lim = {}) {
  MemoryReader r(bytes);
  StreamDecoder dec(r, lim);
  std::vector<std::string> lines;
  for (;;) {
    // A fresh Msg for each value matters: Decode leaves fields that the message does not carry as
    // they were, so a reused one would leak the previous value into the next JSON line.
    Msg m;
    auto res = dec.Decode(m);
    if (!res) {
      // The end of the stream arrives as an error too, which is what ends the loop. Only the clean
      // end is mapped to the empty string; lines decoded before a failure are returned along with
      // its text.
      return {lines, isEndOfStream(res.error()) ? "" : res.error().text};
    }
    lines.push_back(text::msgJson(m));
  }
}

// Unsigned values below 128 take one byte; larger ones start with the negated byte count, then the
// value big-endian: 256 is FE (-2) and 01 00. Signed values are shifted left by one with the low
// bit marking a negative, which is complemented first: -65 becomes 64, then 129, so FF 81. Doubles
// have their eight bytes reversed before being sent as unsigned, so the trailing zeros of round
// numbers vanish: 17.0 is 4031 followed by zeros, reversed to 3140, sent as FE 31 40.
TEST(Primitives, EncodingsOfTheTable) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {U(0), "00"},          {U(127), "7F"},
      {U(128), "FF 80"},     {U(255), "FF FF"},
      {U(256), "FE 01 00"},  {U(~uint64_t{0}), "F8 FF FF FF FF FF FF FF FF"},
      {I(0), "00"},          {I(1), "02"},
      {I(-1), "01"},         {I(10), "14"},
      {I(-64), "7F"},        {I(64), "FF 80"},
      {I(-65), "FF 81"},     {I(65), "FF 82"},
      {I(300), "FE 02 58"},  {I(std::numeric_limits<int64_t>::min()), "F8 FF FF FF FF FF FF FF FF"},
      {F(2.0), "40"},        {F(1.0), "FE F0 3F"},
      {F(0.5), "FE E0 3F"},  {F(17.0), "FE 31 40"},
      {F(-1.0), "FE F0 BF"}, {S("Alex"), "04 41 6C 65 78"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(c.got), c.want);
}

TEST(Encode, FirstStreamStartsWithMsgDefinition) {
  std::string out = encodeAll({loginMsg("Alex", "pw")});
  // FE 01 03 announces 259 bytes, which with its own three bytes makes the 262 listed for Msg in
  // the next test. 7F is -64: a negative id marks a definition, here of type 64. After the name
  // and the id again (FF 80), the last byte, 17 hex, is the field count, 23.
  EXPECT_EQ(hex(out.substr(0, 17)), "FE 01 03 7F 03 01 01 03 4D 73 67 01 FF 80 00 01 17");
}

TEST(Encode, DefinitionMessagesInOrder) {
  struct Def {
    int64_t id;
    const char* name;
    // Whole message in bytes, length prefix included. The rows stand in stream order, which is not
    // id order: a list such as 69 is announced before its element type 68.
    size_t size;
  } table[] = {
      {64, "Msg", 262},         {65, "Login", 60},
      {66, "Welcome", 93},      {67, "Clock", 36},
      {69, "[]proto.Edit", 28}, {68, "Edit", 63},
      {70, "Spot", 46},         {71, "[3]float64", 27},
      {72, "[]string", 23},     {73, "State", 132},
      {74, "[4]uint8", 25},     {76, "[]proto.Player", 30},
      {75, "Player", 48},       {77, "Chat", 37},
      {78, "Place", 58},        {79, "Container", 102},
      {81, "[]proto.Slot", 28}, {80, "Slot", 56},
      {82, "MobBatch", 53},     {86, "[]proto.MobState", 32},
      {83, "MobState", 254},    {84, "[3]float32", 27},
      {85, "[3]int32", 25},     {87, "Hit", 70},
      {88, "Bite", 73},         {89, "Loot", 50},
      {90, "Drop", 82},         {91, "[]proto.Drop", 28},
      {92, "AdminCmd", 41},
  };
  std::string out = encodeAll({loginMsg("Alex", "pw")});
  MemoryReader r(out);
  // The decoder reads straight from the MemoryReader, so what remains there after each Dump marks
  // the message boundary. A buffering reader in between would read ahead and spoil the sizes.
  StreamDecoder dec(r);
  size_t total = 0, off = 0;
  for (const Def& d : table) {
    SCOPED_TRACE(d.name);
    std::string line;
    ASSERT_TRUE(dec.Dump(line).ok());
    // rfind with position 0 can match only at the start, so this is a prefix test; the fields that
    // follow in the line are not compared.
    EXPECT_EQ(line.rfind("type " + std::to_string(d.id) + " " + d.name + " = ", 0), 0u) << line;
    // Size of this message, prefix included: where the next message starts.
    size_t consumed = out.size() - r.remaining();
    EXPECT_EQ(consumed - off, d.size);
    off = consumed;
    total += d.size;
  }
  // The figure the other tests use to cut off the definitions. If this fails after a change to a
  // record, their slices need the new sum as well.
  EXPECT_EQ(total, 1889u);
  std::string line;
  ASSERT_TRUE(dec.Dump(line).ok());
  EXPECT_EQ(line,
            R"(value 64 Msg {"Login":{"Nick":"Alex","Pass":"pw","Version":10,"Check":true}})");
}

TEST(Encode, LoginDefinitionBytes) {
  auto msgs = splitMessages(encodeAll({loginMsg("Alex", "pw")}));
  ASSERT_GE(msgs.size(), 2u);
  // splitMessages drops the length prefixes, so the count is put back before comparing: 3B is 59
  // bytes of content, 60 with the prefix, as in the table. Element 0 is the definition of Msg,
  // element 1 that of Login.
  EXPECT_EQ(hex(U(msgs[1].size()) + msgs[1]),
            "3B FF 81 03 01 01 05 4C 6F 67 69 6E 01 FF 82 00 01 04 01 04 4E 69 63 6B 01 0C 00 01 "
            "04 50 61 73 73 01 0C 00 01 07 56 65 72 73 69 6F 6E 01 04 00 01 05 43 68 65 63 6B "
            "01 02 00 00 00");
}

TEST(Encode, LoginValueMessageForPasswordLengths) {
  // The lengths straddle the steps of the count encoding: 127 is the last to fit in one byte, 130
  // and 255 take FF and one byte, 256 is the first to need FE and two. Zero is a case of its own,
  // since an empty field is not written at all.
  for (size_t p :
       {size_t{2}, size_t{0}, size_t{127}, size_t{130}, size_t{255}, size_t{256}, size_t{1000}}) {
    SCOPED_TRACE(p);
    std::string pass(p, 'q');
    std::string out = encodeAll({loginMsg("Alex", pass)});
    ASSERT_GT(out.size(), 1889u);
    std::string value = out.substr(1889);
    // FF 80 is type id 64, the first 01 steps to Login in Msg, the second to Nick in Login, and
    // then come the count 4 and "Alex".
    std::string content = unhex("FF 80 01 01 04 41 6C 65 78");
    if (p == 0) {
      // Field numbers are sent as steps from the last field written. With Pass left out, the step
      // is 02 to land on Version; with Pass present it is 01 to Pass and 01 again to Version. The
      // two closing zeros end Login and then Msg.
      content += unhex("02 14 01 01 00 00");
    } else {
      content += unhex("01") + U(p) + pass + unhex("01 14 01 01 00 00");
    }
    EXPECT_EQ(hex(value), hex(Message(content)));
    if (p > 0 && p < 100) {
      // Nine bytes up to "Alex", then a step, a one-byte count, the p password bytes and six more
      // bytes: 17 + p. That stays below 128 for p under 100, so the prefix is this single byte;
      // for p = 2 it is 19.
      EXPECT_EQ(static_cast<uint8_t>(value[0]), 17 + p);
    }
  }
}

TEST(Encode, LaterValuesCarryNoDefinitions) {
  std::string out = encodeAll({loginMsg("a", "b"), loginMsg("a", "b")});
  std::string one = encodeAll({loginMsg("a", "b")});
  // The second value is the same bytes as the first without its 1889 bytes of definitions.
  EXPECT_EQ(out, one + one.substr(1889));
  // A new stream announces everything again with the same identifiers.
  EXPECT_EQ(encodeAll({loginMsg("a", "b")}), one);
}

// Fails one chosen Write (writing nothing of it) and keeps everything else.
class FlakyWriter : public Writer {
 public:
  explicit FlakyWriter(int failAt) : failAt_(failAt) {}
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override {
    // Counts every call, failed ones included, so exactly one call fails and the retry of the same
    // message gets through. Nothing of the refused message is kept, which is what lets the final
    // output be compared with an undisturbed stream.
    if (++writes_ == failAt_) return quarvel::Error{"write: interrupted"};
    out.append(reinterpret_cast<const char*>(p), n);
    return {};
  }
  std::string out;

 private:
  int failAt_, writes_ = 0;
};

TEST(Encode, RetryAfterAFailedWriteSendsEachDefinitionOnce) {
  // Each message is one Write, so 1 to 29 are the definitions and 30 is the value. The choices hit
  // the first definition, one in the middle, the last one, and the value once everything has been
  // defined.
  for (int failAt : {1, 3, 29, 30}) {
    SCOPED_TRACE(failAt);
    FlakyWriter w(failAt);
    StreamEncoder enc(w);
    EXPECT_FALSE(enc.Encode(loginMsg("a", "b")).ok());
    // The second Encode must resume at the message that failed: a definition marked as sent too
    // early would be missing from the output, and one forgotten would appear twice.
    ASSERT_TRUE(enc.Encode(loginMsg("a", "b")).ok());
    std::string want = encodeAll({loginMsg("a", "b")});
    EXPECT_EQ(w.out.size(), want.size());
    EXPECT_TRUE(w.out == want);
  }
}

TEST(Encode, ZeroValuesAndAlwaysWrittenFields) {
  struct Case {
    const char* what;
    Msg m;
    // Steps and values as written, with the closing zeros. For the Welcome case, 02 steps to field
    // 1 of Msg, 03 to field 2 of Welcome, and three zeros end Clock, Welcome and Msg.
    const char* content;  // value message content after the identifier FF 80
  };
  Msg welcome, hit, state, negZero, nan, list;
  welcome.Welcome.emplace();
  hit.Hit.emplace();
  state.State.emplace();
  negZero.Clock = Clock{.Day = -0.0};
  nan.Clock = Clock{.Day = std::nan("")};
  // A single default Drop. Zero scalars are left out, but list elements, inline records and arrays
  // are written even when they hold only zeros, because the reader needs the element count and
  // each element's end to stay in step.
  list.Drops.resize(1);
  // The two Clock rows show that omission goes by comparison with zero: -0.0 equals 0 and is
  // dropped, so its sign is lost on the wire, while NaN equals nothing and is sent.
  Case cases[] = {
      {"empty Msg", Msg{}, "00"},
      {"all-zero inline Clock", welcome, "02 03 00 00 00"},
      {"all-zero 3 x float32", hit, "0D 04 03 00 00 00 00 00"},
      {"arrays of State", state, "04 03 03 00 00 00 04 04 00 00 00 00 01 04 00 00 00 00 00 00"},
      {"-0.0 omitted", negZero, "08 00 00"},
      {"NaN written", nan, "08 01 FE F8 7F 00 00"},
      {"list element with inline Slot and arrays", list,
       "12 01 03 00 01 03 00 00 00 01 03 00 00 00 00 00"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = encodeAll({c.m});
    // The extra byte skipped is the length prefix. It is one byte because each of these contents
    // is shorter than 128 bytes; a longer case would need a larger offset.
    EXPECT_EQ(hex(out.substr(1889 + 1)), "FF 80 " + std::string(c.content));
  }
}

// Gives every field of Msg a value, so each one is carried on the wire. SetClock and Got are
// present but all zero, which must survive as different from absent; the second list elements are
// all zero too. Pass is not valid UTF-8, since strings travel as plain bytes. Numeric limits and
// negative values exercise the widest encodings. The byte-for-byte test below depends on each
// value here.
Msg fullMsg() {
  Msg m;
  m.Login = Login{"Ник", "\xff\xfe", -5, true};
  Welcome w;
  w.ID = 1;
  w.Seed = std::numeric_limits<int64_t>::min();
  w.Clock = {0.25, true};
  w.Edits = {Edit{1, "o", -1, 2, std::numeric_limits<int32_t>::max(), 255}, Edit{}};
  w.Spawn = Spot{3, {1, 2, 3}, -1.5};
  w.Admin = true;
  w.Inputs = {"a", "", "c"};
  m.Welcome = w;
  m.Fail = "no";
  State st;
  st.World = 9;
  st.Island = "isle";
  st.Pos = {1e300, -2, 0};
  st.Yaw = 1.5f;
  st.Pitch = -3.25f;
  st.Held = 7;
  st.Armor = {1, 2, 3, 4};
  st.ArmorMat = {5, 6, 7, 8};
  st.Back = 1;
  st.Socks = true;
  st.HurtN = 200;
  m.State = st;
  m.Players = {Player{1, "p", st}, Player{}};
  m.Edit = Edit{2, "x", 1, 1, 1, 1};
  m.Chat = Chat{"f", "t"};
  m.Clock = Clock{1, false};
  m.Leave = -7;
  m.ContGet = Place{1, "o", 1, 2, 3};
  m.Cont = Container{Place{2, "p", 4, 5, 6}, true, true, {Slot{1, -2, 0.5f, 65535}}, 1, 2, 3};
  MobState ms;
  ms.ID = -1;
  ms.Kind = 3;
  ms.Pos = {1, 2, 3};
  ms.Acc = {-1, 0, 1};
  ms.Bound = true;
  ms.Spot = {-1, 0, 1};
  ms.Bleed = 0.125f;
  m.Mobs = MobBatch{1, 2, {ms, MobState{}}};
  m.Hit = Hit{1, 2, 3.5f, {1, 2, 3}, 4};
  m.Bite = Bite{1, 2, "r", {0, 0, 1}, 5};
  m.Loot = Loot{1, {1, 1, 1}, {Slot{}, Slot{2, 3, 4, 5}}};
  m.SetClock = Clock{};
  m.Drop = Drop{1, 2, Slot{1, 1, 1, 1}, {1, 2, 3}, {4, 5, 6}, 7, 8};
  Drop d3;
  d3.ID = 3;
  m.Drops = {Drop{}, d3};
  m.Take = 11;
  m.Got = Drop{};
  m.Gone = 12;
  m.Admin = AdminCmd{"kick", {"x", "y"}};
  m.Input = "in";
  return m;
}

// Every kind of field, nested, listed and optional, pinned byte for byte: the value message of
// fullMsg() (after the 1,889 bytes of definitions).
TEST(Encode, EveryKindOfFieldByteForByte) {
  // FE 02 41 announces 577 bytes, then FF 80 names type 64. Changing fullMsg() or the field order
  // of a record changes this text; the steps and closing zeros make it possible to find the place
  // by walking through the fields in order.
  const std::string want =
      "FE 02 41 FF 80 01 01 06 D0 9D D0 B8 D0 BA 01 02 FF FE 01 09 01 01 00 01 01 02 01 F8 FF FF "
      "FF FF FF FF FF FF 01 01 FE D0 3F 01 01 00 01 02 01 02 01 01 6F 01 01 01 04 01 FC FF FF FF "
      "FE 01 FF FF 00 00 01 01 06 01 03 FE F0 3F 40 FE 08 40 01 FE F8 BF 00 01 01 01 03 01 61 00 "
      "01 63 00 01 02 6E 6F 01 01 12 01 04 69 73 6C 65 01 03 F8 9C 75 00 88 3C E4 37 7E FF C0 00 "
      "01 FE F8 3F 01 FE 0A C0 01 07 01 04 01 02 03 04 01 04 05 06 07 08 01 01 01 01 01 FF C8 00 "
      "01 02 01 02 01 01 70 01 01 12 01 04 69 73 6C 65 01 03 F8 9C 75 00 88 3C E4 37 7E FF C0 00 "
      "01 FE F8 3F 01 FE 0A C0 01 07 01 04 01 02 03 04 01 04 05 06 07 08 01 01 01 01 01 FF C8 00 "
      "00 03 03 03 00 00 00 04 04 00 00 00 00 01 04 00 00 00 00 00 00 01 01 04 01 01 78 01 02 01 "
      "02 01 02 01 01 00 01 01 01 66 01 01 74 00 01 01 FE F0 3F 00 01 0D 01 01 02 01 01 6F 01 02 "
      "01 04 01 06 00 01 01 01 04 01 01 70 01 08 01 0A 01 0C 00 01 01 01 01 01 01 01 01 01 03 01 "
      "FE E0 3F 01 FE FF FF 00 01 FE F0 3F 01 40 01 FE 08 40 00 01 01 02 01 04 01 02 01 01 01 03 "
      "02 03 FE F0 3F 40 FE 08 40 07 03 00 00 00 01 03 00 00 00 01 03 FE F0 BF 00 FE F0 3F 0A 01 "
      "01 03 01 00 02 01 FE C0 3F 00 04 03 00 00 00 07 03 00 00 00 01 03 00 00 00 01 03 00 00 00 "
      "0B 03 00 00 00 00 00 01 01 02 01 04 01 FE 0C 40 01 03 FE F0 3F 40 FE 08 40 01 08 00 01 01 "
      "02 01 40 01 01 72 01 03 00 00 FE F0 3F 01 05 00 01 01 02 01 03 FE F0 3F FE F0 3F FE F0 3F "
      "01 02 00 01 02 01 06 01 FE 10 40 01 05 00 00 01 00 01 01 02 01 04 01 01 01 01 02 01 FE F0 "
      "3F 01 01 00 01 03 FE F0 3F 40 FE 08 40 01 03 FE 10 40 FE 14 40 FE 18 40 01 FE 1C 40 01 FE "
      "20 40 00 01 02 03 00 01 03 00 00 00 01 03 00 00 00 00 01 06 02 00 01 03 00 00 00 01 03 00 "
      "00 00 00 01 16 01 03 00 01 03 00 00 00 01 03 00 00 00 00 01 18 01 01 04 6B 69 63 6B 01 02 "
      "01 78 01 79 00 01 02 69 6E 00";
  EXPECT_EQ(hex(encodeAll({fullMsg()}).substr(1889)), want);
}

// Values of every length up to a few hundred bytes, and a few far longer, followed by wide
// scalars in a nested record, inside a list and at the end of Msg: each count length, and the
// output buffer growing at every offset of a record.
TEST(Encode, LongValuesAnywhereInARecord) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  std::vector<size_t> lengths = {1000, 4096, 70000};
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // An empty s is left out as a field of Edit, Chat and Msg, hence the U(2) or nothing in the
  // expected bytes, yet it is still written as an element of Admin's list, where the count of 2
  // has to be met.
  for (size_t n : lengths) {
    SCOPED_TRACE(n);
    const std::string s(n, 'x');
    Msg m;
    m.Edit = Edit{-1, s, kMin, kMax, -1, 255};
    m.Chat = Chat{s, "t"};
    m.Admin = AdminCmd{"c", {s, s}};
    m.Input = s;
    // Edit is field 5 of Msg, Chat 6, Admin 21, Input 22; an empty s is left out of its record.
    const std::string edit = U(1) + I(-1) + (n ? U(1) + S(s) + U(1) : U(2)) + I(kMin) + U(1) +
                             I(kMax) + U(1) + I(-1) + U(1) + U(255) + U(0);
    const std::string chat = (n ? U(1) + S(s) + U(1) : U(2)) + S("t") + U(0);
    const std::string admin = U(1) + S("c") + U(1) + U(2) + S(s) + S(s) + U(0);
    // The steps follow the field numbers: 6 reaches field 5 from the start, 1 goes on to field 6,
    // 15 to field 21, and 1 to field 22.
    const std::string want = Value(
        64, U(6) + edit + U(1) + chat + U(15) + admin + (n ? U(1) + S(s) : std::string()) + U(0));
    // Compared as a bool, so a mismatch does not print strings that reach about 350,000 bytes
    // (five copies of 70,000). The trace of n tells which length failed.
    EXPECT_TRUE(encodeAll({m}).substr(1889) == want);
  }
}

TEST(Decode, RoundTripOfEveryField) {
  Msg m = fullMsg();
  // The third message repeats the first after an empty one, so it is decoded with definitions
  // learned earlier, and nothing of the first may show up in the "{}" of the second.
  auto [lines, err] = decodeAll(encodeAll({m, Msg{}, m}));
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], text::msgJson(m));
  EXPECT_EQ(lines[1], "{}");
  EXPECT_EQ(lines[2], text::msgJson(m));
}

TEST(Decode, FieldsNotCarriedKeepWhatTheyHeld) {
  std::string bytes = encodeAll({loginMsg("a", "b")});
  MemoryReader r(bytes);
  StreamDecoder dec(r);
  Msg m;
  // Fail is not in the stream and must stay, while Login is already present and gets overwritten
  // field by field: Nick from "old" to "a", Version from 3 to 10.
  m.Fail = "kept";
  m.Login = Login{.Nick = "old", .Pass = "", .Version = 3};
  ASSERT_TRUE(dec.Decode(m).ok());
  EXPECT_EQ(m.Fail, "kept");
  EXPECT_EQ(m.Login->Nick, "a");
  EXPECT_EQ(m.Login->Version, 10);
}

TEST(Decode, ServerFailReplyBytes) {
  Msg reply;
  reply.Fail = "x";
  std::string out = encodeAll({reply});
  // Six bytes of content: type 64, a step of 3 to Fail (field 2), the count 1 with "x", and the
  // end of Msg.
  EXPECT_EQ(hex(out.substr(1889)), "06 FF 80 03 01 78 00");
  auto [lines, err] = decodeAll(out);
  EXPECT_EQ(err, "");
  EXPECT_EQ(lines, std::vector<std::string>{R"({"Fail":"x"})"});
}

// A sender with its own identifiers, another field order, and extra fields of every wire kind.
std::string foreignSender() {
  std::string s;
  // Deep refers to type 201 before that type is defined, and the next lines do the same in other
  // ways. A decoder therefore cannot resolve references when a definition arrives, only once a
  // value needs them.
  s += RecordDef(200, "Inner", {{"Deep", 201}, {"N", 2}});
  s += ListDef(201, "[]float64", 4);
  s += MapDef(202, "map[string]int", 6, 2);
  s += OpaqueDef(203, "Stamp", 1);
  s += ArrayDef(204, "[2]bool", 1, 2);
  s += RecordDef(205, "Login", {{"Check", 1}, {"Nick", 6}, {"Extra", 7}, {"Version", 2}});
  s += RecordDef(100, "Envelope",
                 {{"Any", 8},
                  {"Fail", 6},
                  {"Map", 202},
                  {"Raw", 5},
                  {"C", 7},
                  {"Stamp", 203},
                  {"In", 200},
                  {"Bits", 204},
                  {"Login", 205},
                  {"U", 3},
                  {"F", 4},
                  {"B", 1}});
  // All twelve fields of Envelope are sent in order, so each group below opens with a step of 1.
  // Skipping has to consume exactly the bytes of each field without a local counterpart, or Fail
  // and Login after them would be misread.
  std::string v;
  // A dynamic value whose concrete type comes with it: two definition messages, then its id and
  // its counted value (5 bytes: an odd count reads as a negative number).
  v += U(1) + S("Inner") + RecordDef(206, "Inner2", {{"L", 207}}) + ListDef(207, "[]int", 2) +
       I(206) + U(5) + (U(1) + U(2) + I(1) + I(-1) + U(0));
  v += U(1) + S("boom");
  v += U(1) + U(2) + S("a") + I(1) + S("b") + I(-2);
  v += U(1) + S("\x01\x02");
  v += U(1) + F(1) + F(-1);
  v += U(1) + S("opaque bytes");
  v += U(1) + (U(1) + U(2) + F(0.5) + F(2) + U(1) + I(-9) + U(0));
  v += U(1) + U(2) + U(1) + U(0);
  v += U(1) + (U(1) + U(1) + U(1) + S("Neo") + U(1) + F(7) + F(0) + U(1) + I(10) + U(0));
  v += U(1) + U(99) + U(1) + F(3) + U(1) + U(1) + U(0);
  // Seven definitions and one value. The two definitions inside the dynamic value are part of that
  // value's message and are not messages of their own, which is why a dump of this stream has
  // eight lines.
  return s + Value(100, v);
}

TEST(Decode, ForeignSenderMatchesFieldsByName) {
  auto [lines, err] = decodeAll(foreignSender());
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 1u);
  // The JSON follows the local field order, so Login precedes Fail although the sender put Fail
  // first. Extra inside Login is dropped like the unmatched fields of Envelope.
  EXPECT_EQ(lines[0], R"({"Login":{"Nick":"Neo","Version":10,"Check":true},"Fail":"boom"})");
}

TEST(Decode, TwoValuesInARowThenCleanEnd) {
  // A step of 2 lands on Fail, field 1 of the sender's record. The definitions from the first
  // value still hold, and Login is absent because this value does not carry it.
  auto [lines, err] = decodeAll(foreignSender() + Value(100, U(2) + S("again") + U(0)));
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"Fail":"again"})");
}

TEST(Decode, DumpShowsTheSendersOwnView) {
  // Unlike Decode, this needs no local match: the type text comes from the sender's definitions,
  // with a reference that is not yet defined shown by number, as #201 is in the first line.
  auto [lines, err] = dumpAll(foreignSender());
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "type 200 Inner = record { Deep #201; N int }");
  EXPECT_EQ(lines[2], "type 202 map[string]int = map of string to int");
  EXPECT_EQ(lines[3], "type 203 Stamp = opaque");
  EXPECT_EQ(lines[4], "type 204 [2]bool = array 2 of bool");
  EXPECT_EQ(
      lines[7],
      R"(value 100 Envelope {"Any":{"type":"Inner","value":{"L":[1,-1]}},"Fail":"boom",)"
      R"("Map":[["a",1],["b",-2]],"Raw":"\u0001\u0002","C":[1,-1],"Stamp":"opaque bytes",)"
      R"("In":{"Deep":[0.5,2],"N":-9},"Bits":[true,false],)"
      R"("Login":{"Check":true,"Nick":"Neo","Extra":[7,0],"Version":10},"U":99,"F":3,"B":true})");
}

// A dynamic value's byte count follows its type id; an odd count reads as a negative number, as
// a definition's id does. Values whose counts read as ids not yet defined are still values.
TEST(Decode, DynamicValuesWhoseCountsLookLikeDefinitions) {
  // The lengths are picked to give odd counts. For the string, a zero byte, two count bytes and
  // 252 characters make 255, which as a signed number is -128. For the record, a step, two count
  // bytes, 151 characters and the closing zero make 155, which is -78. Neither 128 nor 78 is
  // defined, so a decoder that trusted the sign alone would take the value for a definition.
  const std::string s252(252, 's'), b151(151, 'b');
  struct Case {
    const char* what;
    std::string dynamic;  // the name, inline definitions, id and counted value
    std::string json;     // the value as Dump shows it
  } cases[] = {
      {"a string of 255 bytes", S("T") + I(6) + U(255) + (U(0) + S(s252)),
       R"({"type":"T","value":")" + s252 + R"("})"},
      {"a record of 155 bytes defined inline",
       S("Blob") + RecordDef(65, "Blob", {{"S", 6}}) + I(65) + U(155) + (U(1) + S(b151) + U(0)),
       R"({"type":"Blob","value":{"S":")" + b151 + R"("}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = RecordDef(64, "Msg", {{"Fail", 6}, {"Any", 8}}) +
                              Value(64, U(1) + S("ok") + U(1) + c.dynamic + U(0));
    // Any has no local field, so Decode has to find its end without storing it; Dump below must
    // interpret the same bytes in full. Both paths face the same ambiguity.
    auto [lines, err] = decodeAll(bytes);
    EXPECT_EQ(err, "");
    EXPECT_EQ(lines, std::vector<std::string>{R"({"Fail":"ok"})"});
    auto [dumped, dumpErr] = dumpAll(bytes);
    EXPECT_EQ(dumpErr, "");
    ASSERT_EQ(dumped.size(), 2u);
    EXPECT_EQ(dumped[1], R"(value 64 Msg {"Fail":"ok","Any":)" + c.json + "}");
  }
}

TEST(Decode, DumpShowsValuesThatAreNotRecords) {
  // A top-level value that is not a record is preceded by a zero byte, the leading U(0) in both
  // messages. The second uses the built-in string type 6 and needs no definition.
  std::string bytes = ListDef(70, "[]string", 6) + Value(70, U(0) + U(2) + S("a") + S("b")) +
                      Value(6, U(0) + S("plain"));
  std::string all;
  for (const auto& line : dumpAll(bytes).first) all += line + "\n";
  EXPECT_EQ(all,
            "type 70 []string = list of string\n"
            "value 70 []string [\"a\",\"b\"]\n"
            "value 6 string \"plain\"\n");
}

TEST(Decode, CompatibleConversions) {
  // Other widths on the wire, a bool sent as 2, a float32 field fed a double, an array of
  // another element width but the same length.
  std::string s = RecordDef(70, "Clock", {{"Day", 4}, {"Wet", 1}}) +
                  ArrayDef(71, "[3]float64", 4, 3) +
                  RecordDef(72, "Hit", {{"Owner", 2}, {"Damage", 4}, {"From", 71}}) +
                  RecordDef(64, "Msg", {{"Clock", 70}, {"Hit", 72}}) +
                  Value(64, U(1) + (U(2) + U(2) + U(0)) + U(1) +
                                (U(1) + I(-2147483648LL) + U(1) + F(0.1) + U(1) + U(3) + F(1) +
                                 F(2) + F(1e-300) + U(0)) +
                                U(0));
  // The sent 2 becomes true, and -2147483648 is accepted because it is exactly the lowest int32.
  // 1e-300 is too small for a float32 and becomes 0 without an error, in contrast to 1e39 in the
  // failure table, which is refused as too large.
  auto [lines, err] = decodeAll(s);
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"Clock":{"Wet":true},"Hit":{"Owner":-2147483648,"Damage":0.1,"From":[1,2,0]}})");
}

std::string manyTypesStream() {
  std::string s;
  // Twenty small definitions and no value. With the limit of 10 used below, the eleventh must be
  // refused, before the stream's end could be reported instead.
  for (int id = 64; id < 64 + 20; ++id) s += ListDef(id, "[]int", 2);
  return s;
}

TEST(Decode, Failures) {
  const std::string msgDef = RecordDef(64, "Msg", {{"Fail", 6}, {"Leave", 2}});
  const std::string editDef = RecordDef(66, "Edit", {{"B", 3}, {"X", 2}, {"Y", 4}});
  const std::string withEdit = RecordDef(64, "Msg", {{"Edit", 66}, {"Welcome", 67}}) + editDef +
                               RecordDef(67, "Welcome", {{"Edits", 68}, {"Clock", 69}}) +
                               ListDef(68, "[]Edit", 66) + RecordDef(69, "Clock", {{"Day", 4}});
  // A sender whose Msg carries a dynamic value, and the content of one list definition message.
  const std::string withAny = RecordDef(64, "Msg", {{"Fail", 6}, {"Any", 8}});
  // Content without its length prefix, so the cases can put a wrong count in front. One too few
  // makes the definition run out of bytes; one too many leaves the extra zero byte over after it.
  const std::string inlineList = splitMessages(ListDef(70, "[]int", 2))[0];
  std::string fewTypes;  // with Msg and two more, one beyond the limit of 10
  // Eight definitions here and Msg make nine; the inline type 90 is the tenth and 91 the eleventh.
  // This shows that inline definitions count towards the same limit as those sent as messages.
  for (int id = 65; id < 73; ++id) fewTypes += ListDef(id, "[]int", 2);
  struct Case {
    const char* what;
    std::string bytes;
    // A part of the expected text. Most cases turn on a single number: with two fields in msgDef,
    // a step of 3 from the start points past the end, and so does a step of 1 after Leave, the
    // last field. Counts are checked against the bytes left before they are used, as with the list
    // that claims 2^63 - 1 elements.
    const char* error;
  } cases[] = {
      {"end inside a message", msgDef.substr(0, 10), "unexpected end of stream"},
      {"end after definitions", msgDef, "unexpected end of stream"},
      {"end inside the length", "\xFE\x01", "unexpected end of stream"},
      {"length of 2^33", unhex("FB 02 00 00 00 00"), "message too large"},
      {"length prefix of 9 bytes", unhex("F7 00"), "invalid message length"},
      {"empty message", unhex("00"), "empty message"},
      {"integer of 9 bytes", Message(unhex("F7 01 02 03 04 05 06 07 08 09")), "more than 8 bytes"},
      {"definition of id 63", RecordDef(63, "Msg", {{"Fail", 6}}), "reserved type id 63"},
      {"definition of id 1", RecordDef(1, "Msg", {}), "reserved type id 1"},
      // -2^63 has no positive counterpart: it must not be negated.
      {"definition of id -2^63", Message(I(std::numeric_limits<int64_t>::min()) + U(0)),
       "reserved type id"},
      {"inline definition of id -2^63",
       withAny + Value(64, U(2) + S("T") + Message(I(std::numeric_limits<int64_t>::min()) + U(0))),
       "reserved type id"},
      {"inline definition beyond the message",
       withAny + Value(64, U(2) + S("T") + U(200) + I(-70) + U(2) + U(0)),
       "inline definition byte count 200 exceeds the 4 bytes left"},
      {"inline definition ending inside its id",
       withAny + Value(64, U(2) + S("T") + U(1) + I(-700) + U(2) + U(0)),
       "inline definition byte count 1 ends inside its type id"},
      {"inline definition longer than its count",
       withAny + Value(64, U(2) + S("T") + U(inlineList.size() - 1) + inlineList + I(70) + U(1) +
                               U(0) + U(0)),
       "unexpected end of message"},
      {"inline definition shorter than its count",
       withAny + Value(64, U(2) + S("T") + U(inlineList.size() + 1) + inlineList + U(0) + I(70) +
                               U(1) + U(0) + U(0)),
       "1 bytes left over after the definition of type id 70"},
      {"inline definitions beyond the type limit",
       fewTypes + withAny +
           Value(64, U(2) + S("T") + ListDef(90, "[]int", 2) + ListDef(91, "[]int", 2) + I(91) +
                         U(1) + U(0) + U(0)),
       "more than 10 type definitions"},
      {"bytes after the value", msgDef + Value(64, U(1) + S("x") + U(0) + U(0)),
       "1 bytes left over after the value of type id 64"},
      {"bytes after an empty value", msgDef + Value(64, U(0) + U(7)),
       "1 bytes left over after the value of type id 64"},
      {"duplicate definition", msgDef + msgDef, "duplicate definition of type id 64"},
      {"bytes after a definition", Message(splitMessages(msgDef)[0] + std::string(1, '\0')),
       "left over after the definition"},
      {"definition with two forms",
       Message(I(-70) + U(2) + header("X", 70) + U(1) + I(2) + U(0) + U(2) + header("Y", 70) +
               U(1) + I(2) + U(1) + I(2) + U(0) + U(0)),
       "invalid type definition"},
      {"definition with no form", Message(I(-70) + U(0)), "invalid type definition"},
      {"value of undefined id", Value(64, U(0)), "undefined type id 64"},
      {"value id 0", Value(0, U(0)), "undefined type id 0"},
      {"value of a list type", ListDef(70, "[]string", 6) + Value(70, U(0)), "not a record"},
      {"no field in common with Msg", RecordDef(64, "Other", {{"X", 2}}) + Value(64, U(0)),
       "no field in common"},
      {"field delta beyond the fields", msgDef + Value(64, U(3) + I(1) + U(0)), "field delta 3"},
      {"second delta beyond", msgDef + Value(64, U(2) + I(1) + U(1) + U(0)), "field delta 1"},
      {"string sent for an integer",
       RecordDef(64, "Msg", {{"Leave", 6}}) + Value(64, U(1) + S("x") + U(0)), "type mismatch"},
      {"integer sent for a string",
       RecordDef(64, "Msg", {{"Fail", 2}}) + Value(64, U(1) + I(1) + U(0)), "type mismatch"},
      {"unsigned sent for a signed",
       RecordDef(64, "Msg", {{"Leave", 3}}) + Value(64, U(1) + U(1) + U(0)), "type mismatch"},
      {"record sent for a list",
       withEdit.substr(0, 0) + RecordDef(64, "Msg", {{"Players", 65}}) +
           RecordDef(65, "Player", {{"ID", 2}}) + Value(64, U(1) + U(0) + U(0)),
       "type mismatch"},
      {"array of another length",
       ArrayDef(65, "[2]float64", 4, 2) + RecordDef(66, "Spot", {{"Pos", 65}}) +
           RecordDef(64, "Msg", {{"Welcome", 67}}) + RecordDef(67, "Welcome", {{"Spawn", 66}}) +
           Value(64, U(1) + U(1) + U(1) + U(2) + U(0) + U(0) + U(0) + U(0) + U(0)),
       "type mismatch"},
      {"array count differs from its length",
       ArrayDef(65, "[3]float64", 4, 3) + RecordDef(66, "Spot", {{"Pos", 65}}) +
           RecordDef(64, "Msg", {{"Welcome", 67}}) + RecordDef(67, "Welcome", {{"Spawn", 66}}) +
           Value(64, U(1) + U(1) + U(1) + U(2) + U(0) + U(0) + U(0) + U(0) + U(0)),
       "array count 2 differs from length 3"},
      {"uint8 out of range", withEdit + Value(64, U(1) + U(1) + U(256) + U(0) + U(0)),
       "value 256 out of range for uint8 field B"},
      {"int32 out of range", withEdit + Value(64, U(1) + U(2) + I(2147483648LL) + U(0) + U(0)),
       "value 2147483648 out of range for int32 field X"},
      {"float32 out of range",
       withEdit.substr(0, 0) + RecordDef(64, "Msg", {{"Hit", 65}}) +
           RecordDef(65, "Hit", {{"Damage", 4}}) + Value(64, U(1) + U(1) + F(1e39) + U(0) + U(0)),
       "out of range for float32 field Damage"},
      {"string longer than the message", msgDef + Value(64, U(1) + U(100) + "abc"),
       "byte count 100 exceeds the 3 bytes left"},
      {"list count beyond the message",
       withEdit + Value(64, U(2) + U(1) + U(~uint64_t{0} >> 1) + U(0)), "element count"},
      {"map count beyond the message",
       MapDef(65, "map", 2, 2) + RecordDef(64, "Msg", {{"Fail", 6}, {"M", 65}}) +
           Value(64, U(2) + U(5) + I(1) + I(1) + U(0)),
       "map count 5"},
      {"field count beyond the definition",
       Message(I(-64) + U(3) + header("Msg", 64) + U(1) + U(1000) + U(0)), "field count 1000"},
      {"value above the limit", msgDef + Value(64, U(1) + S(std::string(100, 'x')) + U(0)),
       "exceeds the limit of 64"},
      {"too many definitions", manyTypesStream(), "more than 10 type definitions"},
  };
  // Tight limits keep the cases short. The value with 100 characters has 105 bytes of content and
  // breaks the 64-byte limit, while the announced 2^33 is reported as too large for the format
  // itself. New cases have to keep their other messages within 64 bytes and 10 types, or they fail
  // for the wrong reason.
  DecoderLimits small;
  small.maxMessage = 64;
  small.maxTypes = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryReader r(c.bytes);
    StreamDecoder dec(r, small);
    quarvel::Result<void> res;
    // Each Decode also consumes the definitions ahead of its value. The loop stops at the first
    // error, or after four values if a stream that should fail keeps decoding.
    for (int i = 0; i < 4 && res.ok(); ++i) {
      Msg m;
      res = dec.Decode(m);
    }
    ASSERT_FALSE(res.ok());
    const quarvel::Error& e = res.error();
    EXPECT_NE(e.text.find(c.error), std::string::npos) << e.text;
    EXPECT_EQ(e.text.rfind("proto: ", 0), 0u) << e.text;
    // A stream that stops early was cut off; everything else is malformed.
    const bool cut = std::string_view(c.error) == "unexpected end of stream";
    // "unexpected end of message" counts as bad data, not as a cut stream: all announced bytes
    // arrived, but the content asks for more than they hold.
    EXPECT_EQ(e.kind, cut ? quarvel::ErrorKind::Closed : quarvel::ErrorKind::BadData) << e.text;
  }
}

// The element type of a list decides, not its elements: an empty list of a kind the local list
// cannot hold is refused exactly like a full one.
TEST(Decode, ListOfAnotherElementTypeIsRefusedEvenWhenEmpty) {
  struct Case {
    const char* what;
    std::string defs;     // the sender's Msg holds the list as its field 0
    std::string element;  // one element of the sender's list
    const char* error;
    bool inRecord = false;  // the list is field 0 of the record in that field 0
  } cases[] = {
      {"integers for records", RecordDef(64, "Msg", {{"Players", 65}}) + ListDef(65, "[]int", 2),
       I(5), "type mismatch: sender's int for local Player field Players"},
      {"strings for records", RecordDef(64, "Msg", {{"Drops", 65}}) + ListDef(65, "[]string", 6),
       S("x"), "type mismatch: sender's string for local Drop field Drops"},
      {"records for strings, nested in a record",
       RecordDef(64, "Msg", {{"Admin", 66}}) + RecordDef(66, "AdminCmd", {{"Args", 65}}) +
           ListDef(65, "[]Arg", 67) + RecordDef(67, "Arg", {{"X", 2}}),
       U(1) + I(1) + U(0), "type mismatch: sender's Arg for local string field Args", true},
      {"lists for records",
       RecordDef(64, "Msg", {{"Players", 65}}) + ListDef(65, "[][]int", 66) +
           ListDef(66, "[]int", 2),
       U(1) + I(1), "type mismatch: sender's []int for local Player field Players"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Wraps a list, given as its count and elements, into a value message. Each U(1) steps to
    // field 0 and each U(0) closes a record, so the nested form has one more of both.
    auto value = [&](const std::string& list) {
      return Value(64, c.inRecord ? U(1) + U(1) + list + U(0) + U(0) : U(1) + list + U(0));
    };
    auto [fullLines, full] = decodeAll(c.defs + value(U(1) + c.element));
    auto [emptyLines, empty] = decodeAll(c.defs + value(U(0)));
    EXPECT_EQ(full, std::string("proto: ") + c.error);
    // With no element to fail on, the empty list can only be refused by its type. The text must
    // match too, so the check cannot depend on the count.
    EXPECT_EQ(empty, full);
    EXPECT_TRUE(emptyLines.empty());
  }
}

TEST(Decode, DumpRefusesBytesAfterAValue) {
  const std::string def = RecordDef(70, "Reply", {{"Fail", 6}});
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // "" for a clean end
  } cases[] = {
      {"record value", def + Value(70, U(1) + S("no") + U(0)), ""},
      {"record value and a byte", def + Value(70, U(1) + S("no") + U(0) + U(1)),
       "proto: 1 bytes left over after the value of type id 70"},
      {"string value and two bytes", Value(6, U(0) + S("plain") + U(1) + U(2)),
       "proto: 2 bytes left over after the value of type id 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The text is compared whole. The one-byte and two-byte leftovers show that the count is the
    // real remainder, for a record as well as for a plain string.
    EXPECT_EQ(dumpAll(c.bytes).second, c.error);
  }
}

TEST(Decode, NestingIsBounded) {
  // A sender's record that holds itself, and lists of lists: both nested 200 deep.
  std::string selfRec =
      RecordDef(64, "Msg", {{"Fail", 6}, {"Next", 65}}) + RecordDef(65, "Node", {{"Next", 65}});
  std::string v;
  // The first step of 2 passes over Fail to Next in Msg; the other 199 step to field 0 of Node.
  // The 201 zeros close the 200 nodes and Msg, so the message is well formed and only its depth
  // can be refused. No local field matches Next, so the bound has to hold while skipping, too.
  for (int i = 0; i < 200; ++i) v += U(i == 0 ? 2 : 1);
  v += std::string(201, '\0');
  auto [l1, e1] = decodeAll(selfRec + Value(64, v));
  EXPECT_NE(e1.find("nesting deeper than 64"), std::string::npos) << e1;

  std::string lists = RecordDef(64, "Msg", {{"Fail", 6}, {"L", 65}}) + ListDef(65, "[]L", 65);
  std::string lv = U(2);
  // Type 65 is a list of itself, and each 1 is the count of a list with one element. The two zeros
  // added below are the empty innermost list and the end of Msg.
  for (int i = 0; i < 200; ++i) lv += U(1);
  auto [l2, e2] = decodeAll(lists + Value(64, lv + U(0) + U(0)));
  EXPECT_NE(e2.find("nesting deeper than 64"), std::string::npos) << e2;

  // 30 levels are fine.
  std::string ok = U(2);
  for (int i = 0; i < 30; ++i) ok += U(1);
  auto [l3, e3] = decodeAll(lists + Value(64, ok + U(0) + U(0)));
  EXPECT_EQ(e3, "");
}

TEST(Decode, DumpRejectsTheDefinitionOfTheMostNegativeId) {
  // Dump reads definitions as well, so it has to turn down this id by the same rule as Decode,
  // before changing its sign, and must not add a line for it.
  auto [lines, err] = dumpAll(Message(I(std::numeric_limits<int64_t>::min()) + U(0)));
  EXPECT_TRUE(lines.empty());
  EXPECT_NE(err.find("reserved type id"), std::string::npos) << err;
}

TEST(Decode, StaysFailedAfterTheFirstError) {
  std::string good = encodeAll({loginMsg("a", "b")});
  std::string bad = RecordDef(1, "X", {});
  // Valid messages follow the bad one, so a decoder that resumed reading would succeed on the
  // second call. The unchanged remainder shows that it does not touch the reader, and the missing
  // Login that nothing of the good value was stored.
  std::string bytes = bad + good;
  MemoryReader r(bytes);
  StreamDecoder dec(r);
  Msg m;
  auto first = dec.Decode(m);
  ASSERT_FALSE(first.ok());
  size_t left = r.remaining();
  auto second = dec.Decode(m);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, first.error().text);
  EXPECT_EQ(r.remaining(), left);
  EXPECT_FALSE(m.Login.has_value());
}

TEST(Decode, EmptyStreamIsAPlainEnd) {
  MemoryReader r("");
  StreamDecoder dec(r);
  Msg m;
  auto res = dec.Decode(m);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(isEndOfStream(res.error()));
  EXPECT_EQ(res.error().kind, quarvel::ErrorKind::EndOfStream);
  // Both the kind and the exact text are pinned, as callers may tell a clean end by isEndOfStream
  // or by kEndOfStream.
  EXPECT_EQ(res.error().text, kEndOfStream);
}

// Hands over one byte per read, however many are asked for.
class OneByteReader : public Reader {
 public:
  // Keeps only a view, so the string passed in must outlive the reader; a temporary would leave it
  // dangling.
  explicit OneByteReader(std::string_view bytes) : data_(bytes) {}
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override {
    // Zero bytes is how a Reader reports the end of its data, so a decoder must not take a short
    // read of one byte for the end.
    if (n == 0 || pos_ == data_.size()) return size_t{0};
    *p = static_cast<uint8_t>(data_[pos_++]);
    return size_t{1};
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

TEST(Decode, ThroughAReaderThatHandsOverOneByteAtATime) {
  // Message counts of one to three bytes, definitions, and values past the 64 KiB first step of
  // the message buffer.
  Msg big = fullMsg();
  big.Fail = std::string(100000, 'f');
  // Two senders share one stream here. That works because their ids do not overlap (64 to 92
  // against 100 and 200 to 207) and because a value may name any defined record as its type. The
  // result is three values from the encoder and one from the foreign sender.
  const std::string bytes = encodeAll({fullMsg(), Msg{}, big}) + foreignSender();
  OneByteReader r(bytes);
  StreamDecoder dec(r);
  std::vector<std::string> lines;
  for (;;) {
    Msg m;
    auto res = dec.Decode(m);
    if (!res) {
      EXPECT_TRUE(isEndOfStream(res.error())) << res.error().text;
      break;
    }
    lines.push_back(text::msgJson(m));
  }
  // The same bytes through a reader that hands over as much as asked serve as the reference, so
  // any difference comes from how the reads were split.
  auto [want, err] = decodeAll(bytes);
  EXPECT_EQ(err, "");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines, want);
}

}  // namespace
}  // namespace proto
