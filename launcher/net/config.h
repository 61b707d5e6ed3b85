// The launcher's remembered settings (launcher.json): the record, its lenient reading and its
// exact saved layout. Pure text in, text out: no files, no environment, portable.
#pragma once

#include <string>
#include <string_view>

namespace net {

// One launcher.json. Plain value; the launcher keeps its one copy in `cfg`.
struct config {
  std::string Nick;
  std::string Addr;
  bool Shortcut = false;
  bool ShortcutRondatika = false;
};

// The server host a fresh launcher talks to, and the address old launchers stored. Both are
// build settings (QUARVEL_DEFAULT_HOST, QUARVEL_LEGACY_ADDR).
std::string_view defaultHost();
std::string_view legacyAddr();

// The record with nothing read yet: empty Nick, defaultHost(), both flags false.
config defaultConfig();

// Reads file content onto the defaults and never fails. The content must be one JSON object,
// nothing but white space after it; otherwise it changes nothing. Keys match fields without
// regard to ASCII letter case, an exact match winning over a case-insensitive one; a member with
// the wrong JSON type or null leaves its field alone; other keys are ignored. Then an empty or
// legacy Addr becomes defaultHost().
config parseConfig(std::string_view content);

// The saved layout: six lines ("{", four members, "}"), LF line ends, no LF after the last line,
// UTF-8 without BOM. Strings use JSON escapes plus \u003c \u003e \u0026 \u2028 \u2029 so the file
// is safe to paste into HTML. A byte of Nick or Addr that is not part of valid UTF-8 is written
// as \ufffd, so whatever the record holds, the file reads back.
std::string serialiseConfig(const config& c);

}  // namespace net
