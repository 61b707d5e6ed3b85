#include "proto/local_types.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "proto/msg.h"

namespace proto::detail {
namespace {

template <class T>
struct Describe;  // Describe<T>::make(LocalType&) fills a record's fields

template <class T>
const LocalType& typeOf();

LocalType scalar(Kind k, uint8_t width, const char* name) {
  LocalType t;
  t.kind = k;
  t.width = width;
  t.name = name;
  t.elemName = name;
  return t;
}

template <class T>
LocalType makeType() {
  if constexpr (std::is_same_v<T, bool>) {
    return scalar(Kind::Bool, 1, "bool");
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return scalar(Kind::Int, 8, "int64");
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return scalar(Kind::Int, 4, "int32");
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return scalar(Kind::Uint, 1, "uint8");
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return scalar(Kind::Uint, 2, "uint16");
  } else if constexpr (std::is_same_v<T, double>) {
    return scalar(Kind::Float, 8, "float64");
  } else if constexpr (std::is_same_v<T, float>) {
    return scalar(Kind::Float, 4, "float32");
  } else if constexpr (std::is_same_v<T, std::string>) {
    return scalar(Kind::String, 0, "string");
  } else {
    LocalType t;
    t.kind = Kind::Record;
    Describe<T>::make(t);
    t.elemName = "proto." + t.name;
    return t;
  }
}

template <class E, size_t N>
LocalType makeArray() {
  LocalType t;
  t.kind = Kind::Array;
  t.elem = &typeOf<E>();
  t.length = N;
  t.stride = sizeof(E);
  t.name = "[" + std::to_string(N) + "]" + t.elem->elemName;
  t.elemName = t.name;
  t.count = [](const void*) -> size_t { return N; };
  t.data = [](const void* o) -> const void* {
    return static_cast<const std::array<E, N>*>(o)->data();
  };
  return t;
}

template <class E>
LocalType makeList() {
  LocalType t;
  t.kind = Kind::List;
  t.elem = &typeOf<E>();
  t.stride = sizeof(E);
  t.name = "[]" + t.elem->elemName;
  t.elemName = t.name;
  t.count = [](const void* o) -> size_t { return static_cast<const std::vector<E>*>(o)->size(); };
  t.data = [](const void* o) -> const void* {
    return static_cast<const std::vector<E>*>(o)->data();
  };
  t.resize = [](void* o, size_t n) -> void* {
    auto* v = static_cast<std::vector<E>*>(o);
    v->clear();
    v->resize(n);
    return v->data();
  };
  return t;
}

template <class T>
struct TypeOf {
  static const LocalType& get() {
    static const LocalType t = makeType<T>();
    return t;
  }
};
template <class E, size_t N>
struct TypeOf<std::array<E, N>> {
  static const LocalType& get() {
    static const LocalType t = makeArray<E, N>();
    return t;
  }
};
template <class E>
struct TypeOf<std::vector<E>> {
  static const LocalType& get() {
    static const LocalType t = makeList<E>();
    return t;
  }
};

template <class T>
const LocalType& typeOf() {
  return TypeOf<T>::get();
}

// Adds one field per call, in declaration order.
template <class R>
class Fields {
 public:
  explicit Fields(LocalType& t, const char* name) : t_(t) { t_.name = name; }

  template <auto M>
  Fields& add(const char* name) {
    using F = std::remove_cvref_t<decltype(std::declval<R&>().*M)>;
    LocalField f;
    f.name = name;
    f.get = [](const void* r) -> const void* { return &(static_cast<const R*>(r)->*M); };
    f.mut = [](void* r) -> void* { return &(static_cast<R*>(r)->*M); };
    if constexpr (IsOptional<F>::value) {
      using V = typename F::value_type;
      f.optional = true;
      f.type = &typeOf<V>();
      f.get = [](const void* r) -> const void* {
        const auto& o = static_cast<const R*>(r)->*M;
        return o ? &*o : nullptr;
      };
      f.emplace = [](void* r) -> void* {
        auto& o = static_cast<R*>(r)->*M;
        if (!o) o.emplace();
        return &*o;
      };
      f.reset = [](void* r) { (static_cast<R*>(r)->*M).reset(); };
    } else {
      f.type = &typeOf<F>();
    }
    t_.fields.push_back(std::move(f));
    return *this;
  }

 private:
  template <class X>
  struct IsOptional : std::false_type {};
  template <class X>
  struct IsOptional<std::optional<X>> : std::true_type {};
  LocalType& t_;
};

#define QV_FIELD(R, F) add<&R::F>(#F)

template <>
struct Describe<Login> {
  static void make(LocalType& t) {
    Fields<Login>(t, "Login")
        .QV_FIELD(Login, Nick)
        .QV_FIELD(Login, Pass)
        .QV_FIELD(Login, Version)
        .QV_FIELD(Login, Check);
  }
};
template <>
struct Describe<Clock> {
  static void make(LocalType& t) {
    Fields<Clock>(t, "Clock").QV_FIELD(Clock, Day).QV_FIELD(Clock, Wet);
  }
};
template <>
struct Describe<Edit> {
  static void make(LocalType& t) {
    Fields<Edit>(t, "Edit")
        .QV_FIELD(Edit, World)
        .QV_FIELD(Edit, Owner)
        .QV_FIELD(Edit, X)
        .QV_FIELD(Edit, Y)
        .QV_FIELD(Edit, Z)
        .QV_FIELD(Edit, B);
  }
};
template <>
struct Describe<Spot> {
  static void make(LocalType& t) {
    Fields<Spot>(t, "Spot").QV_FIELD(Spot, World).QV_FIELD(Spot, Pos).QV_FIELD(Spot, Yaw);
  }
};
template <>
struct Describe<Welcome> {
  static void make(LocalType& t) {
    Fields<Welcome>(t, "Welcome")
        .QV_FIELD(Welcome, ID)
        .QV_FIELD(Welcome, Seed)
        .QV_FIELD(Welcome, Clock)
        .QV_FIELD(Welcome, Edits)
        .QV_FIELD(Welcome, Spawn)
        .QV_FIELD(Welcome, Admin)
        .QV_FIELD(Welcome, Inputs);
  }
};
template <>
struct Describe<State> {
  static void make(LocalType& t) {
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
        .QV_FIELD(State, HurtN);
  }
};
template <>
struct Describe<Player> {
  static void make(LocalType& t) {
    Fields<Player>(t, "Player").QV_FIELD(Player, ID).QV_FIELD(Player, Nick).QV_FIELD(Player, State);
  }
};
template <>
struct Describe<Chat> {
  static void make(LocalType& t) {
    Fields<Chat>(t, "Chat").QV_FIELD(Chat, From).QV_FIELD(Chat, Text);
  }
};
template <>
struct Describe<Place> {
  static void make(LocalType& t) {
    Fields<Place>(t, "Place")
        .QV_FIELD(Place, World)
        .QV_FIELD(Place, Owner)
        .QV_FIELD(Place, X)
        .QV_FIELD(Place, Y)
        .QV_FIELD(Place, Z);
  }
};
template <>
struct Describe<Container> {
  static void make(LocalType& t) {
    Fields<Container>(t, "Container")
        .QV_FIELD(Container, Place)
        .QV_FIELD(Container, Known)
        .QV_FIELD(Container, Deleted)
        .QV_FIELD(Container, Slots)
        .QV_FIELD(Container, Burn)
        .QV_FIELD(Container, BurnMax)
        .QV_FIELD(Container, Progress);
  }
};
template <>
struct Describe<Slot> {
  static void make(LocalType& t) {
    Fields<Slot>(t, "Slot")
        .QV_FIELD(Slot, Item)
        .QV_FIELD(Slot, Count)
        .QV_FIELD(Slot, Dur)
        .QV_FIELD(Slot, Buffs);
  }
};
template <>
struct Describe<MobBatch> {
  static void make(LocalType& t) {
    Fields<MobBatch>(t, "MobBatch")
        .QV_FIELD(MobBatch, Owner)
        .QV_FIELD(MobBatch, World)
        .QV_FIELD(MobBatch, List);
  }
};
template <>
struct Describe<MobState> {
  static void make(LocalType& t) {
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
        .QV_FIELD(MobState, Bleed);
  }
};
template <>
struct Describe<Hit> {
  static void make(LocalType& t) {
    Fields<Hit>(t, "Hit")
        .QV_FIELD(Hit, Owner)
        .QV_FIELD(Hit, Mob)
        .QV_FIELD(Hit, Damage)
        .QV_FIELD(Hit, From)
        .QV_FIELD(Hit, Attacker);
  }
};
template <>
struct Describe<Bite> {
  static void make(LocalType& t) {
    Fields<Bite>(t, "Bite")
        .QV_FIELD(Bite, Target)
        .QV_FIELD(Bite, Damage)
        .QV_FIELD(Bite, Reason)
        .QV_FIELD(Bite, Push)
        .QV_FIELD(Bite, Effect);
  }
};
template <>
struct Describe<Loot> {
  static void make(LocalType& t) {
    Fields<Loot>(t, "Loot").QV_FIELD(Loot, Target).QV_FIELD(Loot, Pos).QV_FIELD(Loot, Slots);
  }
};
template <>
struct Describe<Drop> {
  static void make(LocalType& t) {
    Fields<Drop>(t, "Drop")
        .QV_FIELD(Drop, ID)
        .QV_FIELD(Drop, World)
        .QV_FIELD(Drop, Slot)
        .QV_FIELD(Drop, Pos)
        .QV_FIELD(Drop, Vel)
        .QV_FIELD(Drop, Delay)
        .QV_FIELD(Drop, Age);
  }
};
template <>
struct Describe<AdminCmd> {
  static void make(LocalType& t) {
    Fields<AdminCmd>(t, "AdminCmd").QV_FIELD(AdminCmd, Cmd).QV_FIELD(AdminCmd, Args);
  }
};
template <>
struct Describe<Msg> {
  static void make(LocalType& t) {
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
        .QV_FIELD(Msg, Input);
  }
};

#undef QV_FIELD

}  // namespace

bool LocalType::isZero(const void* obj) const {
  switch (kind) {
    case Kind::Bool:
      return !*static_cast<const bool*>(obj);
    case Kind::Int:
      return width == 8 ? *static_cast<const int64_t*>(obj) == 0
                        : *static_cast<const int32_t*>(obj) == 0;
    case Kind::Uint:
      return width == 1 ? *static_cast<const uint8_t*>(obj) == 0
                        : *static_cast<const uint16_t*>(obj) == 0;
    case Kind::Float:
      return width == 8 ? *static_cast<const double*>(obj) == 0
                        : *static_cast<const float*>(obj) == 0;
    case Kind::String:
      return static_cast<const std::string*>(obj)->empty();
    case Kind::List:
      return count(obj) == 0;
    case Kind::Array: {
      const auto* p = static_cast<const uint8_t*>(data(obj));
      for (size_t i = 0; i < length; ++i)
        if (!elem->isZero(p + i * stride)) return false;
      return true;
    }
    case Kind::Record:
      for (const LocalField& f : fields) {
        const void* v = f.get(obj);
        if (f.optional ? v != nullptr : !f.type->isZero(v)) return false;
      }
      return true;
  }
  return true;
}

const LocalType& msgType() { return typeOf<Msg>(); }

}  // namespace proto::detail
