// Stored password records: the derivation against published PBKDF2-HMAC-SHA256 vectors (RFC 7914,
// section 11, first 32 bytes), and what a record must hold to match.
#include "server/password_hash.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// The published vectors are longer than the 32 bytes kept here. PBKDF2 builds its output in blocks
// of one SHA-256 result, and the first block does not depend on the total length, so a prefix is
// still a valid answer.
TEST(PasswordHash, KnownAnswers) {
  const struct {
    const char* password;
    const char* stored;
  } cases[] = {
      {"passwd",
       "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
      {"Password",
       "pbkdf2-sha256$80000$4e61436c$"
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_TRUE(verifyPassword(c.password, c.stored));
    EXPECT_FALSE(verifyPassword(std::string(c.password) + "x", c.stored));
  }
}

// Each altered record spoils one field of the good one: scheme, count, salt or key. The last one
// parses in full and differs only in its final digit, so it must fail at the comparison.
TEST(PasswordHash, RecordsThatDoNotParseNeverMatch) {
  const std::string good =
      "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";
  // Shows that the unaltered record matches, so the refusals below come from the alterations.
  ASSERT_TRUE(verifyPassword("passwd", good));
  const char* bad[] = {
      "",
      "pbkdf2-sha1$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
      "pbkdf2-sha256$0$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
      "pbkdf2-sha256$1x$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
      "pbkdf2-sha256$1$$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
      "pbkdf2-sha256$1$73616c7$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc",
      "pbkdf2-sha256$1$73616c74$",
      "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbd",
  };
  for (const char* s : bad) EXPECT_FALSE(verifyPassword("passwd", s)) << s;
}

TEST(PasswordHash, VerifiesOnlyTheRightPasswordAndSaltsEachHash) {
  auto a = hashPassword("пароль", 1000);
  auto b = hashPassword("пароль", 1000);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);  // fresh salt each time
  EXPECT_EQ(a->find("пароль"), std::string::npos);
  // rfind with position 0 looks only at the start, which makes it a prefix check.
  EXPECT_EQ(a->rfind("pbkdf2-sha256$1000$", 0), 0u) << *a;
  EXPECT_TRUE(verifyPassword("пароль", *a));
  // A trailing space counts: passwords are not trimmed before hashing.
  EXPECT_FALSE(verifyPassword("пароль ", *a));
  EXPECT_FALSE(verifyPassword("", *a));
  for (const char* broken : {"", "pbkdf2-sha256$1000$00$", "md5$1$00$00", "pbkdf2-sha256$0$00$00",
                             "pbkdf2-sha256$x$00$00", "pbkdf2-sha256$1$zz$00"}) {
    EXPECT_FALSE(verifyPassword("", broken)) << broken;
  }
}

// Verification takes the count from the record, so records written under an earlier default still
// match after it changes.
TEST(PasswordHash, DefaultCostIsStoredInTheRecord) {
  auto h = hashPassword("pw");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rfind("pbkdf2-sha256$" + std::to_string(kDefaultPbkdf2Iterations) + "$", 0), 0u);
  EXPECT_TRUE(verifyPassword("pw", *h));
}

}  // namespace
}  // namespace server
