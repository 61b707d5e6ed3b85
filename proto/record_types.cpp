// The descriptions of Msg and every record it reaches. They follow msg.h field by field: a
// field's position here is its number on the wire, and its name is the one peers match on.
#include "proto/local_type_builder.h"
#include "proto/msg.h"

namespace proto::detail {
namespace build {

// Adds the field R::F under its own name.
#define QV_FIELD(R, F) add<&R::F>(#F)

// With all four fields set, each is preceded by a delta of 1, and a 0 closes the record. A false
// Check is simply left out, so the 0 follows Version.
template <>
void describe<Login>(LocalType& t) {
  Fields<Login>(t, "Login")
      .QV_FIELD(Login, Nick)
      .QV_FIELD(Login, Pass)
      .QV_FIELD(Login, Version)
      .QV_FIELD(Login, Check)
      .end();
}
// Day 0 with Wet true skips the first field: delta 2, value 1, closing 0.
template <>
void describe<Clock>(LocalType& t) {
  Fields<Clock>(t, "Clock").QV_FIELD(Clock, Day).QV_FIELD(Clock, Wet).end();
}
// Zero coordinates are left out like other zero scalars. With World set, Owner empty, X 0 and Y 5,
// the delta before Y is 4 - 1 = 3.
template <>
void describe<Edit>(LocalType& t) {
  Fields<Edit>(t, "Edit")
      .QV_FIELD(Edit, World)
      .QV_FIELD(Edit, Owner)
      .QV_FIELD(Edit, X)
      .QV_FIELD(Edit, Y)
      .QV_FIELD(Edit, Z)
      .QV_FIELD(Edit, B)
      .end();
}
// Pos is a fixed-size array, so it is written even at the origin: its count 3, then three values.
template <>
void describe<Spot>(LocalType& t) {
  Fields<Spot>(t, "Spot").QV_FIELD(Spot, World).QV_FIELD(Spot, Pos).QV_FIELD(Spot, Yaw).end();
}
// Clock is an inline record and is always written. Spawn is optional, so a missing spawn differs
// on the wire from a present one that is all zero.
template <>
void describe<Welcome>(LocalType& t) {
  Fields<Welcome>(t, "Welcome")
      .QV_FIELD(Welcome, ID)
      .QV_FIELD(Welcome, Seed)
      .QV_FIELD(Welcome, Clock)
      .QV_FIELD(Welcome, Edits)
      .QV_FIELD(Welcome, Spawn)
      .QV_FIELD(Welcome, Admin)
      .QV_FIELD(Welcome, Inputs)
      .end();
}
// Pos, Armor and ArmorMat are always written, so an all-zero State still carries deltas 3, 4 and 1
// before its closing 0.
template <>
void describe<State>(LocalType& t) {
  Fields<State>(t, "State")
      .QV_FIELD(State, World)
      .QV_FIELD(State, Island)
      .QV_FIELD(State, Pos)
      .QV_FIELD(State, Yaw)
      .QV_FIELD(State, Pitch)
      .QV_FIELD(State, Held)
      .QV_FIELD(State, Armor)
      .QV_FIELD(State, ArmorMat)
      .QV_FIELD(State, Back)
      .QV_FIELD(State, Socks)
      .QV_FIELD(State, HurtN)
      .end();
}
// The nested State is written through its own description, even when all zero, and ends with its
// own 0 before the Player's.
template <>
void describe<Player>(LocalType& t) {
  Fields<Player>(t, "Player")
      .QV_FIELD(Player, ID)
      .QV_FIELD(Player, Nick)
      .QV_FIELD(Player, State)
      .end();
}
template <>
void describe<Chat>(LocalType& t) {
  Fields<Chat>(t, "Chat").QV_FIELD(Chat, From).QV_FIELD(Chat, Text).end();
}
// Used both inline in Container, where it is always written, and as the optional Msg::ContGet,
// where it is written only when present.
template <>
void describe<Place>(LocalType& t) {
  Fields<Place>(t, "Place")
      .QV_FIELD(Place, World)
      .QV_FIELD(Place, Owner)
      .QV_FIELD(Place, X)
      .QV_FIELD(Place, Y)
      .QV_FIELD(Place, Z)
      .end();
}
// An empty Slots is left out entirely, while Place before it is always there.
template <>
void describe<Container>(LocalType& t) {
  Fields<Container>(t, "Container")
      .QV_FIELD(Container, Place)
      .QV_FIELD(Container, Known)
      .QV_FIELD(Container, Deleted)
      .QV_FIELD(Container, Slots)
      .QV_FIELD(Container, Burn)
      .QV_FIELD(Container, BurnMax)
      .QV_FIELD(Container, Progress)
      .end();
}
// Inside a list an all-zero slot still takes one byte, its closing 0, so the slots after it keep
// their positions.
template <>
void describe<Slot>(LocalType& t) {
  Fields<Slot>(t, "Slot")
      .QV_FIELD(Slot, Item)
      .QV_FIELD(Slot, Count)
      .QV_FIELD(Slot, Dur)
      .QV_FIELD(Slot, Buffs)
      .end();
}
// List elements carry no deltas: after the count, each mob's own closing 0 marks where the next
// begins.
template <>
void describe<MobBatch>(LocalType& t) {
  Fields<MobBatch>(t, "MobBatch")
      .QV_FIELD(MobBatch, Owner)
      .QV_FIELD(MobBatch, World)
      .QV_FIELD(MobBatch, List)
      .end();
}
// The five arrays are always written, so an all-zero mob has deltas 4, 7, 1, 1 and 11 (Pos, A, B,
// Acc, Spot). Spot here is an array of three int32_t, not the Spot record.
template <>
void describe<MobState>(LocalType& t) {
  Fields<MobState>(t, "MobState")
      .QV_FIELD(MobState, ID)
      .QV_FIELD(MobState, Kind)
      .QV_FIELD(MobState, HVar)
      .QV_FIELD(MobState, Pos)
      .QV_FIELD(MobState, Yaw)
      .QV_FIELD(MobState, Health)
      .QV_FIELD(MobState, DieT)
      .QV_FIELD(MobState, Swing)
      .QV_FIELD(MobState, Phase)
      .QV_FIELD(MobState, HurtT)
      .QV_FIELD(MobState, A)
      .QV_FIELD(MobState, B)
      .QV_FIELD(MobState, Acc)
      .QV_FIELD(MobState, Ears)
      .QV_FIELD(MobState, Horns)
      .QV_FIELD(MobState, Scale)
      .QV_FIELD(MobState, Bank)
      .QV_FIELD(MobState, Flap)
      .QV_FIELD(MobState, SpdK)
      .QV_FIELD(MobState, DmgK)
      .QV_FIELD(MobState, Half)
      .QV_FIELD(MobState, Height)
      .QV_FIELD(MobState, Bound)
      .QV_FIELD(MobState, Spot)
      .QV_FIELD(MobState, Bleed)
      .end();
}
template <>
void describe<Hit>(LocalType& t) {
  Fields<Hit>(t, "Hit")
      .QV_FIELD(Hit, Owner)
      .QV_FIELD(Hit, Mob)
      .QV_FIELD(Hit, Damage)
      .QV_FIELD(Hit, From)
      .QV_FIELD(Hit, Attacker)
      .end();
}
// Push is always written, so a nonzero Effect always has delta 1.
template <>
void describe<Bite>(LocalType& t) {
  Fields<Bite>(t, "Bite")
      .QV_FIELD(Bite, Target)
      .QV_FIELD(Bite, Damage)
      .QV_FIELD(Bite, Reason)
      .QV_FIELD(Bite, Push)
      .QV_FIELD(Bite, Effect)
      .end();
}
template <>
void describe<Loot>(LocalType& t) {
  Fields<Loot>(t, "Loot").QV_FIELD(Loot, Target).QV_FIELD(Loot, Pos).QV_FIELD(Loot, Slots).end();
}
// Slot, Pos and Vel are always written, whatever their values; a zero Delay makes the delta before
// Age 2.
template <>
void describe<Drop>(LocalType& t) {
  Fields<Drop>(t, "Drop")
      .QV_FIELD(Drop, ID)
      .QV_FIELD(Drop, World)
      .QV_FIELD(Drop, Slot)
      .QV_FIELD(Drop, Pos)
      .QV_FIELD(Drop, Vel)
      .QV_FIELD(Drop, Delay)
      .QV_FIELD(Drop, Age)
      .end();
}
// Empty strings inside Args are still written, so later arguments keep their index.
template <>
void describe<AdminCmd>(LocalType& t) {
  Fields<AdminCmd>(t, "AdminCmd").QV_FIELD(AdminCmd, Cmd).QV_FIELD(AdminCmd, Args).end();
}
// Unset fields cost nothing: a message with only Take set is delta 19, the value and a closing 0.
// Leave, Take and Gone are plain integers, so a 0 in them is the same on the wire as not setting
// them.
template <>
void describe<Msg>(LocalType& t) {
  Fields<Msg>(t, "Msg")
      .QV_FIELD(Msg, Login)
      .QV_FIELD(Msg, Welcome)
      .QV_FIELD(Msg, Fail)
      .QV_FIELD(Msg, State)
      .QV_FIELD(Msg, Players)
      .QV_FIELD(Msg, Edit)
      .QV_FIELD(Msg, Chat)
      .QV_FIELD(Msg, Clock)
      .QV_FIELD(Msg, Leave)
      .QV_FIELD(Msg, ContGet)
      .QV_FIELD(Msg, Cont)
      .QV_FIELD(Msg, Mobs)
      .QV_FIELD(Msg, Hit)
      .QV_FIELD(Msg, Bite)
      .QV_FIELD(Msg, Loot)
      .QV_FIELD(Msg, SetClock)
      .QV_FIELD(Msg, Drop)
      .QV_FIELD(Msg, Drops)
      .QV_FIELD(Msg, Take)
      .QV_FIELD(Msg, Got)
      .QV_FIELD(Msg, Gone)
      .QV_FIELD(Msg, Admin)
      .QV_FIELD(Msg, Input)
      .end();
}

#undef QV_FIELD

}  // namespace build

// Msg is the root: the encoders of the records nested in it are reached through their own typeOf
// descriptions.
const LocalType& msgType() { return build::typeOf<Msg>(); }

}  // namespace proto::detail
