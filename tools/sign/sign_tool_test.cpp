// End-to-end tests of quarvel-sign: the real program as a child process, checked against the
// openssl command lines that server/README.md gives operators (read from the README itself, so
// the documented commands are the tested ones), in both directions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/run_program.h"

namespace {

namespace fs = std::filesystem;
using quarvel::testing::ProgramRun;

// Runs key creation, signing and verification as child processes in a directory made for each
// test, then compares exit status and output text. SetUp leaves a 15-byte Quarvel.exe there,
// keygen() adds a private key file and returns the public key, "sign" writes the statement to
// Quarvel.exe.sig, and "verify" reads the two files back. Signing again replaces that .sig file,
// so a test that needs the earlier statement must take it with sig() first. The tests that need
// the openssl program skip themselves when it is not at this path.
const fs::path kOpenssl = "/usr/bin/openssl";

// The shell block that follows "<!-- test: MARKER -->" in server/README.md.
std::string readmeBlockText(const std::string& marker) {
  // QUARVEL_SOURCE_DIR is a macro from the build, so the README is found whatever the working
  // directory is.
  std::ifstream f(fs::path(QUARVEL_SOURCE_DIR) / "server" / "README.md");
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string readme = ss.str();
  const size_t at = readme.find("<!-- test: " + marker + " -->");
  EXPECT_NE(at, std::string::npos) << marker;
  const size_t open = readme.find("```sh\n", at);
  const size_t close = readme.find("```\n", open + 6);
  // Checked before any substr, because npos + 6 wraps round to a small offset. The text "false" is
  // itself a shell command: bash runs it and exits with 1, so a missing block cannot look like a
  // successful one. The 6 is the length of the opening fence with its line break.
  if (at == std::string::npos || open == std::string::npos || close == std::string::npos)
    return "false";
  return readme.substr(open + 6, close - open - 6);
}

// Replaces what the file held. Binary mode keeps line breaks as they are, which matters because
// sizes and hashes are compared.
void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

class SignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and different tests out of each other's files.
    dir_ = fs::temp_directory_path() /
           ("quarvel-sign-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a directory of the same name may remain from an earlier run; an
    // old private.pem there would make keygen fail.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The explicit length is needed: the literal holds a zero byte, at which the plain constructor
    // would stop. 13 characters, the zero and 0xff make the 15 that the tests expect as "size 15".
    writeFile(path("Quarvel.exe"), std::string("MZ game bytes\0\xff", 15));
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a failed cleanup does not fail
    // the test.
    fs::remove_all(dir_, ec);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Fails the test when the program cannot start or runs past 60 seconds, but leaves the exit
  // status to the caller, since many cases expect a non-zero one.
  static ProgramRun exec(const fs::path& program, const std::vector<std::string>& args) {
    auto r = quarvel::testing::runProgram(program, args, "", std::chrono::seconds(60));
    if (!r) {
      ADD_FAILURE() << r.error().text;
      return {};
    }
    EXPECT_FALSE(r->timedOut);
    return *r;
  }
  ProgramRun run(const std::vector<std::string>& args) {
    static const fs::path tool = quarvel::testing::besideThisProgram("quarvel-sign");
    return exec(tool, args);
  }
  ProgramRun openssl(const std::vector<std::string>& args) { return exec(kOpenssl, args); }
  // One of the README's marked shell blocks, run by bash after `vars` (NAME=VALUE lines).
  ProgramRun readmeBlock(const std::string& marker, const std::string& vars) {
    return exec("/bin/bash", {"-c", vars + "\n" + readmeBlockText(marker)});
  }
  // Gives the whole statement file as bytes, or an empty string when it does not exist.
  std::string sig(const std::string& file) {
    std::ifstream f(path(file) + ".sig", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // keygen into `name`; returns the printed public key without its line break.
  std::string keygen(const std::string& name) {
    const ProgramRun r = run({"keygen", path(name)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.back(), '\n');
    // Without the line break the key can serve as a command argument and be compared with the
    // single line of "openssl base64 -A".
    return r.out.substr(0, r.out.size() - 1);
  }

  fs::path dir_;
};

TEST_F(SignTool, StatementVerifiesAndAnyChangeIsRefused) {
  const std::string key = keygen("private.pem");
  // The mask leaves the nine permission bits, so this demands exactly 0600: no access for group or
  // others.
  EXPECT_EQ(fs::status(path("private.pem")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(
      run({"sign", "--role", "game", "--release", "42", path("private.pem"), path("Quarvel.exe")})
          .status,
      0);
  const std::string statement = sig("Quarvel.exe");
  // rfind with position 0 can match only at the start, so this is a prefix test. The hash and
  // signature that follow are not compared here.
  EXPECT_EQ(
      statement.rfind("quarvel release statement 2\nrole game\nrelease 42\nsize 15\nsha256 ", 0),
      0u)
      << statement;
  const ProgramRun ok = run({"verify", key, path("Quarvel.exe")});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "game release 42 size 15\n");
  // The private key file names the key too; the options come in either order.
  EXPECT_EQ(run({"verify", path("private.pem"), path("Quarvel.exe")}).status, 0);
  // 2^64 - 1, the largest release a 64-bit number holds; one more is a usage error in the next
  // test. This signing replaces the .sig file, while `statement` keeps the one for release 42.
  ASSERT_EQ(run({"sign", "--release", "18446744073709551615", "--role", "launcher",
                 path("private.pem"), path("Quarvel.exe")})
                .status,
            0);
  EXPECT_EQ(run({"verify", key, path("Quarvel.exe")}).out,
            "launcher release 18446744073709551615 size 15\n");

  // Each row gives the file, the statement and the exact error. An empty `file` stands for the
  // original 15 bytes, but an empty `statement` is written as it is. The size row also fixes the
  // order of checks: "size 16" disagrees with the file too, yet the signature error must be the
  // one reported.
  const struct {
    const char* name;
    std::string file, statement, error;
  } refused[] = {
      {"file changed", "MZ game bytez", statement,
       "error: the statement names other bytes than " + path("Quarvel.exe") + "\n"},
      {"release raised by hand", "",
       [&] {
         std::string s = statement;
         // The search includes the number because the first line also contains the word "release".
         s.replace(s.find("release 42"), 10, "release 43");
         return s;
       }(),
       "error: signature does not match\n"},
      {"role changed by hand", "",
       [&] {
         std::string s = statement;
         s.replace(s.find("role game"), 9, "role launcher");
         return s;
       }(),
       "error: signature does not match\n"},
      {"size changed by hand", "",
       [&] {
         std::string s = statement;
         s.replace(s.find("size 15"), 7, "size 16");
         return s;
       }(),
       "error: signature does not match\n"},
      {"file grown by a byte", std::string("MZ game bytes\0\xff!", 16), statement,
       "error: the statement names other bytes than " + path("Quarvel.exe") + "\n"},
      {"a statement of the first form", "",
       [&] {
         std::string s = statement;
         s.replace(s.find("statement 2"), 11, "statement 1");
         // Removes the whole line, 7 characters and its line break, so both the number in the
         // heading and the set of lines differ.
         s.erase(s.find("size 15\n"), 8);
         return s;
       }(),
       "error: release statement: not a statement of this form\n"},
      {"empty", "", "", "error: release statement: not a statement of this form\n"},
      {"tab before the signature", "",
       [&] {
         std::string s = statement;
         // "signature " has 10 characters, so the tab lands directly before the base64 text. The
         // parser has to refuse white space there, not skip it.
         return s.insert(s.find("signature ") + 10, "\t");
       }(),
       "error: release statement: signature: base64: unexpected character\n"},
      {"carriage return before the signature", "",
       [&] {
         std::string s = statement;
         return s.insert(s.find("signature ") + 10, "\r");
       }(),
       "error: release statement: signature: base64: unexpected character\n"},
      {"tab after the signature", "", statement.substr(0, statement.size() - 1) + "\t\n",
       "error: release statement: signature: base64: unexpected character\n"},
  };
  // Both files are written anew for each row, so no row depends on the one before.
  for (const auto& c : refused) {
    writeFile(path("Quarvel.exe"),
              c.file.empty() ? std::string("MZ game bytes\0\xff", 15) : c.file);
    writeFile(path("Quarvel.exe.sig"), c.statement);
    const ProgramRun r = run({"verify", key, path("Quarvel.exe")});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.error) << c.name;
  }

  writeFile(path("Quarvel.exe"), std::string("MZ game bytes\0\xff", 15));
  // This statement is valid and names the right bytes; only the key given to verify differs from
  // the one that signed it.
  keygen("other.pem");
  ASSERT_EQ(
      run({"sign", "--role", "game", "--release", "1", path("other.pem"), path("Quarvel.exe")})
          .status,
      0);
  const ProgramRun wrongKey = run({"verify", key, path("Quarvel.exe")});
  EXPECT_EQ(wrongKey.status, 1);
  EXPECT_EQ(wrongKey.err, "error: signature does not match\n");
}

TEST_F(SignTool, FailuresExitOneAndUsageTwo) {
  const std::string key = keygen("private.pem");
  const ProgramRun again = run({"keygen", path("private.pem")});  // never overwrites a key
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err.rfind("error: create ", 0), 0u) << again.err;

  // Nothing has been signed in this test, so the .sig file does not exist.
  const ProgramRun noSig = run({"verify", key, path("Quarvel.exe")});
  EXPECT_EQ(noSig.status, 1);
  EXPECT_EQ(noSig.err.rfind("error: open ", 0), 0u) << noSig.err;

  // The .sig file is still missing, so an error about the key shows that the key is parsed before
  // the statement is opened.
  const ProgramRun badKey = run({"verify", "bm90IGEga2V5", path("Quarvel.exe")});
  EXPECT_EQ(badKey.status, 1);
  EXPECT_EQ(badKey.err.rfind("error: key: ", 0), 0u) << badKey.err;

  // The game file stands where the private key belongs. The command line is well formed, so this
  // is a failure with status 1, not a usage error.
  const ProgramRun publicOnly =
      run({"sign", "--role", "game", "--release", "1", path("Quarvel.exe"), path("Quarvel.exe")});
  EXPECT_EQ(publicOnly.status, 1);

  const std::string k = path("private.pem"), f = path("Quarvel.exe");
  // The sign rows use a real key and file, so only the options can be at fault. The last row has
  // the right number of arguments but repeats --role in place of --release.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"keygen"},
      {"sign", k, f},
      {"verify", "a"},
      {"verify", "a", "b", "c"},
      {"unknown", "a"},
      {"sign", "--role", "game", k, f},
      {"sign", "--role", "server", "--release", "1", k, f},
      {"sign", "--role", "game", "--release", "-1", k, f},
      {"sign", "--role", "game", "--release", "1x", k, f},
      {"sign", "--role", "game", "--release", "", k, f},
      {"sign", "--role", "game", "--release", "18446744073709551616", k, f},
      {"sign", "--role", "game", "--role", "game", k, f},
  };
  for (const auto& args : usage) {
    const ProgramRun r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err.rfind("usage: ", 0), 0u);
  }
  // Covers every sign attempt above: none of them may leave a statement behind.
  EXPECT_FALSE(fs::exists(path("Quarvel.exe.sig")));
}

TEST_F(SignTool, TheReadmesOpensslCommandsAndTheToolAgree) {
  if (!fs::exists(kOpenssl)) GTEST_SKIP() << "no openssl command line";
  ASSERT_EQ(openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path("ec.pem")})
                .status,
            0);
  ASSERT_EQ(
      openssl({"ec", "-in", path("ec.pem"), "-pubout", "-outform", "DER", "-out", path("pub.der")})
          .status,
      0);
  // -A prints the base64 on one line without a line break, fit for both an argument and a shell
  // assignment.
  const std::string pub = openssl({"base64", "-A", "-in", path("pub.der")}).out;
  const std::string vars = "KEY=" + path("ec.pem") + "\nFILE=" + path("Quarvel.exe") +
                           "\nPUBKEY=" + pub + "\nROLE=launcher\nRELEASE=7";

  // Made by openssl, read by the tool (the same parser as the launcher's).
  const ProgramRun made = readmeBlock("openssl-make", vars);
  ASSERT_EQ(made.status, 0) << made.err;
  const ProgramRun r = run({"verify", pub, path("Quarvel.exe")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "launcher release 7 size 15\n");

  // Made by the tool (with openssl's SEC1 key file), checked by openssl.
  ASSERT_EQ(
      run({"sign", "--role", "game", "--release", "9", path("ec.pem"), path("Quarvel.exe")}).status,
      0);
  // `vars` still says launcher and 7, so the expected "game" and 9 can come only from the
  // statement.
  const ProgramRun checked = readmeBlock("openssl-check", vars);
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, "Verified OK\nrole game\nrelease 9\nsize 15\n");

  // The statement and its signature are untouched, so the block must also compare the file with
  // the statement to fail here.
  writeFile(path("Quarvel.exe"), "changed");
  EXPECT_NE(readmeBlock("openssl-check", vars).status, 0);
}

TEST_F(SignTool, PrintedKeyIsOpensslsPublicKey) {
  if (!fs::exists(kOpenssl)) GTEST_SKIP() << "no openssl command line";
  const std::string key = keygen("private.pem");
  // Derives the public key from the private file independently of what keygen printed.
  ASSERT_EQ(openssl({"pkey", "-in", path("private.pem"), "-pubout", "-outform", "DER", "-out",
                     path("pub.der")})
                .status,
            0);
  EXPECT_EQ(openssl({"base64", "-A", "-in", path("pub.der")}).out, key);
}

}  // namespace
