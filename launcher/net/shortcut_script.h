// The PowerShell script that makes the launcher's shortcuts. Pure and portable, so the exact
// text is tested natively as well as through a stand-in PowerShell under Wine.
#pragma once

#include <string>
#include <string_view>

namespace net {

// `text` as a PowerShell single-quoted string literal: a quote, the text, a quote. PowerShell
// ends such a literal at any of five quote characters (' and the typographic U+2018, U+2019,
// U+201A, U+201B), so each of them is doubled, which PowerShell reads back as that one
// character. Nothing else is special inside the literal. UTF-8 in, UTF-8 out.
std::string psQuote(std::string_view text);

// The ten-line script (joined by "\n", no line feed after the last line) that, in the user's
// desktop folder and Start menu programs folder, removes the old "Quarvel.lnk" and writes
// "Рондатика.lnk" pointing at `target`, starting in `workDir`, with the icon file `icon`. The
// three paths are placed as psQuote literals, so no path can change what the script does.
std::string shortcutScript(std::string_view target, std::string_view workDir,
                           std::string_view icon);

}  // namespace net
