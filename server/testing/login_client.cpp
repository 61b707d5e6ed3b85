/*
 * Encodes a login into a string, sends it over a real connection and decodes what comes back, so
 * tests can compare plain text.
 */
#include "server/testing/login_client.h"

#include "proto/codec.h"
#include "proto/io.h"
#include "server/testing/test_util.h"

namespace server::testing {

std::string loginBytes(const std::string& nick, const std::string& pass) {
  proto::Msg m;
  m.Login =
      proto::Login{.Nick = nick, .Pass = pass, .Version = proto::kLoginVersion, .Check = true};
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  // A failed encoding yields an empty string.
  if (!enc.Encode(m)) return "";
  return w.out;
}

std::string failOf(const std::string& bytes) {
  proto::MemoryReader r(bytes);
  proto::StreamDecoder d(r);
  proto::Msg m;
  // Only the first message is decoded; an empty or broken stream gives the marker text, distinct
  // from an empty Fail.
  if (!d.Decode(m)) return "<no reply>";
  return m.Fail;
}

std::string loginFrom(int port, const char* source, const std::string& nick,
                      const std::string& pass, std::chrono::milliseconds limit) {
  return failOf(sendAndReadAll(port, loginBytes(nick, pass), limit, true, source));
}

}  // namespace server::testing
