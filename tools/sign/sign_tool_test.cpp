// End-to-end tests of quarvel-sign: the real program as a child process, checked against the
// openssl command line in both directions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using tools::testing::ProgramRun;

const fs::path kOpenssl = "/usr/bin/openssl";

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

class SignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quarvel-sign-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    writeFile(path("Quarvel.exe"), std::string("MZ game bytes\0\xff", 15));
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  static ProgramRun exec(const fs::path& program, const std::vector<std::string>& args) {
    auto r = tools::testing::runProgram(program, args, "", std::chrono::seconds(60));
    if (!r) {
      ADD_FAILURE() << r.error().text;
      return {};
    }
    EXPECT_FALSE(r->timedOut);
    return *r;
  }
  ProgramRun run(const std::vector<std::string>& args) {
    static const fs::path tool = tools::testing::besideThisProgram("quarvel-sign");
    return exec(tool, args);
  }
  ProgramRun openssl(const std::vector<std::string>& args) { return exec(kOpenssl, args); }

  // keygen into `name`; returns the printed public key without its line break.
  std::string keygen(const std::string& name) {
    const ProgramRun r = run({"keygen", path(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.back(), '\n');
    return r.out.substr(0, r.out.size() - 1);
  }

  fs::path dir_;
};

TEST_F(SignTool, SignedFileVerifiesAndAnyChangeIsRefused) {
  const std::string key = keygen("private.pem");
  EXPECT_EQ(fs::status(path("private.pem")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(run({"sign", path("private.pem"), path("Quarvel.exe")}).status, 0);
  EXPECT_EQ(run({"verify", key, path("Quarvel.exe")}).status, 0);
  // The private key file names the key too.
  EXPECT_EQ(run({"verify", path("private.pem"), path("Quarvel.exe")}).status, 0);

  writeFile(path("Quarvel.exe"), "MZ game bytez");
  const ProgramRun tampered = run({"verify", key, path("Quarvel.exe")});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_EQ(tampered.err, "error: signature does not match\n");

  const std::string other = keygen("other.pem");
  ASSERT_EQ(run({"sign", path("other.pem"), path("Quarvel.exe")}).status, 0);
  const ProgramRun wrongKey = run({"verify", key, path("Quarvel.exe")});
  EXPECT_EQ(wrongKey.status, 1);
  EXPECT_EQ(wrongKey.err, "error: signature does not match\n");
}

TEST_F(SignTool, FailuresExitOneAndUsageTwo) {
  const std::string key = keygen("private.pem");
  const ProgramRun again = run({"keygen", path("private.pem")});  // never overwrites a key
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.rfind("error: create ", 0), 0u) << again.err;

  const ProgramRun noSig = run({"verify", key, path("Quarvel.exe")});
  EXPECT_EQ(noSig.status, 1);
  EXPECT_EQ(noSig.err.rfind("error: open ", 0), 0u) << noSig.err;

  writeFile(path("Quarvel.exe.sig"), "");
  const ProgramRun emptySig = run({"verify", key, path("Quarvel.exe")});
  EXPECT_EQ(emptySig.status, 1);
  EXPECT_EQ(emptySig.err, "error: signature: truncated\n");

  const ProgramRun badKey = run({"verify", "bm90IGEga2V5", path("Quarvel.exe")});
  EXPECT_EQ(badKey.status, 1);
  EXPECT_EQ(badKey.err.rfind("error: key: ", 0), 0u) << badKey.err;

  const ProgramRun publicOnly = run({"sign", path("Quarvel.exe"), path("Quarvel.exe")});
  EXPECT_EQ(publicOnly.status, 1);

  const std::vector<std::vector<std::string>> usage = {
      {}, {"keygen"}, {"sign", "a"}, {"verify", "a"}, {"verify", "a", "b", "c"}, {"unknown", "a"}};
  for (const auto& args : usage) {
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.rfind("usage: ", 0), 0u);
  }
}

TEST_F(SignTool, OpensslMadeKeysAndSignaturesVerify) {
  if (!fs::exists(kOpenssl)) GTEST_SKIP() << "no openssl command line";
  ASSERT_EQ(openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path("ec.pem")})
                .status,
            0);
  ASSERT_EQ(
      openssl({"ec", "-in", path("ec.pem"), "-pubout", "-outform", "DER", "-out", path("pub.der")})
          .status,
      0);
  ASSERT_EQ(openssl({"dgst", "-sha256", "-sign", path("ec.pem"), "-out", path("Quarvel.exe.sig"),
                     path("Quarvel.exe")})
                .status,
            0);
  // The documented key text: base64 of the DER public key, one line.
  const ProgramRun b64 = openssl({"base64", "-A", "-in", path("pub.der")});
  ASSERT_EQ(b64.status, 0);
  const ProgramRun r = run({"verify", b64.out, path("Quarvel.exe")});
  EXPECT_EQ(r.status, 0) << r.err;
  // The SEC1 private key file openssl wrote is taken for signing too.
  ASSERT_EQ(run({"sign", path("ec.pem"), path("Quarvel.exe")}).status, 0);
  EXPECT_EQ(run({"verify", b64.out, path("Quarvel.exe")}).status, 0);
}

TEST_F(SignTool, OurSignaturesAndKeysPassOpenssl) {
  if (!fs::exists(kOpenssl)) GTEST_SKIP() << "no openssl command line";
  const std::string key = keygen("private.pem");
  ASSERT_EQ(run({"sign", path("private.pem"), path("Quarvel.exe")}).status, 0);
  ASSERT_EQ(
      openssl({"pkey", "-in", path("private.pem"), "-pubout", "-out", path("pub.pem")}).status, 0);
  const ProgramRun ok = openssl({"dgst", "-sha256", "-verify", path("pub.pem"), "-signature",
                                 path("Quarvel.exe.sig"), path("Quarvel.exe")});
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  // The printed key is openssl's DER public key, base64.
  ASSERT_EQ(openssl({"pkey", "-in", path("private.pem"), "-pubout", "-outform", "DER", "-out",
                     path("pub.der")})
                .status,
            0);
  EXPECT_EQ(openssl({"base64", "-A", "-in", path("pub.der")}).out, key);

  writeFile(path("Quarvel.exe"), "changed");
  EXPECT_NE(openssl({"dgst", "-sha256", "-verify", path("pub.pem"), "-signature",
                     path("Quarvel.exe.sig"), path("Quarvel.exe")})
                .status,
            0);
}

}  // namespace
