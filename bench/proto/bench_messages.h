// The records the codec benchmarks encode and decode: a Welcome carrying many Edits (a world's
// state on joining), built the same way by every benchmark so their figures compare.
#pragma once

#include <string>

#include "proto/msg.h"

namespace bench {

inline proto::Msg welcomeWithEdits(int edits) {
  proto::Msg m;
  m.Welcome.emplace();
  m.Welcome->ID = 42;
  m.Welcome->Seed = 123456789;
  m.Welcome->Clock = {0.3, false};
  m.Welcome->Edits.reserve(edits);
  for (int i = 0; i < edits; ++i) {
    m.Welcome->Edits.push_back(proto::Edit{.World = 1,
                                           .Owner = "player" + std::to_string(i % 50),
                                           .X = i % 512 - 256,
                                           .Y = i % 97,
                                           .Z = (i * 7) % 1024 - 512,
                                           .B = static_cast<uint8_t>(i % 200)});
  }
  return m;
}

}  // namespace bench
