#include "launcher/net/file_version.h"

#include <windows.h>

#include <vector>

#include "base/win/handles.h"
#include "base/win/win32.h"
#include "launcher/net/sha256.h"

namespace net {

std::string fileVersion(const std::wstring& path) {
  if (path.empty()) return {};
  quarvel::UniqueHandle f(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f) return {};
  // A read error midway still gives the version of the bytes read before it; only a failure of
  // SHA-256 itself gives "" (no version can be trusted then).
  Sha256Hasher sha;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.get(), buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) || got == 0) {
      break;
    }
    sha.add(buf.data(), got);
  }
  auto digest = sha.finish();
  return digest ? quarvel::contentVersion(*digest) : std::string();
}

std::string fileVersion(std::string_view path) {
  auto w = quarvel::toUtf16(path);
  return w ? fileVersion(*w) : std::string();
}

std::string bytesVersion(std::string_view bytes) {
  auto digest = sha256Of(bytes);
  return digest ? quarvel::contentVersion(*digest) : std::string();
}

}  // namespace net
