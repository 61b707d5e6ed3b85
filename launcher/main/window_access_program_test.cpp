// The built QuarvelLauncher.exe as a screen reader reads it: through MSAA, which Windows'
// accessibility layer builds on for plain Win32 windows, from this other process. Names, roles
// and values of the fields, the Play button, the status line and the info line. Needs a display.
#include <oleacc.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/win/win32.h"
#include "launcher/main/testing/launcher_process.h"
#include "launcher/main/testing/launcher_window.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcher::testing::Launcher;
using launcher::testing::waitFor;
using net::testing::ScopedEnv;

// IAccessible's GUID, spelled out: MinGW's import library holds wrong bytes for it.
constexpr IID kAccessible = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

struct Read {
  bool ok = false;
  std::wstring name;
  long role = -1;
  HRESULT valueResult = E_FAIL;
  std::wstring value;
};

std::wstring take(BSTR b) {
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

// What a screen reader gets for the control: its client object's name, role and value.
Read readAccessible(HWND control) {
  Read r;
  IAccessible* acc = nullptr;
  if (FAILED(AccessibleObjectFromWindow(control, OBJID_CLIENT, kAccessible,
                                        reinterpret_cast<void**>(&acc))) ||
      !acc) {
    return r;
  }
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR name = nullptr, value = nullptr;
  r.ok = SUCCEEDED(acc->get_accName(self, &name));
  r.name = take(name);
  VARIANT role;
  VariantInit(&role);
  if (SUCCEEDED(acc->get_accRole(self, &role)) && role.vt == VT_I4) r.role = role.lVal;
  r.valueResult = acc->get_accValue(self, &value);
  r.value = take(value);
  acc->Release();
  return r;
}

// Wine 8's accessibility layer has no proxy for static controls and buttons: it reports their
// client objects in the generic role. Windows reports `role`.
bool roleIs(long seen, long role) { return seen == role || seen == ROLE_SYSTEM_CLIENT; }

class ComScope {
 public:
  ComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComScope() { CoUninitialize(); }
};

TEST(LauncherAccessProgramTest, ScreenReaderNamesEveryPart) {
  ComScope com;
  net::testing::TestFolder home;
  ScopedEnv local(L"LOCALAPPDATA", home.path().c_str());
  ScopedEnv roaming(L"AppData", home.path().c_str());
  const DWORD pid = GetCurrentProcessId();
  const std::string ip =
      "127.97." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
  net::testing::ScriptedServer server(ip, 25591);
  ASSERT_TRUE(server.ok());
  server.route(
      "/status",
      net::testing::ok(R"({"Online":2,"Players":["Жора","Alex"],"Version":"","Launcher":""})"));
  ASSERT_TRUE(net::writeConfig({"Жора", ip, true, true}).ok());

  Launcher launcher;
  ASSERT_TRUE(launcher.started());
  HWND hwnd = nullptr;
  ASSERT_TRUE(waitFor([&] { return (hwnd = launcher.window()) != nullptr; }, 60s));

  // The status line, as static text with its current text.
  const std::wstring online = quarvel::wide("Сервер в сети, игроков: 2 - Жора, Alex");
  Read status;
  EXPECT_TRUE(
      waitFor([&] { return (status = readAccessible(GetDlgItem(hwnd, 110))).name == online; }, 30s))
      << quarvel::narrow(status.name);
  EXPECT_TRUE(roleIs(status.role, ROLE_SYSTEM_STATICTEXT)) << status.role;

  // The fields, named by their captions; the password's value is never what was typed.
  HWND nick = GetDlgItem(hwnd, 101), pass = GetDlgItem(hwnd, 102);
  SetWindowTextW(pass, L"секрет-42");
  const Read nickRead = readAccessible(nick), passRead = readAccessible(pass);
  ASSERT_TRUE(nickRead.ok && passRead.ok);
  EXPECT_EQ(nickRead.name, quarvel::wide("Ник"));
  EXPECT_EQ(nickRead.role, ROLE_SYSTEM_TEXT);
  EXPECT_EQ(nickRead.value, quarvel::wide("Жора"));
  EXPECT_EQ(passRead.name, quarvel::wide("Пароль"));
  EXPECT_EQ(passRead.role, ROLE_SYSTEM_TEXT);
  EXPECT_TRUE(FAILED(passRead.valueResult) || passRead.value.find(L"секрет") == std::wstring::npos)
      << "the password's value shows the typed text";

  const Read play = readAccessible(GetDlgItem(hwnd, 1));
  EXPECT_EQ(play.name, quarvel::wide("Играть"));
  EXPECT_TRUE(roleIs(play.role, ROLE_SYSTEM_PUSHBUTTON)) << play.role;

  // An error reaches the info line, and the reader with it.
  launcher::testing::typeAndEnter(hwnd, L"ab", L"секрет-42", 1);
  const std::wstring error = quarvel::wide("Ник: от 3 до 16 букв, цифр, _ или -");
  Read info;
  EXPECT_TRUE(
      waitFor([&] { return (info = readAccessible(GetDlgItem(hwnd, 113))).name == error; }, 10s))
      << quarvel::narrow(info.name);
  EXPECT_TRUE(roleIs(info.role, ROLE_SYSTEM_STATICTEXT)) << info.role;

  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(launcher.waitExit(20s), 0);
}

}  // namespace
}  // namespace launcher
