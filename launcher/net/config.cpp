/*
 * Converts the settings record to JSON text and back. Reading starts from the defaults, overwrites
 * a field only from a member of the matching type, and repairs the address last. Writing assembles
 * the fixed layout by hand and passes both strings through appendString, which does the escaping.
 * No state is kept between calls.
 */
#include "launcher/net/config.h"
#include "launcher/net/json_fields.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "base/utf8.h"

namespace net {

namespace {

using detail::memberFor;

#ifndef QUARVEL_DEFAULT_HOST
#error "QUARVEL_DEFAULT_HOST must come from the build (CMake cache variable)"
#endif
#ifndef QUARVEL_LEGACY_ADDR
#error "QUARVEL_LEGACY_ADDR must come from the build (CMake cache variable)"
#endif

using Json = nlohmann::ordered_json;

void takeString(const Json& object, std::string_view key, std::string& field) {
  const Json* v = memberFor(object, key);
  // The type is tested first because get() throws on a mismatch.
  if (v && v->is_string()) field = v->get<std::string>();
}

void takeBool(const Json& object, std::string_view key, bool& field) {
  const Json* v = memberFor(object, key);
  if (v && v->is_boolean()) field = v->get<bool>();
}

// A JSON string in the saved layout. Bytes that are not UTF-8 become \ufffd, one per byte, so the
// file always parses again (our reader rejects invalid UTF-8, which would cost the whole record).
void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and pass
    // for control characters below.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '<':
        out += "\\u003c";
        continue;
      case '>':
        out += "\\u003e";
        continue;
      case '&':
        out += "\\u0026";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Two here and one from the loop step pass the three-byte sequence.
      i += 2;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const size_t n = quarvel::utf8SequenceLength(s, i);
    // Only the bad byte is skipped, and the next one is judged afresh: a cut-off E2 80 gives two
    // replacements.
    if (n == 0) {
      out += "\\ufffd";
      continue;
    }
    out.append(s.substr(i, n));
    // The loop step adds the last one: a two-byte Cyrillic letter moves i by 1 here and 1 there.
    i += n - 1;
  }
  out += '"';
}

}  // namespace

std::string_view defaultHost() { return QUARVEL_DEFAULT_HOST; }
std::string_view legacyAddr() { return QUARVEL_LEGACY_ADDR; }

config defaultConfig() {
  config c;
  c.Addr = std::string(defaultHost());
  return c;
}

config parseConfig(std::string_view content) {
  config c = defaultConfig();
  // Without exceptions: a parse error gives a discarded value, never a throw.
  const Json doc = Json::parse(content.begin(), content.end(), nullptr, /*allow_exceptions=*/false);
  // A discarded value is not an object, so a parse error skips the members and keeps the defaults.
  if (doc.is_object()) {
    takeString(doc, "Nick", c.Nick);
    takeString(doc, "Addr", c.Addr);
    takeBool(doc, "Shortcut", c.Shortcut);
    takeBool(doc, "ShortcutRondatika", c.ShortcutRondatika);
  }
  // Runs after the members are taken, so it also catches an address just read from the file. The
  // match is exact: a legacy address with a space around it stays.
  if (c.Addr.empty() || c.Addr == legacyAddr()) c.Addr = std::string(defaultHost());
  return c;
}

std::string serialiseConfig(const config& c) {
  std::string out = "{\n  \"Nick\": ";
  appendString(out, c.Nick);
  out += ",\n  \"Addr\": ";
  appendString(out, c.Addr);
  out += ",\n  \"Shortcut\": ";
  out += c.Shortcut ? "true" : "false";
  out += ",\n  \"ShortcutRondatika\": ";
  out += c.ShortcutRondatika ? "true" : "false";
  out += "\n}";
  return out;
}

}  // namespace net
