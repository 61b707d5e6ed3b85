/*
 * Copies a proto::Msg into its protobuf counterpart and back, field by field. Going out, a guard
 * over the Msg's other members runs first, so a refusal leaves the protobuf message cleared;
 * coming back there is no such check. An optional record is created on the far side when the near
 * side has it, so an absent login, welcome or spawn stays absent.
 */
#include "bench/proto/protobuf_records.h"

namespace bench {

namespace {

// A member added to proto::Msg belongs in this list too; until it is here, toProtobuf drops it
// silently and still returns true.
bool onlyLoginAndWelcome(const proto::Msg& m) {
  return m.Fail.empty() && !m.State && m.Players.empty() && !m.Edit && !m.Chat && !m.Clock &&
         !m.Leave && !m.ContGet && !m.Cont && !m.Mobs && !m.Hit && !m.Bite && !m.Loot &&
         !m.SetClock && !m.Drop && m.Drops.empty() && !m.Take && !m.Got && !m.Gone && !m.Admin &&
         m.Input.empty();
}

}  // namespace

bool toProtobuf(const proto::Msg& m, quarvel_bench::Msg& out) {
  // Callers may reuse `out`: the add_ calls below append, so without this the edits and inputs of
  // an earlier message would stay in front of the new ones.
  out.Clear();
  if (!onlyLoginAndWelcome(m)) return false;
  if (m.Login) {
    auto* l = out.mutable_login();
    l->set_nick(m.Login->Nick);
    l->set_pass(m.Login->Pass);
    l->set_version(m.Login->Version);
    l->set_check(m.Login->Check);
  }
  if (m.Welcome) {
    const proto::Welcome& w = *m.Welcome;
    auto* o = out.mutable_welcome();
    o->set_id(w.ID);
    o->set_seed(w.Seed);
    o->mutable_clock()->set_day(w.Clock.Day);
    o->mutable_clock()->set_wet(w.Clock.Wet);
    o->mutable_edits()->Reserve(static_cast<int>(w.Edits.size()));
    for (const proto::Edit& e : w.Edits) {
      auto* p = o->add_edits();
      p->set_world(e.World);
      p->set_owner(e.Owner);
      p->set_x(e.X);
      p->set_y(e.Y);
      p->set_z(e.Z);
      p->set_b(e.B);
    }
    if (w.Spawn) {
      auto* s = o->mutable_spawn();
      s->set_world(w.Spawn->World);
      for (double d : w.Spawn->Pos) s->add_pos(d);
      s->set_yaw(w.Spawn->Yaw);
    }
    o->set_admin(w.Admin);
    for (const std::string& s : w.Inputs) o->add_inputs(s);
  }
  return true;
}

proto::Msg fromProtobuf(const quarvel_bench::Msg& m) {
  proto::Msg out;
  if (m.has_login()) {
    const auto& l = m.login();
    out.Login = proto::Login{
        .Nick = l.nick(), .Pass = l.pass(), .Version = l.version(), .Check = l.check()};
  }
  if (m.has_welcome()) {
    const auto& w = m.welcome();
    proto::Welcome& o = out.Welcome.emplace();
    o.ID = w.id();
    o.Seed = w.seed();
    o.Clock = {w.clock().day(), w.clock().wet()};
    o.Edits.reserve(static_cast<size_t>(w.edits_size()));
    for (const auto& e : w.edits()) {
      // Protobuf has no 8-bit integer type, so B arrives wider and keeps its low 8 bits: 300 would
      // become 44.
      o.Edits.push_back(proto::Edit{.World = e.world(),
                                    .Owner = e.owner(),
                                    .X = e.x(),
                                    .Y = e.y(),
                                    .Z = e.z(),
                                    .B = static_cast<uint8_t>(e.b())});
    }
    if (w.has_spawn()) {
      proto::Spot& s = o.Spawn.emplace();
      s.World = w.spawn().world();
      // The repeated field can have any length, so both bounds count: extra values are ignored,
      // and with two values Pos[2] stays as emplace() left it.
      for (int i = 0; i < 3 && i < w.spawn().pos_size(); ++i) s.Pos[i] = w.spawn().pos(i);
      s.Yaw = w.spawn().yaw();
    }
    o.Admin = w.admin();
    for (const auto& s : w.inputs()) o.Inputs.push_back(s);
  }
  return out;
}

}  // namespace bench
