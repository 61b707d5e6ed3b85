/*
 * Plants and inspects what an installation leaves in the shell and under HKCU. readValue does the
 * registry reading; regText and regNumber reduce its answer to one comparable value, with a
 * sentinel for a missing value or one of another type. TestKey hands out a path without creating
 * the key: its constructor and destructor just clear the parent.
 */
#include "launcher/net/testing/shell_test.h"

#include <windows.h>
// after windows.h, which they need
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "base/win/win32.h"

namespace net::testing {

void makeShortcut(const std::wstring& lnk, const std::wstring& target) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  // The chain stops at the first failure, so either pointer may still be null at the releases
  // below.
  const bool ok =
      SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->SetPath(target.c_str())) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      SUCCEEDED(file->Save(lnk.c_str(), TRUE));
  if (file) file->Release();
  if (link) link->Release();
  // S_FALSE (COM already set up on this thread) is a success too and needs its own CoUninitialize;
  // a failed call must not be balanced.
  if (SUCCEEDED(init)) CoUninitialize();
  if (!ok) ADD_FAILURE() << "cannot make the shortcut " << quarvel::narrow(lnk);
}

std::optional<RegValue> readValue(const std::wstring& key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  // This call asks for the size alone. RRF_NOEXPAND keeps a REG_EXPAND_SZ value's type and its
  // %NAME% parts as stored.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<BYTE> data(size + sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                   data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegValue v;
  v.type = type;
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    std::memcpy(&v.number, data.data(), sizeof(DWORD));
  } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
    // The size is in bytes and counts a stored terminator: "ab" comes as 6 bytes, 3 units, trimmed
    // to 2 below.
    v.text.assign(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    while (!v.text.empty() && v.text.back() == L'\0') v.text.pop_back();
  }
  return v;
}

std::wstring regText(const std::wstring& key, const wchar_t* name) {
  const auto v = readValue(key, name);
  return v && v->type == REG_SZ ? v->text : L"<missing>";
}

long long regNumber(const std::wstring& key, const wchar_t* name) {
  const auto v = readValue(key, name);
  return v && v->type == REG_DWORD ? v->number : -1;
}

bool keyExists(const std::wstring& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

void deleteKey(const std::wstring& key) { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }

TestKey::TestKey() {
  static std::atomic<int> counter{0};
  parent_ = L"Software\\QuarvelTest\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
  path_ = parent_ + L"\\QuarvelLauncher";
  // Process ids are reused, so an earlier run may have left a key of this name.
  deleteKey(parent_);
}

TestKey::~TestKey() { deleteKey(parent_); }

}  // namespace net::testing
