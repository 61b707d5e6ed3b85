// DLLs planted beside our programs are never loaded: each program is copied into a folder of its
// own beside a planted winhttp.dll and bcrypt.dll (testing/planted_dll.cpp) and run there, with
// Wine told to prefer a DLL found beside the program over its own (the program's DllOverrides
// "native,builtin" in Wine's registry), so it
// searches the way Windows does for DLLs that are not known DLLs: Wine's per-program setting
// HKCU\Software\Wine\AppDefaults\NAME.exe\DllOverrides, "native,builtin"; Windows ignores it). A
// planted DLL that is loaded creates a marker file. A program importing both the ordinary way shows
// that the set-up lets the attack through; quarvel-check and the launcher, which use both DLLs,
// must not load them. Needs a display (the launcher's window); under the launcher's lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "launcher/main/testing/launcher_process.h"
#include "launcher/net/config.h"
#include "launcher/net/install_paths.h"
#include "launcher/net/server_api.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/standin_game.h"
#include "launcher/net/testing/test_folder.h"
#include "testing/run_program.h"

namespace launcher {
namespace {

using namespace std::chrono_literals;
using launcher::testing::Launcher;
using launcher::testing::waitFor;
using net::testing::exists;
using net::testing::ScopedEnv;

class PlantedDll : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const wchar_t* exe : kPrograms) {
      const std::wstring key =
          std::wstring(L"Software\\Wine\\AppDefaults\\") + exe + L"\\DllOverrides";
      for (const wchar_t* dll : {L"winhttp", L"bcrypt"}) {
        const wchar_t order[] = L"native,builtin";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), dll, REG_SZ, order, sizeof order),
                  ERROR_SUCCESS);
      }
    }
    for (const wchar_t* dll : {L"winhttp.dll", L"bcrypt.dll"}) {
      const std::wstring planted = beside(std::wstring(L"planted\\") + dll);
      ASSERT_TRUE(CopyFileW(planted.c_str(), folder_.wpath(dll).c_str(), FALSE)) << "no " << dll;
    }
  }

  void TearDown() override {
    for (const wchar_t* exe : kPrograms) {
      RegDeleteTreeW(HKEY_CURRENT_USER,
                     (std::wstring(L"Software\\Wine\\AppDefaults\\") + exe).c_str());
    }
  }

  static constexpr const wchar_t* kPrograms[] = {L"unguarded_probe.exe", L"quarvel-check.exe",
                                                 L"QuarvelLauncher.exe"};

  static std::wstring beside(const std::wstring& name) {
    return quarvel::testing::besideThisProgram("x").parent_path().wstring() + L"\\" + name;
  }

  // `name` (beside this test) copied into the folder with the planted DLLs.
  std::wstring copied(const std::wstring& name) {
    const std::wstring to = folder_.wpath(name);
    EXPECT_TRUE(CopyFileW(beside(name).c_str(), to.c_str(), FALSE)) << "no program to copy";
    return to;
  }

  quarvel::testing::ProgramRun run(const std::wstring& program,
                                 const std::vector<std::string>& args) {
    auto r = quarvel::testing::runProgram(program, args, "", 60s);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text);
    return r.ok() ? *r : quarvel::testing::ProgramRun{};
  }

  bool planted() const { return exists(marker_); }

  net::testing::GameInstall install_;  // LOCALAPPDATA: an install folder of this test's own
  net::testing::TestFolder folder_;    // the "Downloads" folder
  std::wstring marker_ = install_.folder().wpath(L"planted-dll-loaded");
  ScopedEnv markerEnv_{L"QUARVEL_PLANTED_MARKER", marker_.c_str()};
};

TEST_F(PlantedDll, AProgramImportingThemTheOrdinaryWayLoadsThem) {
  run(copied(L"unguarded_probe.exe"), {});
  EXPECT_TRUE(planted()) << "the set-up does not let a planted DLL in: this test proves nothing";
}

TEST_F(PlantedDll, QuarvelCheckUsesTheSystemsOwn) {
  net::testing::ScriptedServer server;
  ASSERT_TRUE(server.ok());
  server.route("/status", net::testing::ok(R"({"Online":1,"Players":["Alex"],"Version":"",)"
                                           R"("Launcher":""})"));
  const std::wstring check = copied(L"quarvel-check.exe");
  const auto status = run(check, {"status", server.url()});  // WinHTTP
  EXPECT_EQ(status.status, 0) << status.err;
  const auto version = run(check, {"version", folder_.u8path(L"winhttp.dll")});  // BCrypt
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out.size(), 17u) << version.out;  // 16 hex digits and a line break
  EXPECT_FALSE(planted());
}

TEST_F(PlantedDll, TheLauncherUsesTheSystemsOwn) {
  // The launcher's first status request goes out through WinHTTP to this server.
  const DWORD pid = GetCurrentProcessId();
  const std::string host =
      "127.96." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(pid & 0xFF);
  net::testing::ScriptedServer http(host, net::kHttpPort);
  ASSERT_TRUE(http.ok());
  http.route("/status", net::testing::ok(R"({"Online":0,"Players":[],"Version":"",)"
                                         R"("Launcher":""})"));
  ASSERT_TRUE(net::writeConfig({"", host, true, true}).ok());

  Launcher launcher(copied(L"QuarvelLauncher.exe"));
  ASSERT_TRUE(launcher.started());
  HWND hwnd = nullptr;
  ASSERT_TRUE(waitFor([&] { return (hwnd = launcher.window()) != nullptr; }, 60s));
  EXPECT_TRUE(waitFor([&] { return !http.requests().empty(); }, 60s))
      << "the launcher never asked for the status";
  EXPECT_FALSE(planted());
  PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(launcher.waitExit(20s), 0);
}

}  // namespace
}  // namespace launcher
