// Reads the resources of the built quarvel-art.exe the way the shell does: the first icon group
// must hold the mascot's PNGs at 16, 32, 48 and 256 pixels, byte for byte, plus a manifest and a
// version block.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "logo/png.h"
#include "logo/rondatika.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// quarvel-art.exe is built into the same folder as this test.
std::wstring artExePath() {
  std::wstring self(MAX_PATH, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + L"quarvel-art.exe";
}

class Module {
 public:
  explicit Module(const std::wstring& path)
      : h_(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() {
    if (h_ != nullptr) FreeLibrary(h_);
  }
  HMODULE get() const { return h_; }

 private:
  HMODULE h_;
};

// The bytes of one resource; empty when missing.
Bytes resource(HMODULE m, LPCWSTR name, LPCWSTR type) {
  HRSRC r = FindResourceW(m, name, type);
  if (r == nullptr) return {};
  HGLOBAL g = LoadResource(m, r);
  const auto* p = static_cast<const std::uint8_t*>(LockResource(g));
  if (p == nullptr) return {};
  return Bytes(p, p + SizeofResource(m, r));
}

BOOL CALLBACK firstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  // Keep only numeric ids; the shell takes the first group in resource order.
  *reinterpret_cast<ULONG_PTR*>(out) = IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0;
  return FALSE;
}

unsigned le16(const Bytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

TEST(EmbeddedIcon, FirstGroupHoldsTheMascotPngs) {
  Module exe(artExePath());
  ASSERT_NE(exe.get(), nullptr) << "cannot load quarvel-art.exe, error " << GetLastError();

  ULONG_PTR first = 0;
  EnumResourceNamesW(exe.get(), RT_GROUP_ICON, firstName, reinterpret_cast<LONG_PTR>(&first));
  ASSERT_EQ(first, 1u) << "the application icon group is not the first one";

  Bytes group = resource(exe.get(), MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_EQ(group.size(), 6u + 14u * 4u);
  EXPECT_EQ(le16(group, 0), 0u);
  EXPECT_EQ(le16(group, 2), 1u);
  ASSERT_EQ(le16(group, 4), 4u);
  const int sizes[] = {16, 32, 48, 256};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(sizes[i]);
    std::size_t e = 6 + 14 * i;
    EXPECT_EQ(group[e], sizes[i] % 256);
    EXPECT_EQ(group[e + 1], sizes[i] % 256);
    EXPECT_EQ(le16(group, e + 4), 1u);   // planes
    EXPECT_EQ(le16(group, e + 6), 32u);  // bits per pixel
    Bytes png = logo::PNG(logo::Icon(sizes[i]));
    EXPECT_EQ(le32(group, e + 8), png.size());
    unsigned id = le16(group, e + 12);
    EXPECT_EQ(resource(exe.get(), MAKEINTRESOURCEW(id), RT_ICON), png);
  }
}

TEST(EmbeddedIcon, ManifestAndVersion) {
  Module exe(artExePath());
  ASSERT_NE(exe.get(), nullptr);
  Bytes m = resource(exe.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
  std::string manifest(m.begin(), m.end());
  EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
  // Per-monitor DPI aware: the launcher scales its own window, so Windows never stretches it.
  EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string::npos);
  EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string::npos);
  // The common controls 6 only in the second manifest, which the message boxes activate.
  EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  Bytes c = resource(exe.get(), MAKEINTRESOURCEW(2), RT_MANIFEST);
  const std::string controls(c.begin(), c.end());
  EXPECT_NE(controls.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos);

  Bytes v = resource(exe.get(), MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  std::wstring text(reinterpret_cast<const wchar_t*>(v.data()), v.size() / sizeof(wchar_t));
  EXPECT_NE(text.find(L"Quarvel artwork exporter"), std::wstring::npos);
  EXPECT_NE(text.find(L"quarvel-art.exe"), std::wstring::npos);
}

}  // namespace
