/*
 * Turns keys and signatures into fixed 64-byte arrays and refuses what departs from the expected
 * encoding. A key is decoded from base64, then goes by its length either straight to pointOf or
 * first through nested DerReaders that peel off its wrapping; a signature starts as DER and ends
 * in two readScalar calls. Readers only view their bytes, so the decoded string must outlive them,
 * while the results are copies. The first failure returns at once with the kind BadData.
 */
#include "proto/signature_format.h"

#include <algorithm>

namespace proto {

using quarvel::Error;
using quarvel::ErrorKind;
using quarvel::Result;

namespace {

Error bad(std::string text) { return Error{std::move(text), ErrorKind::BadData}; }

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads DER elements from a span of bytes; each read checks its length against the bytes left
// and only the definite, minimal length forms are taken.
class DerReader {
 public:
  explicit DerReader(std::string_view bytes) : rest_(bytes) {}

  bool empty() const { return rest_.empty(); }

  // The contents of the next element if its tag is `tag`; the reader moves past it.
  Result<std::string_view> next(uint8_t tag, const char* what) {
    // The shortest element is a tag and one length byte. A failed read leaves the reader where it
    // was.
    if (rest_.size() < 2) return bad(std::string(what) + ": truncated");
    if (static_cast<uint8_t>(rest_[0]) != tag) return bad(std::string(what) + ": unexpected tag");
    size_t len = static_cast<uint8_t>(rest_[1]);
    size_t head = 2;
    if (len == 0x81) {
      if (rest_.size() < 3) return bad(std::string(what) + ": truncated");
      len = static_cast<uint8_t>(rest_[2]);
      // 0x81 announces one length byte, which is right only from 0x80 up: a length of 6 must be
      // written 06, not 81 06.
      if (len < 0x80) return bad(std::string(what) + ": length not minimal");
      head = 3;
    } else if (len > 0x80) {
      // Nothing we read comes near 256 bytes; longer forms (and the indefinite 0x80) are refused.
      return bad(std::string(what) + ": length form not accepted");
    } else if (len == 0x80) {
      return bad(std::string(what) + ": indefinite length");
    }
    // The checks above keep `head` within rest_, so the subtraction cannot wrap.
    if (len > rest_.size() - head) return bad(std::string(what) + ": truncated");
    const std::string_view body = rest_.substr(head, len);
    rest_.remove_prefix(head + len);
    return body;
  }

 private:
  std::string_view rest_;
};

// A DER INTEGER's contents as 32 big-endian bytes at `out`: positive, minimal, not zero.
Result<void> readScalar(std::string_view v, const char* what, uint8_t* out) {
  if (v.empty()) return bad(std::string(what) + ": empty integer");
  if (static_cast<uint8_t>(v[0]) & 0x80) return bad(std::string(what) + ": negative integer");
  // A leading zero is allowed only where it keeps the next byte's top bit from reading as a sign:
  // 00 80 passes, 00 01 does not.
  if (v.size() > 1 && v[0] == 0 && !(static_cast<uint8_t>(v[1]) & 0x80)) {
    return bad(std::string(what) + ": integer not minimal");
  }
  // Dropped before the length check, so a 32-byte value with its sign byte still fits. A lone 00
  // becomes empty here and is reported as zero.
  if (v[0] == 0) v.remove_prefix(1);
  if (v.size() > 32) return bad(std::string(what) + ": integer too long");
  if (v.empty()) return bad(std::string(what) + ": zero");
  std::fill(out, out + 32, 0);
  // Aligned to the right: the value 1 becomes 31 zero bytes and then 01.
  std::copy(v.begin(), v.end(), out + (32 - v.size()));
  return {};
}

// 1.2.840.10045.2.1 (id-ecPublicKey) and 1.2.840.10045.3.1.7 (prime256v1), DER contents.
constexpr std::string_view kEcPublicKeyOid{"\x2a\x86\x48\xce\x3d\x02\x01", 7};
constexpr std::string_view kP256Oid{"\x2a\x86\x48\xce\x3d\x03\x01\x07", 8};

Result<EcPoint> pointOf(std::string_view raw) {
  if (raw.size() != 65 || raw[0] != 0x04) {
    return bad("key: not an uncompressed P-256 point");
  }
  EcPoint p{};
  std::copy(raw.begin() + 1, raw.end(), p.begin());
  return p;
}

}  // namespace

Result<std::string> decodeBase64(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return decodeBase64Exact(text);
}

Result<std::string> decodeBase64Exact(std::string_view text) {
  for (char c : text) {
    // '=' passes this scan wherever it stands; the group loop below judges its position.
    if (c != '=' && base64Value(c) < 0) return bad("base64: unexpected character");
  }
  if (text.size() % 4 != 0) return bad("base64: length not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group. Elsewhere '='
      // falls through to base64Value, which gives -1.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // After one '=' only another may follow, so "Zm=v" fails at the v.
      if (pad > 0 || (v[k] = base64Value(c)) < 0) return bad("base64: unexpected character");
    }
    // Four 6-bit values make 24 bits. "Zg==" gives 0x660000, so one byte, 'f', comes out and the
    // rest is zero; "Zh==" gives 0x661000 and is refused for the bit left over.
    const uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
    // Bits beyond the last byte must be zero: one text per byte string.
    if ((pad == 1 && (n & 0xFF)) || (pad == 2 && (n & 0xFFFF))) {
      return bad("base64: stray bits in the padding");
    }
  }
  return out;
}

std::string encodeBase64(std::string_view bytes) {
  static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // The cast to uint8_t keeps a negative char from spreading its sign over the upper bits.
    // Absent bytes stay zero: "fo" gives 0x666f00 and so "Zm8=".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += n > 1 ? abc[(v >> 6) & 63] : '=';
    out += n > 2 ? abc[v & 63] : '=';
  }
  return out;
}

Result<EcPoint> parsePublicKey(std::string_view text) {
  auto bytes = decodeBase64(text);
  if (!bytes) return bad("key: " + bytes.error().text);
  // Length alone picks the bare form; pointOf then checks the leading 04.
  if (bytes->size() == 65) return pointOf(*bytes);

  DerReader top(*bytes);
  auto spki = top.next(0x30, "key");
  if (!spki) return spki.error();
  if (!top.empty()) return bad("key: bytes after the key");
  DerReader fields(*spki);
  auto algorithm = fields.next(0x30, "key algorithm");
  if (!algorithm) return algorithm.error();
  auto bits = fields.next(0x03, "key point");
  if (!bits) return bits.error();
  if (!fields.empty()) return bad("key: unexpected field");

  // The outer shape is settled by now. The algorithm is compared before the curve, so a key of
  // another kind gets its own message.
  DerReader alg(*algorithm);
  auto oid = alg.next(0x06, "key algorithm");
  if (!oid) return oid.error();
  if (*oid != kEcPublicKeyOid) return bad("key: not an elliptic-curve key");
  auto curve = alg.next(0x06, "key curve");
  if (!curve) return curve.error();
  if (*curve != kP256Oid || !alg.empty()) return bad("key: not a P-256 key");

  // A BIT STRING starts with a count of unused bits, which must be 0 for a point made of whole
  // bytes.
  if (bits->empty() || (*bits)[0] != 0) return bad("key point: unused bits");
  return pointOf(bits->substr(1));
}

Result<EcSignature> parseSignature(std::string_view der) {
  // Checked before any DER is read, so an overlong input always gets this error.
  if (der.size() > kMaxSignatureBytes) return bad("signature: too long");
  DerReader top(der);
  auto seq = top.next(0x30, "signature");
  if (!seq) return seq.error();
  if (!top.empty()) return bad("signature: bytes after the signature");
  DerReader fields(*seq);
  auto r = fields.next(0x02, "signature r");
  if (!r) return r.error();
  auto s = fields.next(0x02, "signature s");
  if (!s) return s.error();
  if (!fields.empty()) return bad("signature: unexpected field");
  EcSignature out{};
  // r fills the first half and s the second. If either is refused, the partly filled array is
  // dropped.
  if (auto ok = readScalar(*r, "signature r", out.data()); !ok) return ok.error();
  if (auto ok = readScalar(*s, "signature s", out.data() + 32); !ok) return ok.error();
  return out;
}

}  // namespace proto
