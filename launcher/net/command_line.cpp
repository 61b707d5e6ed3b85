#include "launcher/net/command_line.h"

namespace net {

// Inside quotes, backslashes are literal unless they run up to a quote, where 2n backslashes
// stand for n and 2n+1 for n and a literal quote. So a run of backslashes is doubled before a
// quote (and before the closing quote), and each quote gets one more.
std::wstring quoteArg(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    return std::wstring(arg);
  }
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    q.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    q.push_back(c);
  }
  q.append(backslashes * 2, L'\\');
  q.push_back(L'"');
  return q;
}

// The program name is parsed by other rules than the arguments (no escapes: everything up to the
// next quote), so it is quoted as it stands.
std::wstring commandLine(std::wstring_view program, const std::vector<std::wstring>& args) {
  std::wstring line = L"\"";
  line += program;
  line += L'"';
  for (const auto& a : args) {
    line += L' ';
    line += quoteArg(a);
  }
  return line;
}

}  // namespace net
