// The records exchanged with the game server over the message stream.
//
// Field order and kinds are part of the wire contract: the encoder announces these records to the
// peer field by field, in declaration order, and a field's number is its position here. Do not
// reorder, rename or retype a field; the codec's descriptions (record_types.cpp) must follow any
// change (a description that leaves out a field does not compile).
//
// Every record is a plain value with public fields; a default-constructed record is all zero.
// Optional records are std::optional, so building a message reads naturally:
//   proto::Msg m;
//   m.Login = proto::Login{.Nick = "Alex", .Pass = "pw", .Version = proto::kLoginVersion,
//                             .Check = true};
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proto {

// The protocol version a Login carries: this launcher's. A server that wants another refuses the
// login with a text naming "Версия"; the reference server's lowest accepted version defaults to it.
inline constexpr int64_t kLoginVersion = 10;

// Types are spelled with their namespace inside the records because several fields carry the
// name of their own record type (Msg::Login, Player::State...).

struct Login {
  std::string Nick;
  std::string Pass;
  int64_t Version = 0;
  bool Check = false;
};

struct Clock {
  double Day = 0;
  bool Wet = false;
};

struct Edit {
  int64_t World = 0;
  std::string Owner;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
  uint8_t B = 0;
};

struct Spot {
  int64_t World = 0;
  std::array<double, 3> Pos{};
  double Yaw = 0;
};

struct Welcome {
  int64_t ID = 0;
  int64_t Seed = 0;
  proto::Clock Clock;
  std::vector<proto::Edit> Edits;
  std::optional<proto::Spot> Spawn;
  bool Admin = false;
  std::vector<std::string> Inputs;
};

struct State {
  int64_t World = 0;
  std::string Island;
  std::array<double, 3> Pos{};
  float Yaw = 0;
  float Pitch = 0;
  uint8_t Held = 0;
  std::array<uint8_t, 4> Armor{};
  std::array<uint8_t, 4> ArmorMat{};
  uint8_t Back = 0;
  bool Socks = false;
  uint8_t HurtN = 0;
};

struct Player {
  int64_t ID = 0;
  std::string Nick;
  proto::State State;
};

struct Chat {
  std::string From;
  std::string Text;
};

struct Place {
  int64_t World = 0;
  std::string Owner;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Z = 0;
};

struct Slot {
  uint8_t Item = 0;
  int32_t Count = 0;
  float Dur = 0;
  uint16_t Buffs = 0;
};

struct Container {
  proto::Place Place;
  bool Known = false;
  bool Deleted = false;
  std::vector<proto::Slot> Slots;
  float Burn = 0;
  float BurnMax = 0;
  float Progress = 0;
};

struct MobState {
  int32_t ID = 0;
  uint8_t Kind = 0;
  uint8_t HVar = 0;
  std::array<float, 3> Pos{};
  float Yaw = 0;
  float Health = 0;
  float DieT = 0;
  float Swing = 0;
  float Phase = 0;
  float HurtT = 0;
  std::array<float, 3> A{};
  std::array<float, 3> B{};
  std::array<float, 3> Acc{};
  float Ears = 0;
  float Horns = 0;
  float Scale = 0;
  float Bank = 0;
  float Flap = 0;
  float SpdK = 0;
  float DmgK = 0;
  float Half = 0;
  float Height = 0;
  bool Bound = false;
  std::array<int32_t, 3> Spot{};
  float Bleed = 0;
};

struct MobBatch {
  int64_t Owner = 0;
  int64_t World = 0;
  std::vector<proto::MobState> List;
};

struct Hit {
  int32_t Owner = 0;
  int32_t Mob = 0;
  float Damage = 0;
  std::array<float, 3> From{};
  int64_t Attacker = 0;
};

struct Bite {
  int64_t Target = 0;
  float Damage = 0;
  std::string Reason;
  std::array<float, 3> Push{};
  uint8_t Effect = 0;
};

struct Loot {
  int64_t Target = 0;
  std::array<float, 3> Pos{};
  std::vector<proto::Slot> Slots;
};

struct Drop {
  int64_t ID = 0;
  int64_t World = 0;
  proto::Slot Slot;
  std::array<float, 3> Pos{};
  std::array<float, 3> Vel{};
  float Delay = 0;
  float Age = 0;
};

struct AdminCmd {
  std::string Cmd;
  std::vector<std::string> Args;
};

// The envelope: one message fills only the fields it needs.
struct Msg {
  std::optional<proto::Login> Login;
  std::optional<proto::Welcome> Welcome;
  std::string Fail;
  std::optional<proto::State> State;
  std::vector<proto::Player> Players;
  std::optional<proto::Edit> Edit;
  std::optional<proto::Chat> Chat;
  std::optional<proto::Clock> Clock;
  int64_t Leave = 0;
  std::optional<proto::Place> ContGet;
  std::optional<proto::Container> Cont;
  std::optional<proto::MobBatch> Mobs;
  std::optional<proto::Hit> Hit;
  std::optional<proto::Bite> Bite;
  std::optional<proto::Loot> Loot;
  std::optional<proto::Clock> SetClock;
  std::optional<proto::Drop> Drop;
  std::vector<proto::Drop> Drops;
  int64_t Take = 0;
  std::optional<proto::Drop> Got;
  int64_t Gone = 0;
  std::optional<proto::AdminCmd> Admin;
  std::string Input;
};

// The server's HTTP status answer (read as JSON by the launcher core); never on the message
// stream.
struct Status {
  int64_t Online = 0;
  std::vector<std::string> Players;
  std::string Version;
  std::string Launcher;
};

}  // namespace proto
