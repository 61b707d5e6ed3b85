/*
 * Turns a command line into one image file: a PNG icon, a PNG header or an ICO. runArt picks the
 * command from the first argument; the command checks its argument count and parses its sizes,
 * then hands the rendered bytes to save, which writes them atomically. Each failure passes through
 * fail, which sets the caller's error text and returns the status, so bad arguments and failed
 * writes stay distinguishable.
 */
#include "tools/art/art.h"

#include <charconv>
#include <cstdint>

#include "base/atomic_file.h"
#include "logo/header.h"
#include "logo/ico.h"
#include "logo/png.h"
#include "logo/rondatika.h"

namespace art {

namespace {

constexpr const char* kUsage =
    "usage: quarvel-art icon N OUT.png | header W H OUT.png | ico OUT.ico [N...]";

// Plain decimal digits only: no sign, no spaces, no trailing text.
bool parseSize(const std::string& text, int max, int& out) {
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the conversion cannot
  // overflow. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return false;
  // from_chars would accept a leading minus by itself, so the digits are checked first.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A plain 0 passes the digit check and is refused here; out keeps its old value on each refusal.
  if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > max) return false;
  out = v;
  return true;
}

std::string badSize(const std::string& what, const std::string& text, int max) {
  return what + " \"" + text + "\" is not a whole number from 1 to " + std::to_string(max);
}

int fail(std::string& error, const std::string& text, int status = kBadUsage) {
  error = text;
  return status;
}

int save(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error) {
  if (path.empty()) return fail(error, "cannot write an empty path", kFailed);
  // Stopping here keeps an empty result from replacing an existing file.
  if (bytes.empty()) return fail(error, "nothing to write to " + path, kFailed);
  const auto written = quarvel::writeFileAtomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return fail(error, "cannot write " + path + ": " + written.error().text, kFailed);
  return kOk;
}

int iconCommand(const std::vector<std::string>& a, std::string& error) {
  if (a.size() != 3) {
    return fail(error,
                std::string(a.size() < 3 ? "icon: missing arguments" : "icon: too many arguments") +
                    " (quarvel-art icon N OUT.png)");
  }
  int n = 0;
  if (!parseSize(a[1], kMaxSide, n)) return fail(error, "icon: " + badSize("size", a[1], kMaxSide));
  return save(a[2], logo::PNG(logo::Icon(n)), error);
}

int headerCommand(const std::vector<std::string>& a, std::string& error) {
  if (a.size() != 4) {
    return fail(error, std::string(a.size() < 4 ? "header: missing arguments"
                                                : "header: too many arguments") +
                           " (quarvel-art header W H OUT.png)");
  }
  int w = 0, h = 0;
  if (!parseSize(a[1], kMaxSide, w))
    return fail(error, "header: " + badSize("width", a[1], kMaxSide));
  if (!parseSize(a[2], kMaxSide, h))
    return fail(error, "header: " + badSize("height", a[2], kMaxSide));
  return save(a[3], logo::PNG(logo::Header(w, h)), error);
}

int icoCommand(const std::vector<std::string>& a, std::string& error) {
  if (a.size() < 2) return fail(error, "ico: missing output path (quarvel-art ico OUT.ico [N...])");
  // The subtraction is unsigned and would wrap for a lone command word; the check above guarantees
  // at least two arguments.
  if (a.size() - 2 > kMaxIcoImages) {
    return fail(error, "ico: at most " + std::to_string(kMaxIcoImages) + " sizes in one file");
  }
  std::vector<int> sizes;
  // All sizes are parsed before anything is drawn or saved, so one bad size leaves an existing
  // output file untouched.
  for (std::size_t i = 2; i < a.size(); i++) {
    int n = 0;
    if (!parseSize(a[i], kMaxIcoSize, n))
      return fail(error, "ico: " + badSize("size", a[i], kMaxIcoSize));
    sizes.push_back(n);
  }
  // The defaults apply only when no size was given; they are not added to a given list.
  if (sizes.empty()) sizes = {16, 32, 48, 256};
  return save(a[1], logo::ICO(sizes), error);
}

}  // namespace

int runArt(const std::vector<std::string>& args, std::string& error) {
  error.clear();
  if (args.empty()) return fail(error, std::string("missing command; ") + kUsage);
  const std::string& cmd = args[0];
  if (cmd == "icon") return iconCommand(args, error);
  if (cmd == "header") return headerCommand(args, error);
  if (cmd == "ico") return icoCommand(args, error);
  return fail(error, "unknown command \"" + cmd + "\"; " + kUsage);
}

}  // namespace art
