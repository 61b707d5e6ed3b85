#include "launcher/net/signature.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signature_fixtures.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/test_folder.h"

namespace net {
namespace {

using quarvel::ErrorKind;
using testing::ScriptedServer;
using testing::TestFolder;
using testing::writeBytes;
namespace fx = testing::signature_fixtures;

std::string flipBit(std::string s, size_t byte, int bit) {
  s[byte] = static_cast<char>(s[byte] ^ (1 << bit));
  return s;
}

class SignatureTest : public ::testing::Test {
 protected:
  HttpClient client{HttpLimits{std::chrono::seconds(5), std::chrono::seconds(5),
                               std::chrono::seconds(5), std::chrono::seconds(5)}};
  ScriptedServer server;
  TestFolder dir;
  std::wstring game = dir.wpath(L"Quarvel.exe");

  void SetUp() override { ASSERT_TRUE(server.ok()); }

  // Serves `sig` (or nothing: 404) beside the game and checks `fileBytes` against `key`.
  quarvel::Result<quarvel::UniqueHandle> check(const std::string& fileBytes,
                                               const std::optional<std::string>& sig,
                                               const std::string& key = fx::kKey) {
    writeBytes(game, fileBytes);
    if (sig) server.route("/files/Quarvel.exe.sig", testing::ok(*sig));
    return checkSignedFile(client, server.url("/files/Quarvel.exe"), game, key);
  }
};

TEST_F(SignatureTest, OpensslSignatureVerifiesWithBcrypt) {
  const std::string sig = fx::hex(fx::kSigA);
  auto r = check(std::string(fx::kFileA), sig);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/files/Quarvel.exe.sig"});
}

TEST_F(SignatureTest, EveryWrongFileSignatureOrKeyIsRefused) {
  const std::string sigA = fx::hex(fx::kSigA);
  const std::string sigB = fx::hex(fx::kSigB);
  const std::string fileA(fx::kFileA);
  const struct {
    const char* name;
    std::string file;
    std::string sig;
    std::string key;
    const char* error;
  } cases[] = {
      {"one bit flipped in the file", flipBit(fileA, 7, 0), sigA, fx::kKey,
       "signature does not match"},
      // Byte 40 lies inside r; the DER around it stays valid.
      {"one bit flipped in the signature", fileA, flipBit(sigA, 40, 3), fx::kKey,
       "signature does not match"},
      {"signature of another file", fileA, sigB, fx::kKey, "signature does not match"},
      {"truncated signature", fileA, sigA.substr(0, 50), fx::kKey, "signature: truncated"},
      {"empty signature", fileA, "", fx::kKey, "signature: truncated"},
      {"key of the wrong curve", fileA, fx::hex(fx::kP384SigA), fx::kP384Key,
       "key: not a P-256 key"},
      {"another P-256 key", fileA, sigA, testing::TestSigner().publicKey(),
       "signature does not match"},
  };
  for (const auto& c : cases) {
    auto r = check(c.file, c.sig, c.key);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::BadData)) << c.name;
  }
}

TEST_F(SignatureTest, MissingOrOversizedSignatureIsRefused) {
  auto missing = check(std::string(fx::kFileA), std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "сервер ответил 404");
  EXPECT_TRUE(missing.error().is(ErrorKind::HttpStatus));

  const std::string huge(100'000, '\x30');
  auto oversized = check(std::string(fx::kFileA), huge);
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(oversized.error().text, "signature: too long");
}

TEST_F(SignatureTest, CheckedFileIsHeldAgainstChangeUntilReleased) {
  testing::TestSigner signer;
  ASSERT_TRUE(signer.ok());
  writeBytes(game, "game bytes");
  auto sig = signer.signFile(game);
  ASSERT_TRUE(sig.ok()) << sig.error().text;
  auto held = verifyFile(game, *sig, signer.publicKey());
  ASSERT_TRUE(held.ok()) << held.error().text;

  // Neither written nor replaced while held; readable (a program can still be started from it).
  quarvel::UniqueHandle writer(CreateFileW(game.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_FALSE(MoveFileExW(game.c_str(), dir.wpath(L"moved.exe").c_str(), 0));
  EXPECT_EQ(testing::readBytes(game), "game bytes");
  held->reset();
  EXPECT_TRUE(MoveFileExW(game.c_str(), dir.wpath(L"moved.exe").c_str(), 0));
}

TEST_F(SignatureTest, MissingFileKeepsItsKind) {
  const std::string sig = fx::hex(fx::kSigA);
  auto r = verifyFile(dir.wpath(L"absent.exe"), sig, fx::kKey);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound)) << r.error().text;
}

}  // namespace
}  // namespace net
