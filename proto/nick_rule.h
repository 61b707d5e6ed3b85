// The nickname rule shared by the launcher (checked before Play) and the reference server
// (checked before a login is accepted or a player is created).
//
// Portable, allocation-free and thread-safe: the rule is a fixed table, so any thread may call it
// at any time.
#pragma once

#include <string_view>

namespace proto {

// True when `nick` is UTF-8 text of 3 to 16 code points, each a Unicode letter (category L), a
// Unicode number (category N), '_' or '-'. The whole text must match: a trailing line break, a
// space or a dot anywhere makes it false. Text that is not valid UTF-8 (overlong forms, surrogates,
// truncated sequences, code points above U+10FFFF) never matches.
bool matchesNickRule(std::string_view nick);

// True when `cp` is in Unicode category L or N (the generated table).
bool isLetterOrNumber(char32_t cp);

}  // namespace proto
