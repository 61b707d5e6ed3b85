/*
 * Tests the text form of a release statement and the rule that decides whether one lets a file in.
 * A body and its signed form are built once and shared by the tests: the first reads them back,
 * the second damages copies that the parser must refuse, and the third sets the parsed result
 * against different roles, digests and release records. No signature is checked against a key
 * here, only its encoding.
 */
#include "launcher/net/release_statement.h"

#include <gtest/gtest.h>

#include "launcher/net/testing/signature_fixtures.h"

namespace net {
namespace {

using quarvel::ErrorKind;
namespace fx = testing::signature_fixtures;

// Consecutive bytes make a shifted or swapped digit visible: 0xa0 gives a0, a1 up to bf. The
// letters in it also matter to the capitals case, which needs hex digits that have an upper case.
Sha256 digestOf(uint8_t first) {
  Sha256 d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(first + i);
  return d;
}

const std::string kBody = releaseStatementBody(ReleaseRole::Game, 42, digestOf(0xa0));
// Must stay below kBody: constants at namespace scope in one file are initialized in order of
// definition.
const std::string kGood = signedReleaseStatement(kBody, fx::hex(fx::kSigA));

TEST(ReleaseStatement, WritesTheDocumentedLinesAndReadsThemBack) {
  EXPECT_EQ(kBody,
            "quarvel release statement 1\nrole game\nrelease 42\nsha256 "
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n");
  auto s = parseReleaseStatement(kGood);
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->role, ReleaseRole::Game);
  EXPECT_EQ(s->release, 42u);
  EXPECT_EQ(s->sha256, digestOf(0xa0));
  EXPECT_EQ(s->signedPart, kBody);  // exactly the four lines, line feeds included
  EXPECT_EQ(s->signature, *parseSignature(fx::hex(fx::kSigA)));

  // The largest release that fits, 18446744073709551615; the refusal table below tries the next
  // number up.
  const std::string top = releaseStatementBody(ReleaseRole::Launcher, UINT64_MAX, Sha256{});
  auto launcher = parseReleaseStatement(signedReleaseStatement(top, fx::hex(fx::kSigB)));
  ASSERT_TRUE(launcher.ok()) << launcher.error().text;
  EXPECT_EQ(launcher->role, ReleaseRole::Launcher);
  EXPECT_EQ(launcher->release, UINT64_MAX);
}

// Replaces the first `from` in kGood.
std::string with(std::string_view from, std::string_view to) {
  // Works on a copy, so kGood stays intact for the other cases. If `from` is absent, the check
  // records it and replace then throws out_of_range, so a case cannot run on unaltered text.
  std::string s = kGood;
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(ReleaseStatement, RefusesEveryOtherForm) {
  // The body comes first in a signed statement, so what follows its length is the whole signature
  // line with its line feed.
  const std::string sigLine = kGood.substr(kBody.size());
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated inside a line", kGood.substr(0, kGood.size() - 10)},
      {"last line feed missing", kGood.substr(0, kGood.size() - 1)},
      {"signature line missing", kBody},
      {"sixth line", kGood + "comment x\n"},
      {"oversized", kGood + std::string(kMaxStatementBytes, 'x') + "\n"},
      {"header of another version", with("statement 1", "statement 2")},
      {"unknown role", with("role game", "role gamf")},
      {"role line missing", with("role game\n", "")},
      {"fields in another order", with("role game\nrelease 42", "release 42\nrole game")},
      {"key in capitals", with("role game", "Role game")},
      {"two spaces", with("role game", "role  game")},
      {"carriage return", with("role game\n", "role game\r\n")},
      {"release with a leading zero", with("release 42", "release 042")},
      {"release with a sign", with("release 42", "release +42")},
      {"release above 2^64-1", with("release 42", "release 18446744073709551616")},
      {"release empty", with("release 42", "release ")},
      {"release not decimal", with("release 42", "release 0x2a")},
      {"sha256 in capitals", with("a0a1a2", "A0A1A2")},
      {"sha256 short", with("a0a1a2", "a0a1")},
      {"sha256 long", with("a0a1a2", "a0a1a2a3")},
      {"signature not base64", with("signature ", "signature *")},
      {"signature with a space", with("signature ", "signature  ")},
      {"signature not DER", kBody + "signature " + encodeBase64("not a signature") + "\n"},
      {"two signatures", kGood + sigLine},
  };
  for (const auto& c : cases) {
    auto r = parseReleaseStatement(c.bytes);
    // Stops the test when a form is accepted, since the next line needs an error to read.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::BadData)) << c.name << ": " << r.error().text;
  }
}

TEST(ReleaseStatement, AdmitsOnlyItsRoleItsBytesAndNoOlderRelease) {
  const ReleaseStatement s = *parseReleaseStatement(kGood);  // game, release 42
  const Sha256 file = digestOf(0xa0);
  const struct {
    const char* name;
    ReleaseRole want;
    Sha256 file;
    // Release 42 is tried against 41, 42 and 43, and only 43 refuses it. The wrong role and wrong
    // hash rows use 0, so the release cannot be what refuses them.
    uint64_t highest;
    bool ok;
    // Compared only on a refusal; Other merely fills the rows that expect success.
    ErrorKind kind;
  } cases[] = {
      {"first statement ever", ReleaseRole::Game, file, 0, true, ErrorKind::Other},
      {"newer release", ReleaseRole::Game, file, 41, true, ErrorKind::Other},
      {"equal release", ReleaseRole::Game, file, 42, true, ErrorKind::Other},
      {"lower release (a replay)", ReleaseRole::Game, file, 43, false, ErrorKind::Stale},
      {"game offered as the launcher", ReleaseRole::Launcher, file, 0, false, ErrorKind::BadData},
      {"other file's hash", ReleaseRole::Game, digestOf(0xa1), 0, false, ErrorKind::BadData},
  };
  for (const auto& c : cases) {
    auto r = statementAdmits(s, c.want, c.file, c.highest);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().is(c.kind)) << c.name << ": " << r.error().text;
    }
  }
}

}  // namespace
}  // namespace net
