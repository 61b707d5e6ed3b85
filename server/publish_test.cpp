// One-step publishing: `quarvel-server publish` (publish()) against a running server on
// loopback. /status offers the new versions the moment the publish returns, a reader polling
// /status and /files/ during publishes never sees a version whose file or statement does not
// match, statements that cannot be right are refused before anything changes, and old
// generations go.
#include "server/publish.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "proto/signature_format.h"
#include "server/openssl_keys.h"
#include "server/server.h"
#include "server/statement_check.h"
#include "server/testing/hash_counter.h"
#include "server/testing/test_util.h"

namespace server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::expectedVersion;
using testing::rawGet;

std::string sha256Hex(const std::string& bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return std::string(hex, 64);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The statement quarvel-sign would make for `bytes` (naming `size` bytes, -1: theirs), signed with
// `key`.
std::string statement(EVP_PKEY* key, const std::string& role, uint64_t release,
                      const std::string& bytes, int64_t size = -1) {
  quarvel::Sha256Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  const std::string body = proto::releaseStatementBody(
      *proto::roleFromName(role), release,
      static_cast<uint64_t>(size < 0 ? static_cast<int64_t>(bytes.size()) : size), digest);
  auto sig = sign::signBytes(key, body);
  EXPECT_TRUE(sig);
  return proto::signedReleaseStatement(body, sig ? *sig : "");
}

class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto k = sign::generateKey();
    ASSERT_TRUE(k);
    key_ = std::move(*k);
    auto pub = sign::publicKeyText(key_.get());
    ASSERT_TRUE(pub);
    publicKey_ = *pub;
    fs::create_directory(dir());
    fs::create_directory(stage());
  }
  fs::path dir() const { return root_.path() / "files"; }
  fs::path store() const { return root_.path() / "files.generations"; }
  fs::path stage() const { return root_.path() / "stage"; }

  void startServer() {
    Options o;
    o.dir = dir().string();
    o.hashObserver = &hashes_;
    o.db = (root_.path() / "players.db").string();
    o.http.port = 0;
    o.game.port = 0;
    auto s = Server::start(o);
    ASSERT_TRUE(s) << s.error().text;
    server_ = std::move(*s);
  }
  nlohmann::json status() {
    return nlohmann::json::parse(rawGet(server_->httpPort(), "/status").body);
  }
  std::string file(const std::string& name) {
    return rawGet(server_->httpPort(), "/files/" + name).body;
  }

  // Puts `bytes` (and, unless empty, `sig` as its statement) into the staging folder as `name`.
  std::string staged(const std::string& name, const std::string& bytes,
                     const std::string& sig = "") {
    const fs::path p = stage() / name;
    fs::remove(p);
    fs::remove(p.string() + ".sig");
    writeFile(p, bytes);
    if (!sig.empty()) writeFile(p.string() + ".sig", sig);
    return p.string();
  }

  quarvel::Result<PublishResult> publishNow(const std::string& game,
                                            const std::string& launcher = "",
                                            const std::string& key = "") {
    PublishOptions o;
    o.dir = dir().string();
    o.game = game;
    o.launcher = launcher;
    o.key = key;
    return publish(o);
  }

  std::set<std::string> generations() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(store())) out.insert(e.path().filename().string());
    return out;
  }

  testing::TempDir root_;
  sign::Key key_;
  std::string publicKey_;
  testing::HashCounter hashes_;
  std::unique_ptr<Server> server_;
};

// A server over a plain folder; the first publish turns the folder into a link in one step, and
// /status offers the new game as soon as publish() returns, without hashing it.
TEST_F(PublishTest, StatusOffersTheNewVersionsTheMomentThePublishReturns) {
  writeFile(dir() / "Quarvel.exe", "old game");
  writeFile(dir() / "QuarvelLauncher.exe", "old launcher");
  writeFile(dir() / "readme.txt", "hello");
  startServer();
  ASSERT_EQ(status()["Version"], expectedVersion("old game"));
  const int hashed = hashes_.count();

  const std::string game =
      staged("game.exe", "new game", statement(key_.get(), "game", 7, "new game"));
  auto done = publishNow(game, "", publicKey_);
  ASSERT_TRUE(done) << done.error().text;
  for (const auto& line : done->lines) std::printf("  %s\n", line.c_str());

  const nlohmann::json s = status();
  EXPECT_EQ(s["Version"], expectedVersion("new game"));
  EXPECT_EQ(s["Launcher"], expectedVersion("old launcher"));
  EXPECT_EQ(hashes_.count(), hashed);  // from the manifest
  EXPECT_EQ(file("Quarvel.exe"), "new game");
  EXPECT_EQ(file("Quarvel.exe.sig"), readFile(game + ".sig"));
  EXPECT_EQ(file("QuarvelLauncher.exe"), "old launcher");
  EXPECT_EQ(file("readme.txt"), "hello");
  EXPECT_EQ(rawGet(server_->httpPort(), "/files/.quarvel-published.json").status, 404);
  EXPECT_TRUE(fs::is_symlink(dir()));
  EXPECT_EQ(fs::read_symlink(dir()), fs::path("files.generations/1"));
  // The folder it replaced is kept as it was.
  EXPECT_EQ(readFile(store() / "folder-before-1" / "Quarvel.exe"), "old game");
  EXPECT_EQ(server_->metrics().publishes(), 1);

  // A new launcher alone; the game stays.
  const std::string launcher =
      staged("launcher.exe", "new launcher", statement(key_.get(), "launcher", 7, "new launcher"));
  done = publishNow("-", launcher, publicKey_);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(status()["Launcher"], expectedVersion("new launcher"));
  EXPECT_EQ(status()["Version"], expectedVersion("new game"));
  EXPECT_EQ(file("Quarvel.exe.sig"), readFile(game + ".sig"));
  EXPECT_EQ(hashes_.count(), hashed);
  EXPECT_EQ(server_->metrics().publishes(), 2);
}

// A statement that cannot be right for its program stops the publish before anything changes.
TEST_F(PublishTest, AStatementThatDoesNotMatchChangesNothing) {
  startServer();
  const std::string good = "game v1";
  ASSERT_TRUE(publishNow(staged("g.exe", good, statement(key_.get(), "game", 1, good))));
  const std::set<std::string> before = generations();
  ASSERT_EQ(status()["Version"], expectedVersion(good));

  auto other = sign::generateKey();
  ASSERT_TRUE(other);
  const std::string bytes = "game v2";
  const struct {
    const char* name;
    std::string sig;
    std::string key;
    std::string says;
  } cases[] = {
      {"other bytes", statement(key_.get(), "game", 2, "something else"), "", "names other bytes"},
      {"the launcher's", statement(key_.get(), "launcher", 2, bytes), "", "for the launcher"},
      {"a wrong size", statement(key_.get(), "game", 2, bytes, 3), "", "names 3 bytes"},
      {"no statement", "", publicKey_, "no statement"},
      {"another key", statement(other->get(), "game", 2, bytes), publicKey_, "signature"},
      {"not a statement", "quarvel release statement 3\n", "", "not a statement of this form"},
      {"the first form (no size)",
       "quarvel release statement 1\nrole game\nrelease 2\nsha256 " + sha256Hex(bytes) +
           "\nsignature MEUCIQ==\n",
       "", "not a statement of this form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = publishNow(staged("g.exe", bytes, c.sig), "", c.key);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find(c.says), std::string::npos) << r.error().text;
    EXPECT_EQ(generations(), before);
    EXPECT_EQ(status()["Version"], expectedVersion(good));
  }
  // The right statement, checked under the key; and a program with no statement at all when no
  // key is asked for.
  ASSERT_TRUE(
      publishNow(staged("g.exe", bytes, statement(key_.get(), "game", 2, bytes)), "", publicKey_));
  EXPECT_EQ(status()["Version"], expectedVersion(bytes));
  auto unsigned_ = publishNow(staged("g.exe", "game v3"));
  ASSERT_TRUE(unsigned_) << unsigned_.error().text;
  EXPECT_EQ(status()["Version"], expectedVersion("game v3"));
  EXPECT_EQ(rawGet(server_->httpPort(), "/files/Quarvel.exe.sig").status, 404);  // not the old one
}

TEST_F(PublishTest, OnlyTheGenerationBeforeTheCurrentOneIsKept) {
  startServer();
  for (int i = 1; i <= 4; ++i) {
    ASSERT_TRUE(publishNow(staged("g.exe", "game " + std::to_string(i))));
  }
  EXPECT_EQ(generations(),
            (std::set<std::string>{".lock", "folder-before-1", "3", "4", "patch-base"}));
  EXPECT_EQ(status()["Version"], expectedVersion("game 4"));
}

// A reader that asks /status, fetches the game and its statement, and asks /status again, while
// programs are published one after another. Whenever both /status answers offer the same
// version, the file is that version and the statement names the file; and each /status right
// after a publish offers the new version.
TEST_F(PublishTest, AReaderNeverSeesAVersionWhoseFileOrStatementDoesNotMatch) {
  const auto content = [](int i) {
    return std::string(static_cast<size_t>(1 + i % 3) << 16, static_cast<char>('a' + i));
  };
  ASSERT_TRUE(
      publishNow(staged("g.exe", content(0), statement(key_.get(), "game", 0, content(0)))));
  startServer();
  std::atomic<bool> done{false};
  std::atomic<int> consistent{0}, mismatched{0}, rounds{0};
  std::set<std::string> seen;
  std::string firstMismatch;
  std::thread reader([&] {
    while (!done) {
      ++rounds;
      const std::string s1 = status()["Version"];
      const std::string f = file("Quarvel.exe");
      const std::string sig = file("Quarvel.exe.sig");
      const std::string s2 = status()["Version"];
      if (s1 != s2) continue;  // a publish came between: the launcher would ask again
      seen.insert(s1);
      auto facts = readStatement(sig);
      if (expectedVersion(f) == s1 && facts && quarvel::hexOf(facts->sha256) == sha256Hex(f)) {
        ++consistent;
      } else {
        if (mismatched++ == 0) {
          firstMismatch = "status " + s1 + ", file " + expectedVersion(f) + ", statement " +
                          (facts ? quarvel::hexOf(facts->sha256) : "unreadable");
        }
      }
    }
  });
  int offeredAtOnce = 0;
  for (int i = 1; i <= 10; ++i) {
    const std::string bytes = content(i);
    auto r = publishNow(staged("g.exe", bytes, statement(key_.get(), "game", i, bytes)));
    ASSERT_TRUE(r) << r.error().text;
    if (status()["Version"] == expectedVersion(bytes)) ++offeredAtOnce;
    std::this_thread::sleep_for(100ms);
  }
  done = true;
  reader.join();
  std::printf("reader: %d rounds, %d consistent, %d mismatched, %zu versions seen\n", rounds.load(),
              consistent.load(), mismatched.load(), seen.size());
  EXPECT_EQ(offeredAtOnce, 10);
  EXPECT_EQ(mismatched, 0) << firstMismatch;
  EXPECT_GE(consistent, 10);
  EXPECT_GE(seen.size(), 3u);
}

#ifdef QUARVEL_SERVER_BIN
// The command line: what it prints, and its exit status.
TEST_F(PublishTest, TheCommandPublishesAndSaysWhat) {
  const std::string game =
      staged("game.exe", "cli game", statement(key_.get(), "game", 5, "cli game"));
  const std::string launcher = staged("launcher.exe", "cli launcher");
  const fs::path out = root_.path() / "out.txt";
  const auto run = [&](const std::string& args) {
    const std::string cmd =
        std::string(QUARVEL_SERVER_BIN) + " publish " + args + " >'" + out.string() + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  EXPECT_EQ(
      run("--files '" + dir().string() + "' '" + game + "' '" + launcher + "' --key " + publicKey_),
      1);  // --key asks for the launcher's statement too
  EXPECT_NE(readFile(out).find("error: no statement"), std::string::npos) << readFile(out);
  EXPECT_EQ(run("--files '" + dir().string() + "' '" + game + "' '" + launcher + "' --level 20"),
            2);
  EXPECT_NE(readFile(out).find("error: --level: the zstd level must be 1..19"), std::string::npos)
      << readFile(out);
  EXPECT_EQ(run("--files '" + dir().string() + "' '" + game + "' '" + launcher +
                "' --level 3 --patches 2"),
            0);
  const std::string said = readFile(out);
  EXPECT_NE(said.find("Quarvel.exe.zst: "), std::string::npos) << said;
  EXPECT_NE(said.find(" % of QuarvelLauncher.exe, "), std::string::npos) << said;
  EXPECT_NE(said.find("Quarvel.exe: no patches (no earlier release kept)"), std::string::npos)
      << said;
  EXPECT_NE(said.find("Quarvel.exe: version " + expectedVersion("cli game")), std::string::npos)
      << said;
  EXPECT_NE(said.find("statement: game release 5"), std::string::npos) << said;
  EXPECT_NE(said.find("QuarvelLauncher.exe: version " + expectedVersion("cli launcher")),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("-> files.generations/1"), std::string::npos) << said;
  EXPECT_EQ(readFile(dir() / "Quarvel.exe"), "cli game");
  EXPECT_EQ(run("--files '" + dir().string() + "'"), 2);
  EXPECT_EQ(run("--help"), 0);
}
#endif

}  // namespace
}  // namespace server
