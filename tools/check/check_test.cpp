// quarvel-check end to end: the real program, started as a child process with the test's
// environment, against a scripted loopback server and files in a Cyrillic, quoted folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "launcher/net/config.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"
#include "proto/win32.h"

namespace {

using net::testing::readBytes;
using net::testing::ScopedEnv;
using net::testing::ScriptedServer;
using net::testing::TestFolder;
using net::testing::writeBytes;

struct Outcome {
  int exit = -1;
  std::string out, err;
};

std::wstring checkExe() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  return path.substr(0, path.find_last_of(L'\\') + 1) + L"quarvel-check.exe";
}

std::string drain(HANDLE h) {
  std::string s;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) s.append(buf, got);
  return s;
}

// Runs quarvel-check with `args` (already quoted where needed) and collects both streams.
Outcome check(const std::wstring& args) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outR, outW, errR, errW;
  CreatePipe(&outR, &outW, &inherit, 0);
  CreatePipe(&errR, &errW, &inherit, 0);
  SetHandleInformation(outR, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errR, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = outW;
  si.hStdError = errW;
  std::wstring cmd = L"\"" + checkExe() + L"\" " + args;
  PROCESS_INFORMATION pi{};
  Outcome r;
  const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, nullptr, &si, &pi);
  CloseHandle(outW);
  CloseHandle(errW);
  if (!started) {
    ADD_FAILURE() << quarvel::lastError("start quarvel-check").text;
  } else {
    std::thread errReader([&] { r.err = drain(errR); });
    r.out = drain(outR);
    errReader.join();
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.exit = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  CloseHandle(outR);
  CloseHandle(errR);
  return r;
}

std::wstring quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

TEST(QuarvelCheckTest, Usage) {
  for (const wchar_t* args : {L"", L"nonsense", L"version", L"download only-url"}) {
    const Outcome r = check(args);
    EXPECT_EQ(r.exit, 2) << quarvel::narrow(args);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

TEST(QuarvelCheckTest, ConfigShowsFolderAndMigratedRecord) {
  TestFolder home;
  ScopedEnv local(L"LOCALAPPDATA", home.path().c_str());
  const std::string folder = quarvel::narrow(home.path()) + "\\Quarvel";

  Outcome r = check(L"config");
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "install folder: " + folder + "\nconfig file: " + folder +
                       "\\launcher.json (missing: defaults)\n" +
                       net::serialiseConfig(net::defaultConfig()) + "\n");

  CreateDirectoryW((home.path() + L"\\Quarvel").c_str(), nullptr);
  writeBytes(home.path() + L"\\Quarvel\\launcher.json",
             "{\"nick\":\"Ёжик\",\"Addr\":\"" + std::string(net::legacyAddr()) + "\"}");
  r = check(L"config");
  EXPECT_EQ(r.exit, 0);
  EXPECT_NE(r.out.find("config file: " + folder + "\\launcher.json\n"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find(net::serialiseConfig({"Ёжик", std::string(net::defaultHost()), false, false})),
      std::string::npos)
      << r.out;
}

TEST(QuarvelCheckTest, Status) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  server.route("/status",
               net::testing::ok(R"({"online":2,"Players":["Аня","bob"],"Version":"v"})"));
  server.route("/bad/status", net::testing::reply(502, "<html>"));

  Outcome r = check(L"status " + quarvel::wide(server.url()));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"Online\": 2,\n  \"Players\": [\n    \"Аня\",\n    \"bob\"\n  ],\n"
            "  \"Version\": \"v\",\n  \"Launcher\": \"\"\n}\n"
            "Сервер в сети, игроков: 2 - Аня, bob\n");

  r = check(L"status " + quarvel::wide(server.url("/bad")));
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "Сервер не отвечает\n");
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

TEST(QuarvelCheckTest, Version) {
  TestFolder dir;
  writeBytes(dir.wpath(L"игра’s.exe"), "abc");
  Outcome r = check(L"version " + quoted(dir.wpath(L"игра’s.exe")));
  EXPECT_EQ(r.exit, 0);
  EXPECT_EQ(r.out, "ba7816bf8f01cfea\n");

  r = check(L"version " + quoted(dir.wpath(L"нет.exe")));
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(quarvel::narrow(dir.wpath(L"нет.exe"))), std::string::npos) << r.err;
}

TEST(QuarvelCheckTest, Download) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  server.route("/files/Quarvel.exe", net::testing::ok(std::string(300000, 'q')));
  TestFolder dir;
  const std::wstring target = dir.wpath(L"Quarvel.exe");

  Outcome r = check(L"download " + quoted(quarvel::wide(server.url("/files/Quarvel.exe"))) + L" " +
                    quoted(target));
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(readBytes(target), std::string(300000, 'q'));
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("saved " + quarvel::narrow(target) + " (version ", 0), 0u) << r.out;

  r = check(L"download " + quoted(quarvel::wide(server.url("/files/missing"))) + L" " +
            quoted(dir.wpath(L"other.exe")));
  EXPECT_EQ(r.exit, 1);
  EXPECT_EQ(r.err, "error: сервер ответил 404\n");
}

}  // namespace
