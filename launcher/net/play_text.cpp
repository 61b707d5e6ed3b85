/*
 * Turns raw field contents into trimmed UTF-8, and progress fractions and errors into the phrases
 * shown to the player. fieldText decodes UTF-16 and encodes each code point with appendUtf8, then
 * trimSpace decodes code points again at both ends to recognise white space. The password rule
 * counts code points, not bytes. The failure texts are chosen by the error's kind, and
 * signatureFailureText passes the network kinds on to downloadFailureText so that both use the
 * same wording.
 */
#include "launcher/net/play_text.h"

#include <cmath>

namespace net {

namespace {

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // codePointAt's 0xFFFFFFFF also lands here and gives false, which is how malformed bytes
      // stop the trimming.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point of the sequence s[at, at + n), n being its length by its lead byte; 0xFFFFFFFF
// when the bytes do not form one (then nothing is trimmed past it).
char32_t codePointAt(std::string_view s, size_t at, size_t& n) {
  const auto b = static_cast<unsigned char>(s[at]);
  // A continuation byte cannot lead a sequence, so it gets length 0 and is refused on the next
  // line.
  n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (n == 0 || at + n > s.size()) return 0xFFFFFFFF;
  // The mask drops the length bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. For E3 80 80, 0xE3 & 0x0F is 3, and two shifts by 6 make it 0x3000.
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    const auto cb = static_cast<unsigned char>(s[at + i]);
    if (!isContinuation(cb)) return 0xFFFFFFFF;
    c = (c << 6) | (cb & 0x3F);
  }
  return c;
}

// Expects a code point that is not a surrogate; fieldText replaces those first. U+0430 takes the
// two-byte branch: 0xC0 | 0x10 and 0x80 | 0x30 give D0 B0.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string fieldText(std::u16string_view units) {
  std::string out;
  for (size_t i = 0; i < units.size() && units[i] != 0; ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // The increment consumes the low half. For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // Only the unpaired half is consumed, so the unit after it is still judged on its own.
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return trimSpace(out);
}

std::string trimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t n = 0;
    if (!isWhiteSpace(codePointAt(s, begin, n))) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last sequence, never past begin.
    size_t start = end - 1;
    while (start > begin && isContinuation(static_cast<unsigned char>(s[start]))) --start;
    size_t n = 0;
    // The sequence must end exactly at end. A space followed by a stray continuation byte has n =
    // 1 and stops the loop; otherwise the stray byte would be cut off with the space.
    if (!isWhiteSpace(codePointAt(s, start, n)) || start + n != end) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

size_t codePoints(std::string_view utf8) {
  size_t n = 0;
  for (char b : utf8) n += !isContinuation(static_cast<unsigned char>(b));
  return n;
}

bool passwordLongEnough(std::string_view pass) { return codePoints(pass) >= kMinPassword; }

quarvel::Error serverAnswered(int status) {
  return quarvel::Error{"сервер ответил " + std::to_string(status), quarvel::ErrorKind::HttpStatus};
}

std::string progressText(double fraction) {
  double percent = std::trunc(fraction * 100);
  // NaN fails every ordering comparison, so a plain `percent < 0` would let it reach the cast
  // below, where converting NaN to int is undefined.
  if (!(percent >= 0)) percent = 0;  // NaN included
  if (percent > 100) percent = 100;
  return "Скачиваю игру: " + std::to_string(static_cast<int>(percent)) + "%";
}

std::string downloadFailureText(const quarvel::Error& e) {
  using quarvel::ErrorKind;
  switch (e.kind) {
    case ErrorKind::HttpStatus:
      return e.text;  // serverAnswered's, written for the player
    case ErrorKind::Timeout:
      return "сервер слишком долго не отвечает";
    case ErrorKind::EndOfStream:
    case ErrorKind::Closed:
      return "связь с сервером оборвалась";
    case ErrorKind::Unreachable:
      return "нет связи с сервером";
    case ErrorKind::NotFound:
      return "папка игры не найдена";
    case ErrorKind::AccessDenied:
      return "файл занят другой программой";
    case ErrorKind::BadData:
      return "сервер прислал неверные данные";
    case ErrorKind::Stale:
      return kOlderRelease;
    case ErrorKind::NoSpace:
      return kNoDiskSpace;
    case ErrorKind::Outdated:
    case ErrorKind::Other:
      break;
  }
  return "сбой сети или диска";
}

std::string startFailureText(const quarvel::Error& e) {
  using quarvel::ErrorKind;
  switch (e.kind) {
    case ErrorKind::NotFound:
      return "файл игры не найден";
    case ErrorKind::AccessDenied:
      return "нет доступа к файлу игры";
    default:
      return "Windows не смог её запустить";
  }
}

std::string signatureFailureText(const quarvel::Error& e) {
  using quarvel::ErrorKind;
  switch (e.kind) {
    case ErrorKind::Timeout:
    case ErrorKind::Closed:
    case ErrorKind::EndOfStream:
    case ErrorKind::Unreachable:
      return downloadFailureText(e);
    case ErrorKind::Stale:
      return kOlderRelease;
    // HttpStatus ends here, so a 404 for the signature reads as a refused file instead of showing
    // the status number.
    default:
      return kBadSignature;
  }
}

}  // namespace net
