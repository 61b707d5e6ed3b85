// Streams from our own encoder and hand-built streams of a sender with other identifiers,
// orders and wire kinds.
#include <string>
#include <vector>

#include "fuzz/seeds.h"
#include "proto/codec.h"
#include "proto/testing/test_stream.h"

using namespace proto::testing;

namespace {

// One encoder writes all the messages, so the result is one continuous stream and not several
// streams joined together.
std::string encode(const std::vector<proto::Msg>& ms) {
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  for (const auto& m : ms) (void)enc.Encode(m);
  return w.out;
}

}  // namespace

void fuzz::addStreamSeeds(Seeds& all) {
  std::vector<std::pair<std::string, std::string>> seeds;

  proto::Msg login;
  login.Login = proto::Login{.Nick = "Alex", .Pass = "pw", .Version = 10, .Check = true};
  seeds.push_back({"login", encode({login})});
  proto::Msg fail;
  fail.Fail = "x";
  seeds.push_back({"fail_twice", encode({fail, fail})});

  proto::Msg game;
  game.Welcome.emplace();
  // Default elements sit beside filled ones here and in the lists below, so the seed also holds
  // list entries with nothing set.
  game.Welcome->Edits = {proto::Edit{1, "o", -1, 2, 3, 255}, proto::Edit{}};
  game.Welcome->Spawn = proto::Spot{3, {1, 2, 3}, -1.5};
  game.Welcome->Inputs = {"w", ""};
  game.State = proto::State{};
  game.State->Armor = {1, 2, 3, 4};
  game.Players.resize(2);
  game.Cont.emplace();
  game.Cont->Slots = {proto::Slot{1, -2, 0.5f, 65535}};
  game.Mobs.emplace();
  game.Mobs->List.resize(1);
  game.Mobs->List[0].Spot = {-1, 0, 1};
  game.Hit = proto::Hit{1, 2, 3.5f, {1, 2, 3}, 4};
  game.Drops.resize(1);
  game.Admin = proto::AdminCmd{"kick", {"x"}};
  game.Input = "in";
  // A second message of another shape follows in the same stream, so a decoder has to go on past
  // the large one.
  seeds.push_back({"game", encode({game, login})});

  // Each definition comes before the one that refers to it: 204 before 205, 205 before 206, and
  // Msg last. The small numbers are built-in kinds, as the names show: the map from string to int
  // is given 6 and 2.
  std::string foreign = MapDef(202, "map[string]int", 6, 2) + OpaqueDef(203, "Stamp", 1) +
                        ArrayDef(204, "[3]float64", 4, 3) +
                        RecordDef(205, "Spot", {{"Pos", 204}, {"World", 2}}) +
                        RecordDef(206, "Welcome", {{"Spawn", 205}, {"Admin", 1}}) +
                        RecordDef(100, "Msg",
                                  {{"Any", 8},
                                   {"Fail", 6},
                                   {"Map", 202},
                                   {"Raw", 5},
                                   {"C", 7},
                                   {"Stamp", 203},
                                   {"Welcome", 206},
                                   {"U", 3}});
  // Fields go by steps: U(1) moves to the next field, U(2) skips one, U(0) ends a record. Any
  // holds a named Spot of type 205 whose content is 3 bytes long: U(2) passes over Pos to World,
  // I(4) is its value, U(0) closes it. Adding or moving a field in Msg above means changing this
  // in step.
  std::string v =
      U(1) + S("Spot") + I(205) + U(3) + (U(2) + I(4) + U(0)) + U(1) + S("boom") + U(1) + U(1) +
      S("a") + I(1) + U(1) + S("\x01") + U(1) + F(1) + F(-1) + U(1) + S("opaque") + U(1) +
      (U(1) + (U(1) + U(3) + F(1) + F(2) + F(3) + U(0)) + U(1) + U(1) + U(0)) + U(1) + U(99) + U(0);
  seeds.push_back({"foreign", foreign + Value(100, v)});

  // Both targets read plain message streams, so each gets its own copy of the list.
  for (const char* target : {"decode", "roundtrip"}) {
    all[target].insert(all[target].end(), seeds.begin(), seeds.end());
  }

  // Logins as the listener reads them: one that passes every check, and one failing each.
  auto& logins = all["login"];
  // Every login seed is a complete stream with its own definitions, since the target decodes just
  // the first message of an input.
  const auto loginOf = [](std::string nick, std::string pass, int64_t version, bool check) {
    proto::Msg m;
    m.Login = proto::Login{.Nick = nick, .Pass = pass, .Version = version, .Check = check};
    return encode({m});
  };
  logins.push_back({"good", loginOf("Alex_1", "pw", proto::kLoginVersion, true)});
  // Seven characters but 12 bytes in UTF-8, so limits counted in bytes and in characters differ
  // here.
  logins.push_back({"cyrillic", loginOf("Игрок-7", "пароль", proto::kLoginVersion, true)});
  logins.push_back({"old_version", loginOf("Alex", "pw", proto::kLoginVersion - 1, true)});
  logins.push_back({"bad_nick", loginOf("a b", "pw", proto::kLoginVersion, true)});
  logins.push_back({"empty_pass", loginOf("Alex", "", proto::kLoginVersion, true)});
  logins.push_back({"not_a_check", loginOf("Alex", "pw", proto::kLoginVersion, false)});
  // Decodes well but carries no login, so the target returns before it opens a store.
  logins.push_back({"no_login", encode({fail})});
}
