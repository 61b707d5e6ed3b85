// quarvel-check end to end: the real program, started as a child process with the test's
// environment, against a scripted loopback server and files in a Cyrillic, quoted folder.
#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/net/config.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"
#include "base/win/win32.h"
#include "testing/run_program.h"

namespace {

using net::testing::readBytes;
using net::testing::ScopedEnv;
using net::testing::ScriptedServer;
using net::testing::TestFolder;
using net::testing::writeBytes;
using quarvel::testing::ProgramRun;

// Runs quarvel-check with `args` (UTF-8) and collects both streams. It inherits this process's
// environment, so a ScopedEnv reaches it. A run that cannot start or hangs fails the test and
// gives an empty outcome with status -1.
ProgramRun check(const std::vector<std::string>& args) {
  static const std::filesystem::path exe = quarvel::testing::besideThisProgram("quarvel-check");
  auto r = quarvel::testing::runProgram(exe, args);
  if (!r) {
    // Fatal ASSERT macros need a function that returns void, so the failure is recorded here and
    // an empty run is handed back.
    ADD_FAILURE() << r.error().text;
    return {};
  }
  EXPECT_FALSE(r->timedOut);
  return std::move(*r);
}

TEST(QuarvelCheckTest, Usage) {
  // The lists fall short in different ways: no command, an unknown one, and known ones with too
  // few arguments.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"nonsense"}, {"version"}, {"download", "only-url"}}) {
    const ProgramRun r = check(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

TEST(QuarvelCheckTest, ConfigShowsFolderAndMigratedRecord) {
  TestFolder home;
  // Must outlive both runs below: the child takes its install folder from this variable, so the
  // user's real configuration stays out of the test.
  ScopedEnv local(L"LOCALAPPDATA", home.path().c_str());
  const std::string folder = quarvel::narrow(home.path()) + "\\Quarvel";

  ProgramRun r = check({"config"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "install folder: " + folder + "\nconfig file: " + folder +
                       "\\launcher.json (missing: defaults)\n" +
                       net::serialiseConfig(net::defaultConfig()) + "\n");

  CreateDirectoryW((home.path() + L"\\Quarvel").c_str(), nullptr);
  // The field nick is in lower case and Addr holds the legacy address; the output must show the
  // name kept, the address replaced by the default host, and the two settings absent from the file
  // as false.
  writeBytes(home.path() + L"\\Quarvel\\launcher.json",
             "{\"nick\":\"Ёжик\",\"Addr\":\"" + std::string(net::legacyAddr()) + "\"}");
  r = check({"config"});
  EXPECT_EQ(r.status, 0);
  // The line break right after the file name shows that the "(missing: defaults)" note is gone.
  EXPECT_NE(r.out.find("config file: " + folder + "\\launcher.json\n"), std::string::npos) << r.out;
  EXPECT_NE(
      r.out.find(net::serialiseConfig({"Ёжик", std::string(net::defaultHost()), false, false})),
      std::string::npos)
      << r.out;
}

TEST(QuarvelCheckTest, Status) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  // The reply spells online in lower case and has no Launcher, yet the printed JSON must use the
  // fixed names and give Launcher as an empty string.
  server.route("/status",
               net::testing::ok(R"({"online":2,"Players":["Аня","bob"],"Version":"v"})"));
  server.route("/bad/status", net::testing::reply(502, "<html>"));

  ProgramRun r = check({"status", server.url()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n  \"Online\": 2,\n  \"Players\": [\n    \"Аня\",\n    \"bob\"\n  ],\n"
            "  \"Version\": \"v\",\n  \"Launcher\": \"\"\n}\n"
            "Сервер в сети, игроков: 2 - Аня, bob\n");

  // The command appends /status to the root it is given, so this one reaches the 502 route.
  r = check({"status", server.url("/bad")});
  EXPECT_EQ(r.status, 1);
  // The status line goes to stdout even when there is no answer; the technical reason goes to
  // stderr.
  EXPECT_EQ(r.out, "Сервер не отвечает\n");
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

TEST(QuarvelCheckTest, Version) {
  TestFolder dir;
  writeBytes(dir.wpath(L"игра’s.exe"), "abc");
  ProgramRun r = check({"version", dir.u8path(L"игра’s.exe")});
  EXPECT_EQ(r.status, 0);
  // These are the first 16 hex digits of the SHA-256 of "abc", a well-known test value.
  EXPECT_EQ(r.out, "ba7816bf8f01cfea\n");

  r = check({"version", dir.u8path(L"нет.exe")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(quarvel::narrow(dir.wpath(L"нет.exe"))), std::string::npos) << r.err;
}

TEST(QuarvelCheckTest, Download) {
  ScriptedServer server;
  ASSERT_TRUE(server.ok());
  server.route("/files/Quarvel.exe", net::testing::ok(std::string(300000, 'q')));
  TestFolder dir;
  const std::wstring target = dir.wpath(L"Quarvel.exe");

  ProgramRun r = check({"download", server.url("/files/Quarvel.exe"), quarvel::narrow(target)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readBytes(target), std::string(300000, 'q'));
  EXPECT_NE(r.err.find("100%"), std::string::npos) << r.err;
  // Only the start is compared, so the version text itself is not checked here.
  EXPECT_EQ(r.out.rfind("saved " + quarvel::narrow(target) + " (version ", 0), 0u) << r.out;

  // No route was set for this path, so the server answers 404.
  r = check({"download", server.url("/files/missing"), dir.u8path(L"other.exe")});
  EXPECT_EQ(r.status, 1);
  // The whole stream is compared, so this also shows that no progress bar was drawn before the
  // error.
  EXPECT_EQ(r.err, "error: сервер ответил 404\n");
}

}  // namespace
