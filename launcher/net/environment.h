// Environment blocks for starting another program with one variable set. Pure and portable (the
// name comparison the system uses is passed in by the Windows caller); any thread may call.
//
// A block is the form CreateProcessW takes: "NAME=VALUE" entries, each ended by a zero, then one
// more zero. Names ignore letter case, and the system expects the entries sorted by name without
// regard to case; a lookup finds the first entry of a name, so a second entry of the same name
// does not win.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace net {

// Three-way comparison of two variable names without regard to letter case: < 0, 0 or > 0.
using NameCompare = int (*)(std::wstring_view, std::wstring_view);

// Folds ASCII letters only. Windows callers pass the system's own ordinal case-insensitive
// comparison instead, which also folds the other letters the way the system's lookup does.
int compareNamesAscii(std::wstring_view a, std::wstring_view b);

// The entries of a block, up to its closing empty entry (or the end of the view).
std::vector<std::wstring> environmentEntries(std::wstring_view block);

// The name of an entry: up to its first '=' after the first character (the system's hidden
// per-drive entries such as "=C:=C:\dir" start with one).
std::wstring_view entryName(std::wstring_view entry);

// `block` with every entry whose name equals `name` (by `compare`) removed and "NAME=VALUE"
// added, sorted by name (by `compare`; entries of equal names keep their order), as a block
// ending in two zeros.
std::wstring environmentWith(std::wstring_view block, std::wstring_view name,
                             std::wstring_view value, NameCompare compare = compareNamesAscii);

}  // namespace net
