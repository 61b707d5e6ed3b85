/*
 * Runs fetchVerified against a scripted server, each test once with a pinned key and once without.
 * The fixture puts v1 on disk as the installed file and offers v2; a test then routes the patch,
 * compressed and plain paths, fetches, and checks the reported source and the bytes on disk.
 * Because a failed compressed source is skipped silently, the tests also rely on the byte count
 * and the server's request log.
 */
#include "launcher/net/verified_fetch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include "base/digest.h"
#include "launcher/net/file_version.h"
#include "launcher/net/frame_decoder.h"
#include "launcher/net/sha256.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/signer.h"
#include "launcher/net/testing/test_folder.h"
#include "launcher/net/testing/zstd_frames.h"

namespace net {
namespace {

using testing::nextRelease;
using testing::programLike;
using testing::readBytes;
using testing::ScriptedServer;
using testing::TestFolder;
using testing::writeBytes;
using testing::zstdEmptyRawBlock;
using testing::zstdFrame;
using testing::zstdHeader;
using testing::zstdSkippable;

std::string versionOf(const std::string& bytes) {
  return quarvel::contentVersion(*sha256Of(bytes));
}

// A server that sends a valid-looking header and then empty blocks until the client goes or
// `limit` bytes are out; `sent` counts them.
testing::Script endlessFrame(uint64_t size, std::shared_ptr<std::atomic<uint64_t>> sent) {
  return [size, sent](testing::Peer& p) {
    // No Content-Length is announced, so the client cannot refuse the body by its length and has
    // to stop while reading.
    if (!p.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + zstdHeader(size, 16))) return;
    // Three zero bytes form a zstd block header for a raw, empty block that is not the last, so
    // the frame yields no output and never ends, even where a header is split between two sends.
    const std::string zeros(64 * 1024, '\0');  // back-to-back empty raw blocks
    while (*sent < (uint64_t{64} << 20) && p.send(zeros)) *sent += zeros.size();
  };
}

class VerifiedFetchTest : public ::testing::TestWithParam<bool> {
 protected:
  HttpClient client{HttpLimits{std::chrono::seconds(5), std::chrono::seconds(5),
                               std::chrono::seconds(5), std::chrono::seconds(5)}};
  ScriptedServer server;
  // Declared before game and fresh because members are initialised in declaration order and both
  // call it.
  TestFolder dir;
  testing::TestSigner signer;
  const std::wstring game = dir.wpath(L"Quarvel.exe");
  const std::wstring fresh = dir.wpath(L"Quarvel.exe.new");
  const std::string v1 = programLike(200'000, 11);
  const std::string v2 = nextRelease(v1, 12);
  bool keyed() const { return GetParam(); }

  void SetUp() override {
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(signer.ok());
    writeBytes(game, v1);
    // Release 3 passes the lowest accepted release of 0 in the request. Without a key
    // fetchVerified never asks for a statement, so none is routed.
    if (keyed())
      server.route("/files/Quarvel.exe.sig",
                   testing::ok(*signer.statement(ReleaseRole::Game, 3, v2)));
  }

  std::string patchPath() const { return "/files/Quarvel.exe.from-" + versionOf(v1) + ".zst"; }

  Fetched fetch() {
    const FetchRequest req{server.url("/files/Quarvel.exe"),
                           fresh,
                           versionOf(v2),
                           ReleaseRole::Game,
                           keyed() ? signer.publicKey() : std::string(),
                           0,
                           game,
                           versionOf(v1)};
    DownloadOptions d;
    d.client = &client;
    return fetchVerified(req, nullptr, d);
  }
};

TEST_P(VerifiedFetchTest, TheSmallestSourceServedIsTaken) {
  const struct {
    const char* name;
    bool patch, compressed;
    FetchSource want;
  } cases[] = {
      {"patch and compressed file", true, true, FetchSource::Patch},
      {"only the compressed file", false, true, FetchSource::Compressed},
      {"neither: the plain file, at the cost of two 404s", false, false, FetchSource::Plain},
  };
  const std::string patch = zstdFrame(v2, v1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer& s = server;
    s.route(patchPath(), c.patch ? testing::ok(patch) : testing::reply(404, "no"));
    s.route("/files/Quarvel.exe.zst",
            c.compressed ? testing::ok(zstdFrame(v2)) : testing::reply(404, "no"));
    s.route("/files/Quarvel.exe", testing::ok(v2));
    // A file left by the previous case would otherwise satisfy the byte comparison below.
    DeleteFileW(fresh.c_str());
    const Fetched f = fetch();
    ASSERT_TRUE(f.ok()) << f.error.text;
    EXPECT_EQ(f.source, c.want);
    EXPECT_TRUE(readBytes(fresh) == v2);
    EXPECT_FALSE(testing::exists(fresh + L".part"));
  }
  EXPECT_LT(zstdFrame(v2, v1).size() * 10, v2.size());
}

// What a broken or hostile server may put at the patch's name: nothing of it is placed, the
// compressed file is used instead, and the network gives no more than the bound.
TEST_P(VerifiedFetchTest, AHostilePatchFallsBackToTheNextSource) {
  const std::string other = nextRelease(programLike(200'000, 13), 14);
  const std::string patch = zstdFrame(v2, v1);
  const std::string whole = zstdFrame(v2);
  auto sent = std::make_shared<std::atomic<uint64_t>>(0);
  // Some of these bodies fail while decoding; the well-formed patch to another file has to be
  // refused by the content version or by the signed size and hash.
  const struct {
    const char* name;
    testing::Script script;
  } cases[] = {
      {"a patch for another base", testing::ok(zstdFrame(v2, other))},
      {"a patch to another file", testing::ok(zstdFrame(other, v1))},
      {"a truncated patch", testing::ok(patch.substr(0, patch.size() - 9))},
      {"a body cut short of its length", testing::cut(patch.substr(0, 100), patch.size())},
      {"a frame that decodes past the size", testing::ok(zstdFrame(v2 + "more", v1))},
      {"a frame with a giant window", testing::ok(zstdHeader(v2.size(), 31) + patch.substr(6))},
      {"two frames", testing::ok(patch + patch)},
      {"a skippable frame", testing::ok(zstdSkippable("x") + patch)},
      {"a server error", testing::reply(500, "oops")},
      {"an endless patch body", endlessFrame(v2.size(), sent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route(patchPath(), c.script);
    // The plain file gets no route in this test, so only the compressed source can give v2.
    server.route("/files/Quarvel.exe.zst", testing::ok(whole));
    DeleteFileW(fresh.c_str());
    const Fetched f = fetch();
    ASSERT_TRUE(f.ok()) << f.error.text;
    EXPECT_EQ(f.source, FetchSource::Compressed);
    EXPECT_TRUE(readBytes(fresh) == v2);
    // The count adds up the patch and the compressed file. Without a key compressedCap has no
    // signed size to work from, so the decoder's bound from the frame's own size has to keep the
    // total low.
    EXPECT_LE(f.taken, 3 * v2.size());
  }
  // The endless body was cut at zstd's bound for the file's size, not run on.
  EXPECT_LE(sent->load(), FrameDecoder::inputBound(v2.size()) + (uint64_t{8} << 20));
}

// When every source is wrong, nothing is placed, the error is the plain file's, and the network
// gave at most three times the file's size (with a signed size to bound it).
TEST_P(VerifiedFetchTest, NothingWrongIsEverPlaced) {
  const std::string evil = nextRelease(v2, 99);
  auto sent = std::make_shared<std::atomic<uint64_t>>(0);
  server.route(patchPath(), endlessFrame(v2.size(), sent));
  server.route("/files/Quarvel.exe.zst", testing::ok(zstdFrame(evil)));
  // Cut to at most v2's length, so the body is not refused for being too long and its hash has to
  // give it away.
  server.route("/files/Quarvel.exe", testing::ok(evil.substr(0, v2.size())));
  const Fetched f = fetch();
  ASSERT_FALSE(f.ok());
  // BodyRules tests the statement before the version, so the same wrong body counts as Trust with
  // a key and as Version without one.
  EXPECT_EQ(f.fault, keyed() ? FetchFault::Trust : FetchFault::Version);
  EXPECT_FALSE(testing::exists(fresh));
  EXPECT_FALSE(testing::exists(fresh + L".part"));
  EXPECT_TRUE(readBytes(game) == v1);
  // With a signed size of 100 the budget is 300: if the patch took 120, the compressed file may
  // take at most 300 - 120 - 100 = 80, which leaves 100 for the plain file.
  if (keyed()) {
    EXPECT_LE(f.taken, 3 * v2.size());
  }
}

TEST_P(VerifiedFetchTest, NoInstalledReleaseAsksForNoPatch) {
  server.route("/files/Quarvel.exe.zst", testing::ok(zstdFrame(v2)));
  const FetchRequest req{server.url("/files/Quarvel.exe"),
                         fresh,
                         versionOf(v2),
                         ReleaseRole::Game,
                         keyed() ? signer.publicKey() : std::string(),
                         0};
  DownloadOptions d;
  d.client = &client;
  const Fetched f = fetchVerified(req, nullptr, d);
  ASSERT_TRUE(f.ok()) << f.error.text;
  EXPECT_EQ(f.source, FetchSource::Compressed);
  // A failed patch request would still end in Compressed, so only the request log can show that
  // none was made.
  for (const std::string& path : server.requests())
    EXPECT_EQ(path.find(".from-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(KeyedAndNot, VerifiedFetchTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Keyed" : "Unkeyed"; });

}  // namespace
}  // namespace net
