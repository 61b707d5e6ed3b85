#include "launcher/net/shortcut_script.h"

namespace net {

namespace {

// The typographic quotes U+2018..U+201B in UTF-8: E2 80 98..9B.
bool typographicQuoteAt(std::string_view s, size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 &&
         static_cast<unsigned char>(s[i + 1]) == 0x80 &&
         static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(s[i + 2]) <= 0x9B;
}

}  // namespace

std::string psQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (typographicQuoteAt(text, i)) {
      const std::string_view q = text.substr(i, 3);
      out.append(q).append(q);
      i += 2;
    } else {
      out += text[i];
    }
  }
  out += '\'';
  return out;
}

std::string shortcutScript(std::string_view target, std::string_view workDir,
                           std::string_view icon) {
  std::string s;
  s += "$sh = New-Object -ComObject WScript.Shell\n";
  s += "foreach ($d in @([Environment]::GetFolderPath('Desktop'), "
       "[Environment]::GetFolderPath('Programs'))) {\n";
  s += "  $old = Join-Path $d 'Quarvel.lnk'\n";
  // -LiteralPath: a desktop folder may hold [ ] * ?, which -Path would read as a pattern, so the
  // old shortcut would never be found, or another file would be matched. Join-Path only joins
  // text (no -Resolve), so it needs no such care.
  s += "  if (Test-Path -LiteralPath $old) { Remove-Item -LiteralPath $old }\n";
  s += "  $s = $sh.CreateShortcut((Join-Path $d 'Рондатика.lnk'))\n";
  // Appended piece by piece (GCC 12 warns falsely about `literal + string` here).
  s.append("  $s.TargetPath = ").append(psQuote(target)).append("\n");
  s.append("  $s.WorkingDirectory = ").append(psQuote(workDir)).append("\n");
  s.append("  $s.IconLocation = ").append(psQuote(icon)).append("\n");
  s += "  $s.Save()\n";
  s += "}";
  return s;
}

}  // namespace net
