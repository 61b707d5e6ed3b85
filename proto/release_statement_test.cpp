/*
 * Drives release statements from writing to admission: a body is built, a signature line is added,
 * the text is parsed back, and the parsed fields are weighed against a wanted role, size, hash and
 * highest known release. kBody and its signed form kGood are the shared starting point and stay
 * unchanged; the refusal cases are built from them or from edited copies. The tests share nothing
 * else and can run in any order. No key appears here, so they pin down layout and rules, not
 * whether a signature verifies.
 */
#include "proto/release_statement.h"

#include <gtest/gtest.h>

#include "proto/testing/signature_fixtures.h"

namespace proto {
namespace {

using quarvel::ErrorKind;
using quarvel::Sha256Digest;
namespace fx = testing::signature_fixtures;

// The bytes count up from `first`, so digestOf(0xa0) runs a0, a1 and on to bf, and digestOf(0xa1)
// differs from it in every byte. The cast wraps values past 0xff.
Sha256Digest digestOf(uint8_t first) {
  Sha256Digest d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(first + i);
  return d;
}

const std::string kBody = releaseStatementBody(ReleaseRole::Game, 42, 1048576, digestOf(0xa0));
// Must stay below kBody: both are built at start-up in the order of their definitions, and this
// one reads the other.
const std::string kGood = signedReleaseStatement(kBody, fx::hex(fx::kSigA));

TEST(ReleaseStatement, WritesTheDocumentedLinesAndReadsThemBack) {
  EXPECT_EQ(kBody,
            "quarvel release statement 2\nrole game\nrelease 42\nsize 1048576\nsha256 "
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf\n");
  auto s = parseReleaseStatement(kGood);
  ASSERT_TRUE(s.ok()) << s.error().text;
  EXPECT_EQ(s->role, ReleaseRole::Game);
  EXPECT_EQ(s->release, 42u);
  EXPECT_EQ(s->size, 1048576u);
  EXPECT_EQ(s->sha256, digestOf(0xa0));
  EXPECT_EQ(s->signedPart, kBody);  // exactly the five lines, line feeds included
  // The statement holds the signature as r and s, in the form parseSignature returns, not as the
  // base64 of its line.
  EXPECT_EQ(s->signature, *parseSignature(fx::hex(fx::kSigA)));

  // The largest value each number may take: the release fills 64 bits, while the size stops at
  // 2^63 - 1. That limit is spelled out below, so a change of kMaxStatedSize shows up here.
  const std::string top =
      releaseStatementBody(ReleaseRole::Launcher, UINT64_MAX, kMaxStatedSize, Sha256Digest{});
  auto launcher = parseReleaseStatement(signedReleaseStatement(top, fx::hex(fx::kSigB)));
  ASSERT_TRUE(launcher.ok()) << launcher.error().text;
  EXPECT_EQ(launcher->role, ReleaseRole::Launcher);
  EXPECT_EQ(launcher->release, UINT64_MAX);
  EXPECT_EQ(launcher->size, (uint64_t{1} << 63) - 1);
  // Zero is a valid size when written as a single 0; the refusal cases show that 00 is not.
  const std::string empty = releaseStatementBody(ReleaseRole::Game, 1, 0, Sha256Digest{});
  EXPECT_EQ(parseReleaseStatement(signedReleaseStatement(empty, fx::hex(fx::kSigB)))->size, 0u);
}

// Replaces the first `from` in kGood.
std::string with(std::string_view from, std::string_view to) {
  std::string s = kGood;
  const size_t at = s.find(from);
  // EXPECT records a missing `from` and goes on, and the replace at npos then throws
  // std::out_of_range. A case therefore cannot pass by quietly testing an unedited kGood.
  EXPECT_NE(at, std::string::npos) << from;
  return s.replace(at, from.size(), to);
}

TEST(ReleaseStatement, RefusesEveryOtherForm) {
  // The signature line with its line feed. "signature " takes 10 characters, so the case that
  // splits at 14 puts its tab after the first four base64 characters.
  const std::string sigLine = kGood.substr(kBody.size());
  // Two of the numbers below catch a parser that wraps at 64 bits: size 99999999999999999999 would
  // come out as 7766279631452241919, which is within the limit, and release 18446744073709551616
  // as 0.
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
      {"header of another version", with("statement 2", "statement 3")},
      {"the first form (no size)",
       [] {
         std::string s = with("statement 2", "statement 1");
         // 13 is the length of "size 1048576" with its line feed.
         return s.replace(s.find("size 1048576\n"), 13, "");
       }()},
      {"size line missing", with("size 1048576\n", "")},
      {"size before the release", with("release 42\nsize 1048576", "size 1048576\nrelease 42")},
      {"size with a leading zero", with("size 1048576", "size 01048576")},
      {"size zero with a leading zero", with("size 1048576", "size 00")},
      {"size 2^63", with("size 1048576", "size 9223372036854775808")},
      {"size above 2^64", with("size 1048576", "size 99999999999999999999")},
      {"size with a sign", with("size 1048576", "size -1")},
      {"size empty", with("size 1048576", "size ")},
      {"size in hex", with("size 1048576", "size 0x100000")},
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
      {"tab before the signature", with("signature ", "signature \t")},
      {"tab after the signature", kBody + sigLine.substr(0, sigLine.size() - 1) + "\t\n"},
      {"carriage return before the signature", with("signature ", "signature \r")},
      {"carriage return after the signature",
       kBody + sigLine.substr(0, sigLine.size() - 1) + "\r\n"},
      {"space after the signature", kBody + sigLine.substr(0, sigLine.size() - 1) + " \n"},
      {"tab inside the signature", kBody + sigLine.substr(0, 14) + "\t" + sigLine.substr(14)},
      {"signature not DER", kBody + "signature " + encodeBase64("not a signature") + "\n"},
      {"two signatures", kGood + sigLine},
  };
  for (const auto& c : cases) {
    auto r = parseReleaseStatement(c.bytes);
    // ASSERT, because the next line reads error(), which needs a failed result. The first form
    // wrongly accepted ends the test.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::BadData)) << c.name << ": " << r.error().text;
  }
}

TEST(ReleaseStatement, AdmitsOnlyItsRoleItsBytesAndNoOlderRelease) {
  const ReleaseStatement s = *parseReleaseStatement(kGood);  // game, release 42, 1 MiB
  const Sha256Digest file = digestOf(0xa0);
  const uint64_t size = 1048576;
  // Each refused row departs from an admitted one in a single argument, so the expected kind
  // belongs to that argument alone.
  const struct {
    const char* name;
    ReleaseRole want;
    uint64_t size;
    Sha256Digest file;
    // The statement's release is 42: a highest of 0, 41 or 42 admits it, and 43 makes it stale.
    uint64_t highest;
    bool ok;
    // Looked at only when the statement is refused; the admitted rows carry Other as a filler.
    ErrorKind kind;
  } cases[] = {
      {"first statement ever", ReleaseRole::Game, size, file, 0, true, ErrorKind::Other},
      {"newer release", ReleaseRole::Game, size, file, 41, true, ErrorKind::Other},
      {"equal release", ReleaseRole::Game, size, file, 42, true, ErrorKind::Other},
      {"lower release (a replay)", ReleaseRole::Game, size, file, 43, false, ErrorKind::Stale},
      {"game offered as the launcher", ReleaseRole::Launcher, size, file, 0, false,
       ErrorKind::BadData},
      {"other file's hash", ReleaseRole::Game, size, digestOf(0xa1), 0, false, ErrorKind::BadData},
      {"a byte more than signed", ReleaseRole::Game, size + 1, file, 0, false, ErrorKind::BadData},
      {"a byte less than signed", ReleaseRole::Game, size - 1, file, 0, false, ErrorKind::BadData},
  };
  for (const auto& c : cases) {
    auto r = statementAdmits(s, c.want, c.size, c.file, c.highest);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_TRUE(r.error().is(c.kind)) << c.name << ": " << r.error().text;
    }
  }
}

}  // namespace
}  // namespace proto
