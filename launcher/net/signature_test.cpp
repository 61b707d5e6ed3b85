/*
 * Tests the release check from the served statement down to the open file handle, and the record
 * of accepted releases that supplies its floor. Most statement tests go through the fixture's
 * check(), which writes the program file, serves a statement from a loopback server and calls
 * checkRelease with the floor read from releases.json in the test folder. Statements come either
 * from fixed fixtures or from a TestSigner, and damaged ones are made by editing a good one. The
 * later tests call the record functions or verifyRelease directly and use real Windows sharing
 * modes to provoke refusals.
 */
#include "launcher/net/signature.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "base/win/handles.h"
#include "launcher/net/file_io.h"
#include "launcher/net/release_record.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/test_folder.h"
#include "proto/testing/signature_fixtures.h"

namespace net {
namespace {

using quarvel::ErrorKind;
using testing::ScriptedServer;
using testing::TestFolder;
using testing::writeBytes;
namespace fx = proto::testing::signature_fixtures;

// `statement` with the first `from` replaced by `to`.
std::string edited(std::string statement, std::string_view from, std::string_view to) {
  // Only the first match is replaced. If there is none, the expectation fails and the text comes
  // back unchanged, so a case cannot quietly run on an edit that never happened.
  const size_t at = statement.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? statement : statement.replace(at, from.size(), to);
}

// `statement` with one bit of its signature's r flipped (the DER around it stays valid).
std::string flippedSignature(const std::string& statement) {
  // The 10 is the length of "signature ", so line is where the Base64 starts. The signature must
  // be the last line: the -1 below drops just its line feed, which is put back at the end.
  const size_t line = statement.find("signature ") + 10;
  std::string der = *proto::decodeBase64(statement.substr(line, statement.size() - line - 1));
  // In the DER form r's bytes start at index 4, after two tag and length pairs. Index 10 is
  // therefore well inside r, and flipping a bit there leaves the lengths and r's leading byte
  // alone. The statement still parses, and the refusal has to come from the signature check.
  der[10] = static_cast<char>(der[10] ^ 0x08);
  return statement.substr(0, line) + proto::encodeBase64(der) + "\n";
}

class SignatureTest : public ::testing::Test {
 protected:
  // Short limits make a stuck exchange fail the test instead of hanging it.
  HttpClient client{HttpLimits{std::chrono::seconds(5), std::chrono::seconds(5),
                               std::chrono::seconds(5), std::chrono::seconds(5)}};
  ScriptedServer server;
  TestFolder dir;
  // Built from dir, so it must stay declared after it.
  std::wstring game = dir.wpath(L"Quarvel.exe");
  testing::TestSigner signer;

  void SetUp() override {
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(signer.ok());
  }

  // Serves `statement` (or nothing: 404) beside the game, holding `fileBytes`, and checks it as
  // `role` under `key` against the record in the test folder.
  quarvel::Result<AcceptedRelease> check(const std::string& fileBytes,
                                         const std::optional<std::string>& statement,
                                         ReleaseRole role, const std::string& key) {
    writeBytes(game, fileBytes);
    if (statement) server.route("/files/Quarvel.exe.sig", testing::ok(*statement));
    // The build floor is passed as 0, so the floor in these tests comes from releases.json alone.
    return checkRelease(client, server.url("/files/Quarvel.exe"), game, role, key,
                        highestAcceptedRelease(dir.path(), role, 0));
  }
};

// The statement and key are fixed fixtures rather than TestSigner output, so signing and checking
// cannot agree merely by sharing a mistake. The request list also shows that checkRelease fetches
// the statement and nothing else.
TEST_F(SignatureTest, OpensslMadeStatementVerifiesWithBcrypt) {
  auto r = check(std::string(fx::kFileA), fx::kStatementA, ReleaseRole::Game, fx::kStatementKey);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->release, 5u);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/files/Quarvel.exe.sig"});
}

// Each refused case is built so that one particular check must catch it. "release edited" claims 9
// over a floor of 8 and "role edited" is checked as the launcher, so both would pass if the
// signature were ignored. The floor cases mark the boundary: release 7 is taken at floors 6 and 7
// and is Stale at 8.
TEST_F(SignatureTest, OnlyTheRightStatementForTheRightFileIsTaken) {
  // 21 bytes with the line feed, the number that the "size edited" case looks for.
  const std::string file = "Quarvel game build 7\n";
  const std::string good = *signer.statement(ReleaseRole::Game, 7, file);
  const std::string key = signer.publicKey();
  const struct {
    const char* name;
    std::string statement;
    ReleaseRole role;
    uint64_t highest;  // already accepted for the role
    std::string key;
    const char* error;  // null: taken
    // Looked at only when error is set; the accepted cases just fill it in.
    ErrorKind kind;
  } cases[] = {
      {"good, first ever", good, ReleaseRole::Game, 0, key, nullptr, ErrorKind::Other},
      {"good, newer than accepted", good, ReleaseRole::Game, 6, key, nullptr, ErrorKind::Other},
      {"equal release", good, ReleaseRole::Game, 7, key, nullptr, ErrorKind::Other},
      {"lower release", good, ReleaseRole::Game, 8, key,
       "release 7 is older than release 8, already accepted", ErrorKind::Stale},
      {"the game's statement offered for the launcher", good, ReleaseRole::Launcher, 0, key,
       "the statement is for the game, not the launcher", ErrorKind::BadData},
      {"another file's statement", *signer.statement(ReleaseRole::Game, 7, "other bytes"),
       ReleaseRole::Game, 0, key, "the statement names other bytes than the file's",
       ErrorKind::BadData},
      {"role edited", edited(good, "role game", "role launcher"), ReleaseRole::Launcher, 0, key,
       "signature does not match", ErrorKind::BadData},
      {"release edited", edited(good, "release 7", "release 9"), ReleaseRole::Game, 8, key,
       "signature does not match", ErrorKind::BadData},
      {"sha256 edited", edited(good, "sha256 ", "sha256 0"), ReleaseRole::Game, 0, key,
       "release statement: sha256: not 64 hex digits", ErrorKind::BadData},
      {"size edited", edited(good, "size 21", "size 22"), ReleaseRole::Game, 0, key,
       "signature does not match", ErrorKind::BadData},
      {"one bit flipped in the signature", flippedSignature(good), ReleaseRole::Game, 0, key,
       "signature does not match", ErrorKind::BadData},
      {"truncated", good.substr(0, good.size() - 20), ReleaseRole::Game, 0, key,
       "release statement: last line not ended", ErrorKind::BadData},
      {"extra field", good + "comment x\n", ReleaseRole::Game, 0, key,
       "release statement: more than six lines", ErrorKind::BadData},
      {"missing field", edited(good, "release 7\n", ""), ReleaseRole::Game, 0, key,
       "release statement: fewer than six lines", ErrorKind::BadData},
      {"another P-256 key", good, ReleaseRole::Game, 0, testing::TestSigner().publicKey(),
       "signature does not match", ErrorKind::BadData},
      {"key of the wrong curve", good, ReleaseRole::Game, 0, fx::kP384Key, "key: not a P-256 key",
       ErrorKind::BadData},
      {"a bare signature of the file, no statement", fx::hex(fx::kSigA), ReleaseRole::Game, 0, key,
       "release statement: last line not ended", ErrorKind::BadData},
  };
  for (const auto& c : cases) {
    // Written anew for each case so that no floor carries over from the one before. The first
    // field is the game's release and the second the launcher's; the role not under test gets 0.
    ASSERT_TRUE(writeFileAtomically(dir.wpath(L"releases.json"),
                                    formatAcceptedReleases(c.role == ReleaseRole::Game
                                                               ? AcceptedReleases{c.highest, 0}
                                                               : AcceptedReleases{0, c.highest}))
                    .ok());
    auto r = check(file, c.statement, c.role, c.key);
    if (!c.error) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().text;
      EXPECT_EQ(r->release, 7u) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    // The kind matters besides the text: an older release is Stale, which a caller can tell apart
    // from the BadData of a bad statement.
    EXPECT_TRUE(r.error().is(c.kind)) << c.name;
  }
}

TEST_F(SignatureTest, MissingOrOversizedStatementIsRefused) {
  // Must come before the oversized case, while no statement is routed and the server still answers
  // 404.
  auto missing = check(std::string(fx::kFileA), std::nullopt, ReleaseRole::Game, fx::kStatementKey);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "сервер ответил 404");
  EXPECT_TRUE(missing.error().is(ErrorKind::HttpStatus));

  // The text would not parse as a statement either, so the "too long" message shows that
  // fetchStatement stopped it before the parser saw it.
  const std::string huge(100'000, 'x');
  auto oversized = check(std::string(fx::kFileA), huge, ReleaseRole::Game, fx::kStatementKey);
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(oversized.error().text, "release statement: too long");
}

TEST_F(SignatureTest, RecordIsRaisedNeverLoweredAndADamagedOneIsRewritten) {
  const std::wstring record = dir.wpath(L"releases.json");
  EXPECT_EQ(acceptedReleaseFloor(dir.path(), ReleaseRole::Game, 0).value(), 0u);  // missing
  writeBytes(record, "{\"game\":");  // damaged: counts as nothing accepted
  EXPECT_EQ(loadAcceptedReleases(dir.path())->game, 0u);
  // Raising to 5 replaces the damaged record, the 3 that follows changes nothing, and raising the
  // launcher to 9 must leave the game's 5 in place.
  raiseAcceptedRelease(dir.path(), ReleaseRole::Game, 5);
  raiseAcceptedRelease(dir.path(), ReleaseRole::Game, 3);
  raiseAcceptedRelease(dir.path(), ReleaseRole::Launcher, 9);
  EXPECT_EQ(testing::readBytes(record), "{\"game\":5,\"launcher\":9}\n");
  // The build's floor counts where the record is lower.
  EXPECT_EQ(highestAcceptedRelease(dir.path(), ReleaseRole::Game, 8), 8u);
  // The higher of the two wins in either direction: 8 over the recorded 5 above, and here the
  // recorded 9 over 3.
  EXPECT_EQ(highestAcceptedRelease(dir.path(), ReleaseRole::Launcher, 3), 9u);
}

// Another program holds releases.json (sharing only its deletion, so a rename over it would
// still succeed): the record is not read as nothing accepted, and is not written.
TEST_F(SignatureTest, RecordThatCannotBeReadRefusesAndIsNotRewritten) {
  const std::wstring record = dir.wpath(L"releases.json");
  writeBytes(record, "{\"game\":12,\"launcher\":7}\n");
  {
    // Reading is not shared, so opening the record to read it fails while this handle lives. The
    // inner block ends that before the checks below read the file.
    quarvel::UniqueHandle held(CreateFileW(record.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    auto floor = acceptedReleaseFloor(dir.path(), ReleaseRole::Game, 3);
    ASSERT_FALSE(floor.ok());
    EXPECT_TRUE(floor.error().is(ErrorKind::AccessDenied)) << floor.error().text;
    // An unreadable record yields the highest possible floor, so ordinary releases are refused.
    // Falling back to the build's 3 would let in releases older than the recorded 12.
    EXPECT_EQ(highestAcceptedRelease(dir.path(), ReleaseRole::Game, 3), UINT64_MAX);
    // Had the unreadable record been taken for an empty one, this would have written game 9 and
    // lost both the 12 and the launcher's 7.
    raiseAcceptedRelease(dir.path(), ReleaseRole::Game, 9);
  }
  EXPECT_EQ(testing::readBytes(record), "{\"game\":12,\"launcher\":7}\n");
  EXPECT_EQ(acceptedReleaseFloor(dir.path(), ReleaseRole::Game, 3).value(), 12u);
}

// The result owns the open handle, so the protection lasts exactly as long as the caller keeps
// held->file.
TEST_F(SignatureTest, CheckedFileIsHeldAgainstChangeUntilReleased) {
  writeBytes(game, "game bytes");
  auto statement = signer.statementForFile(game, ReleaseRole::Game, 1);
  ASSERT_TRUE(statement.ok()) << statement.error().text;
  auto held = verifyRelease(game, *statement, ReleaseRole::Game, signer.publicKey(), 0);
  ASSERT_TRUE(held.ok()) << held.error().text;

  // Neither written nor replaced while held; readable (a program can still be started from it).
  quarvel::UniqueHandle writer(CreateFileW(game.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  // The writer itself shares reading and writing, so the refusal comes from the checked handle,
  // which shares only reading. The move fails for the same reason: it needs delete access.
  EXPECT_FALSE(writer);
  EXPECT_FALSE(MoveFileExW(game.c_str(), dir.wpath(L"moved.exe").c_str(), 0));
  EXPECT_EQ(testing::readBytes(game), "game bytes");
  held->file.reset();
  // The same move now succeeds, which shows that the held handle was what blocked it.
  EXPECT_TRUE(MoveFileExW(game.c_str(), dir.wpath(L"moved.exe").c_str(), 0));
}

// The fixture statement is valid and the floor is 0, so checkStatement passes and the failure
// comes from opening the file. The system's NotFound must come through rather than turn into
// BadData.
TEST_F(SignatureTest, MissingFileKeepsItsKind) {
  auto r = verifyRelease(dir.wpath(L"absent.exe"), fx::kStatementA, ReleaseRole::Game,
                         fx::kStatementKey, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::NotFound)) << r.error().text;
}

}  // namespace
}  // namespace net
