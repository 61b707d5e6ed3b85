/*
 * Holds the base64, key and signature readers to their accepted forms and to the exact error of
 * each refused key and signature. Valid inputs come from fixtures or are built byte by byte, and
 * broken ones are often copies of a valid input changed at a fixed offset. Comparing the error
 * text as well as the kind shows which check fired, so reordering checks in the parsers can fail
 * these tests. Each test builds its own data.
 */
#include "proto/signature_format.h"

#include <gtest/gtest.h>

#include "proto/testing/signature_fixtures.h"

namespace proto {
namespace {

using quarvel::ErrorKind;
namespace fx = testing::signature_fixtures;

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  // The narrowing to char keeps the low eight bits, so 0x80 and above can be listed as plain
  // numbers.
  for (int b : v) s += static_cast<char>(b);
  return s;
}

TEST(Base64, RoundTripsAndRefusesEverythingElse) {
  // Lengths 0 to 6 cover full groups as well as last groups of one and two bytes.
  for (std::string_view raw : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto back = decodeBase64(encodeBase64(raw));
    ASSERT_TRUE(back.ok()) << raw;
    EXPECT_EQ(*back, raw);
  }
  EXPECT_EQ(encodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(*decodeBase64(" Zm9vYg==\r\n"), "foob");  // a pasted line break is fine
  // White space is dropped only at the ends, so the line feed in the middle is refused. "Zm9vYh=="
  // differs from the valid "Zm9vYg==" in one bit that belongs to no byte.
  for (std::string_view bad : {"Zm9", "Zm9vY===", "Zm=v", "Zm9v\nYmFy", "Zm9vYh==", "Zm9*"}) {
    auto r = decodeBase64(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().is(ErrorKind::BadData)) << bad;
  }
  EXPECT_EQ(*decodeBase64Exact("Zm9vYg=="), "foob");
  // Each of these reads as "foob" through decodeBase64, which trims the ends; the exact form must
  // refuse them.
  for (std::string_view spaced : {" Zm9vYg==", "Zm9vYg==\r", "\tZm9vYg==", "Zm9vYg==\n"}) {
    EXPECT_FALSE(decodeBase64Exact(spaced).ok()) << spaced;
  }
}

TEST(PublicKey, TakesTheOpensslFormAndTheBarePoint) {
  auto spki = parsePublicKey(fx::kKey);
  ASSERT_TRUE(spki.ok()) << spki.error().text;
  // The same point with its 26-byte SubjectPublicKeyInfo head dropped.
  const std::string der = *decodeBase64(fx::kKey);
  auto raw = parsePublicKey(encodeBase64(der.substr(26)));
  ASSERT_TRUE(raw.ok()) << raw.error().text;
  EXPECT_EQ(*spki, *raw);
  // X begins at der[27], after the 26-byte head and the 04. The cast gives both sides the type
  // char, so bytes above 0x7f compare equal.
  EXPECT_EQ(static_cast<char>((*spki)[0]), der[27]);
}

TEST(PublicKey, RefusesOtherKeysAndBrokenEncodings) {
  const std::string der = *decodeBase64(fx::kKey);
  std::string compressed = der.substr(26);
  compressed[0] = 0x02;  // a bare point's length, the wrong form
  std::string otherAlg = der;
  // The tag and length around the OID stay intact, so parsing gets as far as the comparison.
  otherAlg[10] ^= 1;  // inside the id-ecPublicKey OID
  std::string unusedBits = der;
  // The last byte of the 26-byte head is the bit string's count of unused bits.
  unusedBits[25] = 1;
  const struct {
    const char* name;
    std::string text;
    // The full text, so that a case cannot pass by failing at some earlier check. Empty text, for
    // example, is valid base64 and fails only in the DER reader.
    const char* error;
  } cases[] = {
      {"P-384", fx::kP384Key, "key: not a P-256 key"},
      {"other algorithm", encodeBase64(otherAlg), "key: not an elliptic-curve key"},
      {"compressed point", encodeBase64(compressed), "key: not an uncompressed P-256 point"},
      {"unused bits", encodeBase64(unusedBits), "key point: unused bits"},
      {"truncated", encodeBase64(der.substr(0, 60)), "key: truncated"},
      {"trailing byte", encodeBase64(der + '\0'), "key: bytes after the key"},
      {"empty", "", "key: truncated"},
      {"not base64", "MFkw-BEG", "key: base64: unexpected character"},
  };
  for (const auto& c : cases) {
    auto r = parsePublicKey(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::BadData)) << c.name;
  }
}

TEST(Signature, ReadsDerIntoFixedWidthHalves) {
  // r = 1 (short), s = 0x80 followed by 31 bytes (needs its leading zero in DER).
  std::string s32(32, '\x11');
  s32[0] = '\x80';
  // The sequence holds 38 bytes: 3 for r, 2 for the head of s, and 33 for its zero byte and s32.
  std::string der = bytes({0x30, 3 + 2 + 33, 0x02, 1, 1, 0x02, 33, 0}) + s32;
  auto sig = parseSignature(der);
  ASSERT_TRUE(sig.ok()) << sig.error().text;
  for (int i = 0; i < 31; ++i) EXPECT_EQ((*sig)[i], 0);
  // r ends at byte 31, the end of its half; s has lost its DER zero and starts at byte 32 with
  // 0x80.
  EXPECT_EQ((*sig)[31], 1);
  EXPECT_EQ((*sig)[32], 0x80);
  EXPECT_EQ((*sig)[63], 0x11);
  EXPECT_TRUE(parseSignature(fx::hex(fx::kSigA)).ok());
}

TEST(Signature, RefusesHostileEncodings) {
  const std::string good = fx::hex(fx::kSigA);
  const struct {
    const char* name;
    std::string der;
    // Two cases depend on where a limit applies. The r that claims 9 bytes is measured against the
    // 4 left in its sequence, and the oversized input would fail as "bytes after the signature" if
    // the size cap did not come first.
    const char* error;
  } cases[] = {
      {"empty", "", "signature: truncated"},
      {"truncated", good.substr(0, good.size() - 1), "signature: truncated"},
      {"trailing byte", good + '\0', "signature: bytes after the signature"},
      {"not a sequence", bytes({0x31, 0}), "signature: unexpected tag"},
      {"indefinite length", bytes({0x30, 0x80, 0, 0}), "signature: indefinite length"},
      {"long length form", bytes({0x30, 0x82, 0, 6, 2, 1, 1, 2, 1, 1}),
       "signature: length form not accepted"},
      {"non-minimal length", bytes({0x30, 0x81, 6, 2, 1, 1, 2, 1, 1}),
       "signature: length not minimal"},
      {"length beyond the end", bytes({0x30, 6, 2, 9, 1, 2, 1, 1}), "signature r: truncated"},
      {"one integer", bytes({0x30, 3, 2, 1, 1}), "signature s: truncated"},
      {"three integers", bytes({0x30, 9, 2, 1, 1, 2, 1, 1, 2, 1, 1}),
       "signature: unexpected field"},
      {"negative", bytes({0x30, 6, 2, 1, 0x81, 2, 1, 1}), "signature r: negative integer"},
      {"zero", bytes({0x30, 6, 2, 1, 1, 2, 1, 0}), "signature s: zero"},
      {"padded integer", bytes({0x30, 7, 2, 2, 0, 1, 2, 1, 1}), "signature r: integer not minimal"},
      {"empty integer", bytes({0x30, 5, 2, 0, 2, 1, 1}), "signature r: empty integer"},
      {"33-byte integer", bytes({0x30, 3 + 2 + 33, 2, 1, 1, 2, 33, 1}) + std::string(32, '\1'),
       "signature s: integer too long"},
      {"oversized", std::string(kMaxSignatureBytes + 1, '\x30'), "signature: too long"},
  };
  for (const auto& c : cases) {
    auto r = parseSignature(c.der);
    // Stops at the first encoding wrongly accepted, since the lines below need an error to read.
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text, c.error) << c.name;
    EXPECT_TRUE(r.error().is(ErrorKind::BadData)) << c.name;
  }
}

}  // namespace
}  // namespace proto
