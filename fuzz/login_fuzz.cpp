// Bytes a client sends the login port: decoded as the game listener decodes them (its limits on
// one message and on the whole stream), and a login that decodes goes through the whole decision:
// the checks before the password, then the store and the hash (one iteration here; the rules
// do not depend on the count). Each input meets a fresh decider over an empty store.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz/fuzz_check.h"
#include "proto/codec.h"
#include "server/game_listener.h"
#include "server/login.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const server::GameListenerOptions options;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bytes = bytes.substr(0, options.maxStream);
  proto::MemoryReader reader(bytes);
  proto::DecoderLimits limits;
  limits.maxMessage = options.maxMessage;
  proto::StreamDecoder decoder(reader, limits);
  proto::Msg in;
  if (!decoder.Decode(in) || !in.Login) return 0;

  auto store = server::PlayerStore::open(":memory:");
  FUZZ_CHECK(store.ok());
  server::LoginPolicy policy;
  policy.hashIterations = 1;
  server::LoginDecider decider(**store, policy);
  const server::LoginRequest req{in.Login->Nick, in.Login->Pass, in.Login->Version,
                                 in.Login->Check};
  // The same login twice from one address: the second meets the player the first made.
  bool accepted = false;
  for (int i = 0; i < 2; ++i) {
    auto begun = decider.begin(req, "127.0.0.1", server::RateLimiter::Clock::now());
    if (const auto* d = std::get_if<server::LoginDecision>(&begun)) {
      FUZZ_CHECK(!d->fail.empty());
      continue;
    }
    const server::LoginDecision d = decider.finish(std::get<server::PendingLogin>(begun));
    (void)server::outcomeOf(d);
    // Who got in once gets in again with the same password.
    if (accepted) FUZZ_CHECK(d.fail.empty());
    accepted = d.fail.empty();
  }
  return 0;
}
