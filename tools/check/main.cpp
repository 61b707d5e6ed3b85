// quarvel-check: the launcher core's diagnostics for support. Each command runs the very code
// the launcher runs (same configuration reader, HTTP client, hashing and download), so what it
// shows is what the launcher sees on this machine.
//
//   quarvel-check config               install folder, config path, loaded config (saved layout)
//   quarvel-check status [ADDR|URL]    the server's Status as JSON and the status line
//   quarvel-check version FILE         the file's content version
//   quarvel-check download URL PATH    download as the launcher does, progress on stderr
//   quarvel-check update URL PATH VERSION [KEY]
//                                      bring PATH to VERSION as an update does: the patch from
//                                      PATH's release, the compressed file, or the file itself
//                                      (with KEY, checked against the signed statement)
//
// Exit status: 0 success, 1 failure (the error text on stderr), 2 usage.
#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "base/win/win32.h"
#include "launcher/net/config.h"
#include "launcher/net/download.h"
#include "launcher/net/fetch_status.h"
#include "launcher/net/file_version.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/verified_fetch.h"
#include "tools/check/console.h"

namespace {

using check::err;
using check::out;

constexpr char kUsage[] =
    "usage:\n"
    "  quarvel-check config               install folder, config path, loaded config\n"
    "  quarvel-check status [ADDR|URL]    server status (default: the configured address)\n"
    "  quarvel-check version FILE         content version of a file\n"
    "  quarvel-check download URL PATH    download a file as the launcher does\n"
    "  quarvel-check update URL PATH VERSION [KEY]\n"
    "                                     update a file to VERSION as the launcher does\n";

int fail(const std::string& text) {
  err("error: " + text + "\n");
  return 1;
}

int configCommand() {
  const std::wstring file = net::configPathW();
  const bool present = GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
  out("install folder: " + net::installDir() + "\n");
  out("config file: " + net::configPath() + (present ? "\n" : " (missing: defaults)\n"));
  out(net::serialiseConfig(net::loadConfig()) + "\n");
  return 0;
}

int statusCommand(const std::string& where) {
  // A full URL names the server's HTTP root directly (a test server on another port); an
  // address goes through the launcher's own rule.
  const bool isURL = where.rfind("http://", 0) == 0 || where.rfind("https://", 0) == 0;
  std::string root = isURL ? where : net::baseURL(where);
  while (!root.empty() && root.back() == '/') root.pop_back();
  auto status = net::fetchStatusFrom(net::sharedHttpClient(), root + "/status");
  if (!status) {
    out(net::noAnswerLine() + "\n");
    return fail(status.error().text);
  }
  nlohmann::ordered_json j;
  j["Online"] = status->Online;
  j["Players"] = status->Players;
  j["Version"] = status->Version;
  j["Launcher"] = status->Launcher;
  out(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  out(net::statusLine(*status) + "\n");
  return 0;
}

int versionCommand(const std::wstring& file) {
  const std::string v = net::fileVersion(file);
  if (v.empty()) return fail("cannot open " + quarvel::narrow(file));
  out(v + "\n");
  return 0;
}

// Redraws one progress line on stderr when the shown percentage changes.
class ProgressBar {
 public:
  void operator()(double fraction) {
    const int percent = static_cast<int>(fraction * 100);
    if (percent == shown_) return;
    shown_ = percent;
    const int filled = percent * kWidth / 100;
    err("\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
        std::to_string(percent) + "%");
  }
  bool drawn() const { return shown_ >= 0; }

 private:
  static constexpr int kWidth = 40;
  int shown_ = -1;
};

int downloadCommand(const std::string& url, const std::wstring& path) {
  auto target = quarvel::fromUtf16(path);
  if (!target) return fail(target.error().text);
  ProgressBar bar;
  auto r = net::download(url, *target, [&bar](double f) { bar(f); });
  if (bar.drawn()) err("\n");
  if (!r) return fail(r.error().text);
  out("saved " + *target + " (version " + net::fileVersion(path) + ")\n");
  return 0;
}

const char* sourceName(net::FetchSource s) {
  switch (s) {
    case net::FetchSource::Patch:
      return "patch";
    case net::FetchSource::Compressed:
      return "compressed file";
    case net::FetchSource::Plain:
      return "plain file";
    case net::FetchSource::None:
      break;
  }
  return "nothing";
}

// Without a key no release record is read: the check takes any signed release.
int updateCommand(const std::string& url, const std::wstring& path, const std::string& version,
                  const std::string& key) {
  net::FetchRequest req{url, path, version, net::ReleaseRole::Game, key, 0};
  req.installed = path;
  req.installedVersion = net::fileVersion(path);
  ProgressBar bar;
  const net::Fetched f = net::fetchVerified(req, [&bar](double fraction) { bar(fraction); });
  if (bar.drawn()) err("\n");
  if (!f.ok()) return fail(f.error.text);
  LARGE_INTEGER size{};
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    size.LowPart = data.nFileSizeLow;
    size.HighPart = static_cast<LONG>(data.nFileSizeHigh);
  }
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.1f",
                size.QuadPart > 0 ? 100.0 * f.taken / static_cast<double>(size.QuadPart) : 0.0);
  out(std::string("updated from the ") + sourceName(f.source) + ": " + std::to_string(f.taken) +
      " bytes taken for " + std::to_string(size.QuadPart) + " (" + ratio + " %), version " +
      net::fileVersion(path) + "\n");
  return 0;
}

int run(const std::vector<std::wstring>& args) {
  const std::wstring cmd = args.empty() ? L"" : args[0];
  if (cmd == L"config" && args.size() == 1) return configCommand();
  if (cmd == L"status" && args.size() <= 2) {
    if (args.size() == 1) return statusCommand(net::loadConfig().Addr);
    auto where = quarvel::fromUtf16(args[1]);
    if (!where) return fail(where.error().text);
    return statusCommand(*where);
  }
  if (cmd == L"version" && args.size() == 2) return versionCommand(args[1]);
  if (cmd == L"download" && args.size() == 3) {
    auto url = quarvel::fromUtf16(args[1]);
    if (!url) return fail(url.error().text);
    return downloadCommand(*url, args[2]);
  }
  if (cmd == L"update" && (args.size() == 4 || args.size() == 5)) {
    auto url = quarvel::fromUtf16(args[1]);
    auto version = quarvel::fromUtf16(args[3]);
    auto key = quarvel::fromUtf16(args.size() == 5 ? args[4] : L"");
    if (!url || !version || !key) return fail("arguments that are not text");
    return updateCommand(*url, args[2], *version, *key);
  }
  err(kUsage);
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // First of all: WinHTTP and BCrypt are delay-loaded, and must come from the system folder only.
  quarvel::restrictDllSearch({L"bcrypt.dll", L"winhttp.dll"});
  // No SetConsoleOutputCP: console output goes out as UTF-16 (see console.h), and changing the
  // code page would outlive this program in the user's console window.
  try {
    return run(std::vector<std::wstring>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    return fail(std::string("unexpected: ") + e.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
