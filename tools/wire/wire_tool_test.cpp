// End-to-end tests of quarvel-wire: the real program, started as a child process with its
// standard streams redirected to files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/test_stream.h"

#ifdef _WIN32
#include <windows.h>

#include "proto/win32.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace proto::testing;

fs::path selfDir() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf).parent_path();
#else
  return fs::canonical("/proc/self/exe").parent_path();
#endif
}

std::string utf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

struct Outcome {
  int status = -1;
  std::string out, err;
};

class WireTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("quarvel-wire-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs quarvel-wire with args (UTF-8); stdin from `input` bytes.
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    fs::path in = dir_ / "stdin.bin", out = dir_ / "stdout.bin", err = dir_ / "stderr.txt";
    writeFile(in, input);
    Outcome r;
#ifdef _WIN32
    std::wstring exe = (selfDir() / L"quarvel-wire.exe").wstring();
    std::wstring cmd = L"\"" + exe + L"\"";
    for (const auto& a : args) {
      // Arguments here hold no quotes or backslashes before quotes.
      cmd += L" \"" + quarvel::wide(a) + L"\"";
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto open = [&](const fs::path& p, bool write) {
      return CreateFileW(p.wstring().c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ,
                         &sa, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    };
    HANDLE hin = open(in, false), hout = open(out, true), herr = open(err, true);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = hin;
    si.hStdOutput = hout;
    si.hStdError = herr;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &si, &pi);
    EXPECT_TRUE(ok) << quarvel::lastError("CreateProcessW").text;
    if (ok) {
      WaitForSingleObject(pi.hProcess, 60000);
      DWORD code = 0;
      GetExitCodeProcess(pi.hProcess, &code);
      r.status = static_cast<int>(code);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    CloseHandle(hin);
    CloseHandle(hout);
    CloseHandle(herr);
#else
    std::string exe = (selfDir() / "quarvel-wire").string();
    pid_t pid = fork();
    if (pid == 0) {
      int i = ::open(in.c_str(), O_RDONLY),
          o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
          e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(i, 0);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(exe.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
#endif
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }

  std::string loginStream(const std::string& nick, const std::string& pass) {
    proto::Msg m;
    m.Login = proto::Login{.Nick = nick, .Pass = pass, .Version = 10, .Check = true};
    proto::StringWriter w;
    proto::StreamEncoder enc(w);
    EXPECT_TRUE(enc.Encode(m).ok());
    return w.out;
  }

  fs::path dir_;
};

TEST_F(WireTool, LoginWritesTheLauncherBytes) {
  for (std::string pass :
       {std::string("pw"), std::string(), std::string(300, 'p'), std::string("пароль")}) {
    Outcome r = run({"login", "Ник", pass});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, loginStream("Ник", pass));
    EXPECT_EQ(hex(r.out.substr(0, 17)), "FE 01 03 7F 03 01 01 03 4D 73 67 01 FF 80 00 01 17");
  }
  Outcome r = run({"login", "Alex", "pw"});
  EXPECT_EQ(hex(r.out.substr(1889)), "13 FF 80 01 01 04 41 6C 65 78 01 02 70 77 01 14 01 01 00 00");
}

TEST_F(WireTool, DecodePrintsOneJsonLinePerValue) {
  proto::Msg fail;
  fail.Fail = "Версия \xff!";
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  ASSERT_TRUE(enc.Encode(proto::Msg{}).ok());
  ASSERT_TRUE(enc.Encode(fail).ok());
  Outcome r = run({"decode"}, loginStream("Alex", "pw") + "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"Login\":{\"Nick\":\"Alex\",\"Pass\":\"pw\",\"Version\":10,\"Check\":true}}\n");
  EXPECT_EQ(r.err, "");

  fs::path file = dir_ / fs::path(u8"поток 'один'.bin");
  writeFile(file, w.out);
  r = run({"decode", utf8(file)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n{\"Fail\":\"Версия \\udcff!\"}\n");
}

TEST_F(WireTool, DecodeOfAMalformedStreamPrintsWhatItReadThenTheError) {
  std::string one = loginStream("a", "b");
  std::string value = one.substr(1889);
  Outcome r = run({"decode"}, one + value + value.substr(0, 5));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"Login\":{\"Nick\":\"a\",\"Pass\":\"b\",\"Version\":10,\"Check\":true}}\n"
            "{\"Login\":{\"Nick\":\"a\",\"Pass\":\"b\",\"Version\":10,\"Check\":true}}\n");
  EXPECT_EQ(r.err, "error: proto: unexpected end of stream\n");

  r = run({"decode", utf8(dir_ / "missing.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("error: open ", 0), 0u) << r.err;
}

TEST_F(WireTool, DumpUsesTheSendersDefinitions) {
  std::string s = RecordDef(70, "Reply", {{"Fail", 6}, {"Extra", 2}}) +
                  Value(70, U(1) + S("no") + U(1) + I(-3) + U(0));
  Outcome r = run({"dump"}, s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "type 70 Reply = record { Fail string; Extra int }\n"
            "value 70 Reply {\"Fail\":\"no\",\"Extra\":-3}\n");

  r = run({"dump"}, loginStream("a", "b"));
  EXPECT_EQ(r.status, 0) << r.err;
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 30u);
}

TEST_F(WireTool, BadUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"login", "x"}, {"frob"}}) {
    Outcome r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

}  // namespace
