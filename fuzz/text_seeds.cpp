// Text formats as they arrive: made with the writers of each format where there is one, so the
// seeds follow a change of format, and by hand for what only a peer or a player writes.
#include <string>

#include "fuzz/seeds.h"
#include "launcher/net/config.h"
#include "launcher/net/release_record.h"
#include "proto/release_statement.h"
#include "proto/signature_format.h"
#include "proto/testing/signature_fixtures.h"

namespace fx = proto::testing::signature_fixtures;

void fuzz::addTextSeeds(Seeds& all) {
  quarvel::Sha256Digest digest{};
  // Gives 0, 7, 14 and so on up to 217 for the 32 bytes, so none wraps and a misplaced byte would
  // show.
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 7);
  auto& statement = all["statement"];
  statement.push_back({"openssl_made", fx::kStatementA});
  // Release and size are at their upper limits. The signature need not belong to this text: the
  // target checks form and spelling, not the signature against a key.
  statement.push_back(
      {"launcher", proto::signedReleaseStatement(
                       proto::releaseStatementBody(proto::ReleaseRole::Launcher, UINT64_MAX,
                                                   proto::kMaxStatedSize, digest),
                       fx::hex(fx::kSigB))});
  // Spelled by hand because the writer takes a size and this text has no size line; its signature
  // decodes to the single byte "x".
  statement.push_back({"first_form", "quarvel release statement 1\nrole game\nrelease 1\nsha256 " +
                                         std::string(64, 'a') + "\nsignature " +
                                         proto::encodeBase64("x") + "\n"});

  auto& forms = all["signature_forms"];
  forms.push_back({"key", fx::kKey});
  forms.push_back({"key_pasted", std::string(fx::kKey) + "\r\n"});
  forms.push_back({"key_p384", fx::kP384Key});
  // Cuts 26 bytes off the decoded key and encodes the rest again, so the text is still valid
  // base64 but not the whole key.
  forms.push_back({"key_point", proto::encodeBase64(proto::decodeBase64(fx::kKey)->substr(26))});
  forms.push_back({"signature_der", fx::hex(fx::kSigA)});
  forms.push_back({"signature_base64", proto::encodeBase64(fx::hex(fx::kSigB))});
  forms.push_back({"signature_p384", fx::hex(fx::kP384SigA)});

  auto& status = all["status"];
  status.push_back(
      {"players", R"({"Online":2,"Players":["Alex","Игрок"],"Version":"3","Launcher":"7"})"});
  // Keys in other cases, the version given twice with different values, and text after the closing
  // brace.
  status.push_back(
      {"cased", R"({"online":0,"players":null,"VERSION":"1","version":"2"} trailing)"});
  status.push_back({"null", "null"});
  status.push_back({"wrong_types", R"({"Online":1.5,"Players":[1]})"});
  status.push_back(
      {"escapes", R"({"Players":["\u0041\ud83d\ude00\n"],"Online":18446744073709551615})"});

  auto& config = all["launcher_config"];
  net::config c = net::defaultConfig();
  c.Nick = "Игрок<&>";
  c.Addr = "play.example.org:25590";
  c.Shortcut = true;
  config.push_back({"saved", net::serialiseConfig(c)});
  config.push_back(
      {"lenient", R"({"nick":"Alex","ADDR":"","Shortcut":1,"shortcutrondatika":true,"x":[]})"});
  // Joined from pieces so that the address follows legacyAddr() if that changes.
  config.push_back(
      {"legacy", R"({"Nick":"a\u2028b","Addr":")" + std::string(net::legacyAddr()) + "\"}"});
  config.push_back({"bom", "\xEF\xBB\xBF{\"Nick\":\"x\"}"});

  auto& record = all["release_record"];
  record.push_back({"saved", net::formatAcceptedReleases({.game = 2026121601, .launcher = 7})});
  // The first number is the largest that fits 64 unsigned bits, the second is one more.
  record.push_back({"top", R"({"game":18446744073709551615,"launcher":18446744073709551616})"});
  record.push_back({"damaged", R"({"game":-1,"launcher":"5"})"});

  auto& requests = all["http_request"];
  requests.push_back({"status", "GET /status HTTP/1.1\r\nHost: play.example.org\r\n\r\n"});
  requests.push_back({"file_head", "HEAD /files/Quarvel.exe HTTP/1.1\r\nHost: x\r\n\r\n"});
  // %2E is an escaped dot, so the path names Quarvel.exe only once it is decoded.
  requests.push_back({"file_escaped", "GET /files/Quarvel%2Eexe?x=1 HTTP/1.0\r\n\r\n"});
  // Decoded, this is ../secret, a file the target really puts beside the offered folder; the
  // escaped slash hides the step up from a check on the raw path.
  requests.push_back({"outside", "GET /files/..%2Fsecret HTTP/1.1\r\nHost: x\r\n\r\n"});
  requests.push_back({"hidden", "GET /files/.hidden HTTP/1.1\r\nHost: x\r\n\r\n"});
  requests.push_back({"link", "GET /files/link HTTP/1.1\r\nHost: x\r\n\r\n"});
  // The target picks the peer by the input's length: these 34 bytes are even, so the request comes
  // from outside loopback.
  requests.push_back({"metrics", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"});
  requests.push_back({"post_chunked",
                      "POST /status HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                      "3\r\nabc\r\n0\r\n\r\n"});
}
