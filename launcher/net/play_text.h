// Texts of the Play press: reading what the player typed, the field rules' counting, and the info
// line's texts for progress and failures. Pure and portable; any thread may call these.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace net {

// What a text field delivered (UTF-16 units, as GetWindowTextW wrote them) as the text the
// workflow uses: the units up to the first zero, converted to UTF-8 with every unpaired surrogate
// replaced by U+FFFD (so a pasted half of an emoji counts as one character and can never match
// the nickname rule), then trimmed of Unicode white space at both ends.
std::string fieldText(std::u16string_view units);

// `utf8` without the Unicode white space (White_Space property: tab to carriage return, space,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at its start
// and end. Inner white space stays. Expects valid UTF-8; bytes that are not stop the trimming.
std::string trimSpace(std::string_view utf8);

// The number of code points of valid UTF-8 text.
size_t codePoints(std::string_view utf8);

// The password rule: at least 4 code points (four Cyrillic letters are eight bytes and pass).
inline constexpr size_t kMinPassword = 4;
bool passwordLongEnough(std::string_view pass);

// The info line's texts when the server fails a Play press. kNoServer: no message connection could
// be made, or the press's own status request failed (the status line's "Сервер не отвечает" is
// the background poll's, noAnswerLine in server_api.h). kConnectionLost: sending the login or
// receiving the reply failed. kLauncherOutdated: the server refused the login naming "Версия".
inline constexpr const char* kNoServer = "сервер не отвечает";
inline constexpr const char* kConnectionLost = "сервер оборвал связь";
inline constexpr const char* kLauncherOutdated = "лаунчер устарел, скачай новый";

// The error of a server that answered a download (of a program or of its release statement)
// with a status other than 200: "сервер ответил N", kind HttpStatus. Written for the player, so
// downloadFailureText shows it as it is.
quarvel::Error serverAnswered(int status);

// A download that ran out of disk (kind NoSpace), as downloadFailureText shows it.
inline constexpr const char* kNoDiskSpace = "не хватает места на диске";

// "Скачиваю игру: N%" for a download fraction, N being fraction × 100 cut toward zero and kept
// within 0..100.
std::string progressText(double fraction);

// The inner text shown after "не удалось скачать игру: ", chosen by the error's kind: a short
// Russian phrase, or the error's own text for a server's status answer (already Russian).
std::string downloadFailureText(const quarvel::Error& e);
// The inner text shown after "игра не запустилась: ", chosen by the error's kind.
std::string startFailureText(const quarvel::Error& e);

// Inner text when a downloaded game file does not have the version the server offered.
inline constexpr const char* kVersionMismatch = "файл игры не совпадает с версией на сервере";

// Shown when the game must be updated but a running copy holds its file.
inline constexpr const char* kGameRunning = "игра уже запущена: закрой её, чтобы обновить";

// Inner text when the update key refused a file (after either prefix above).
inline constexpr const char* kBadSignature = "подпись файла не прошла проверку";
// Inner text when the server offers an older release than this installation already took: a
// replayed release (an operator rolls back by signing the older program with a higher number).
inline constexpr const char* kOlderRelease =
    "сервер предлагает более старый выпуск, чем уже установленный";
// Inner text when releases.json exists but cannot be read (another program holds it): the
// releases already taken are unknown, so nothing is checked against them until it reads again.
inline constexpr const char* kReleaseRecordUnreadable =
    "не удалось прочитать releases.json (его держит другая программа?), попробуй ещё раз";
// Inner text for a failed check of a release statement: the network's own reason
// (downloadFailureText) when the .sig could not be fetched for a network fault (timeout, no
// server, connection cut), kOlderRelease for an older release, kBadSignature for everything else
// (not served, malformed, not matching, for the other program or for other bytes).
std::string signatureFailureText(const quarvel::Error& e);

}  // namespace net
