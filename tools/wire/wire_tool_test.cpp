// End-to-end tests of quarvel-wire: the real program, started as a child process with its
// standard streams on pipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/testing/test_stream.h"
#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace proto::testing;
using quarvel::testing::ProgramRun;

// Feeds quarvel-wire arguments, standard input or a file, and compares its output with bytes and
// JSON text. The expected login stream comes from loginStream(), which encodes the same message
// inside the test process; its output also serves as input for decode and dump. In that stream the
// type definitions come first and the value starts at byte 1889, an offset that several tests rely
// on to cut the value out. This helper turns a path into UTF-8, the form run() takes.
std::string utf8(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

class WireTool : public ::testing::Test {
 protected:
  // The test name in the path keeps tests from sharing files.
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

  // Runs quarvel-wire with args (UTF-8); stdin from `input` bytes. A run that cannot start or
  // hangs fails the test and gives an empty outcome with status -1.
  ProgramRun run(const std::vector<std::string>& args, const std::string& input = "") {
    static const fs::path wire = quarvel::testing::besideThisProgram("quarvel-wire");
    auto r = quarvel::testing::runProgram(wire, args, input);
    if (!r) {
      ADD_FAILURE() << r.error().text;
      return {};
    }
    EXPECT_FALSE(r->timedOut);
    return std::move(*r);
  }

  // Version and Check must equal what the tool's login command sends, or the byte comparison
  // fails. A new encoder for each call makes the stream start with its definitions.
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
  // Covers a short, an empty, a long and a non-ASCII password.
  for (std::string pass :
       {std::string("pw"), std::string(), std::string(300, 'p'), std::string("пароль")}) {
    ProgramRun r = run({"login", "Ник", pass});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, loginStream("Ник", pass));
    EXPECT_EQ(hex(r.out.substr(0, 17)), "FE 01 03 7F 03 01 01 03 4D 73 67 01 FF 80 00 01 17");
  }
  ProgramRun r = run({"login", "Alex", "pw"});
  // The first byte, 0x13, is 19, the number of bytes after it. 41 6C 65 78 is "Alex" behind its
  // length 04, and 70 77 is "pw" behind 02.
  EXPECT_EQ(hex(r.out.substr(1889)), "13 FF 80 01 01 04 41 6C 65 78 01 02 70 77 01 14 01 01 00 00");
}

TEST_F(WireTool, DecodePrintsOneJsonLinePerValue) {
  proto::Msg fail;
  fail.Fail = "Версия \xff!";
  proto::StringWriter w;
  proto::StreamEncoder enc(w);
  ASSERT_TRUE(enc.Encode(proto::Msg{}).ok());
  ASSERT_TRUE(enc.Encode(fail).ok());
  ProgramRun r = run({"decode"}, loginStream("Alex", "pw") + "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"Login\":{\"Nick\":\"Alex\",\"Pass\":\"pw\",\"Version\":10,\"Check\":true}}\n");
  EXPECT_EQ(r.err, "");

  // Spaces, quotes and Cyrillic letters check that a file name survives the way through the
  // command line.
  fs::path file = dir_ / fs::path(u8"поток 'один'.bin");
  writeFile(file, w.out);
  r = run({"decode", utf8(file)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n{\"Fail\":\"Версия \\udcff!\"}\n");
}

TEST_F(WireTool, DecodeOfAMalformedStreamPrintsWhatItReadThenTheError) {
  std::string one = loginStream("a", "b");
  // The value without its definitions, which a decoder that has read `one` already knows. It can
  // therefore follow directly as a second message, and its first 5 bytes make a message cut short.
  std::string value = one.substr(1889);
  ProgramRun r = run({"decode"}, one + value + value.substr(0, 5));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\"Login\":{\"Nick\":\"a\",\"Pass\":\"b\",\"Version\":10,\"Check\":true}}\n"
            "{\"Login\":{\"Nick\":\"a\",\"Pass\":\"b\",\"Version\":10,\"Check\":true}}\n");
  EXPECT_EQ(r.err, "error: proto: unexpected end of stream\n");

  r = run({"decode", utf8(dir_ / "missing.bin")});
  EXPECT_EQ(r.status, 1);
  // Only the start is compared, because the rest holds the path and the system's error text.
  EXPECT_EQ(r.err.rfind("error: open ", 0), 0u) << r.err;
}

TEST_F(WireTool, DumpUsesTheSendersDefinitions) {
  // A hand-made type, so the names and types in the output must come from the stream itself.
  std::string s = RecordDef(70, "Reply", {{"Fail", 6}, {"Extra", 2}}) +
                  Value(70, U(1) + S("no") + U(1) + I(-3) + U(0));
  ProgramRun r = run({"dump"}, s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "type 70 Reply = record { Fail string; Extra int }\n"
            "value 70 Reply {\"Fail\":\"no\",\"Extra\":-3}\n");

  r = run({"dump"}, loginStream("a", "b"));
  EXPECT_EQ(r.status, 0) << r.err;
  // One Msg gives 30 lines: its value and the definitions sent before it.
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 30u);
}

TEST_F(WireTool, BadUsage) {
  // No command, a login without PASS, and an unknown command.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"login", "x"}, {"frob"}}) {
    ProgramRun r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

}  // namespace
