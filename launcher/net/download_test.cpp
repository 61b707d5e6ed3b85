#include "launcher/net/download.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "launcher/net/fetch_status.h"
#include "launcher/net/play_text.h"
#include "launcher/net/signature.h"
#include "launcher/net/testing/scripted_server.h"
#include "launcher/net/testing/test_folder.h"

namespace net {
namespace {

using namespace std::chrono_literals;
using quarvel::ErrorKind;
using testing::exists;
using testing::readBytes;
using testing::ScriptedServer;
using testing::TestFolder;
using testing::writeBytes;

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 31 + i / 977) % 26);
  return s;
}

class DownloadTest : public ::testing::Test {
 protected:
  HttpClient client;
  // A short stall limit so a stalled server ends the request quickly; long enough that a busy
  // machine never trips it on a healthy answer.
  HttpClient stallClient{HttpLimits{2s, 2s, 2s, 2s}};
  ScriptedServer server;
  TestFolder dir;
  std::wstring target = dir.wpath(L"Quarvel.exe");
  std::wstring part = target + L".part";
  std::vector<double> reports;

  void SetUp() override { ASSERT_TRUE(server.ok()); }

  quarvel::Result<void> get(std::string_view path, std::chrono::milliseconds retry = 300ms,
                            const HttpClient* with = nullptr) {
    return download(server.url(path), dir.u8path(L"Quarvel.exe"),
                    [this](double f) { reports.push_back(f); }, {with ? with : &client, retry});
  }
};

TEST_F(DownloadTest, WithLengthReportsEachChunkEndingAtOne) {
  const std::string body = pattern(1'000'003);
  server.route("/files/Quarvel.exe", testing::ok(body));
  writeBytes(target, "old game");
  const auto r = get("/files/Quarvel.exe");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(readBytes(target), body);
  EXPECT_FALSE(exists(part));
  ASSERT_GE(reports.size(), 1u);
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GT(reports[i], reports[i - 1]);
  EXPECT_GE(reports.front(), 0.0);
  EXPECT_EQ(reports.back(), 1.0);
  EXPECT_GE(reports.size(), body.size() / kDownloadBuffer);  // never more than 64 KiB per report
}

TEST_F(DownloadTest, WithoutLengthReportsNothing) {
  const std::string body = pattern(200'000);
  server.route("/g", testing::ok(body, /*withLength=*/false));
  const auto r = get("/g");
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(readBytes(target), body);
  EXPECT_TRUE(reports.empty());
}

TEST_F(DownloadTest, EmptyBodyGivesEmptyFileAndNoReport) {
  server.route("/g", testing::ok(""));
  ASSERT_TRUE(get("/g").ok());
  EXPECT_EQ(readBytes(target), "");
  EXPECT_TRUE(reports.empty());
}

TEST_F(DownloadTest, FollowsRedirect) {
  server.route("/old", testing::redirect(server.url("/new")));
  server.route("/new", testing::ok("moved"));
  ASSERT_TRUE(get("/old").ok());
  EXPECT_EQ(readBytes(target), "moved");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/old", "/new"}));
}

TEST_F(DownloadTest, ErrorStatusCreatesNothing) {
  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/missing", 404}, {"/busy", 503}, {"/empty", 204}};
  server.route("/busy", testing::reply(503, R"({"error":"busy"})"));
  server.route("/empty", testing::reply(204, ""));
  for (const auto& c : cases) {
    const auto r = get(c.path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "сервер ответил " + std::to_string(c.status));
    EXPECT_EQ(r.error().kind, ErrorKind::HttpStatus);
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(exists(part));
  }
  writeBytes(target, "old game");
  EXPECT_FALSE(get("/missing").ok());
  EXPECT_EQ(readBytes(target), "old game");
}

TEST_F(DownloadTest, NoServerCreatesNothing) {
  std::string url;
  {
    ScriptedServer gone;
    url = gone.url("/g");
  }
  const auto r = download(url, dir.u8path(L"Quarvel.exe"), nullptr, {&client, 0ms});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Unreachable) << r.error().text;
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(exists(part));
}

TEST_F(DownloadTest, CutBodyKeepsPartialPartAndOldTarget) {
  const std::string body = pattern(300'000);
  server.route("/g", testing::cut(body.substr(0, 100'000), body.size()));
  writeBytes(target, "old game");
  const auto r = get("/g");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Closed) << r.error().text;
  EXPECT_EQ(readBytes(target), "old game");
  EXPECT_EQ(readBytes(part), body.substr(0, 100'000));

  // The next attempt starts the .part afresh.
  server.route("/g", testing::ok("new"));
  ASSERT_TRUE(get("/g").ok());
  EXPECT_EQ(readBytes(target), "new");
  EXPECT_FALSE(exists(part));
}

TEST_F(DownloadTest, StalledServerEndsTheRequest) {
  server.route("/g", testing::stallAfter("first bytes", 1000));
  writeBytes(target, "old game");
  const auto r = get("/g", 0ms, &stallClient);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout) << r.error().text;
  EXPECT_EQ(readBytes(target), "old game");
  EXPECT_EQ(readBytes(part), "first bytes");
}

// The stall limit ends only silence: a body that keeps coming, however slowly, and takes longer
// than the limit in all, completes.
TEST_F(DownloadTest, SlowDownloadIsNotCutOff) {
  const std::string body = pattern(8 * 1000);
  server.route("/g", testing::trickle(body, 8, 400ms));  // 2.8 s in all against a 2 s limit
  const auto r = get("/g", 0ms, &stallClient);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(readBytes(target), body);
  EXPECT_GE(reports.size(), 2u);  // one per piece that arrived on its own
  EXPECT_EQ(reports.back(), 1.0);
}

// A drip of bytes is a stall too: a body that gains fewer than the progress limit's bytes in its
// window ends (here a byte every quarter second, never a silence as long as the stall limit),
// and so does a release statement not whole within its deadline.
TEST_F(DownloadTest, ADripOfBytesEndsAsAStall) {
  HttpLimits limits{5s, 5s, 5s, 5s};
  limits.progressWindow = 2s;
  limits.progressBytes = 1024;
  limits.smallAnswer = 2s;
  const HttpClient drip(limits);
  const std::string body = pattern(40);
  server.route("/g", testing::trickle(body, 40, 250ms));  // 10 s in all
  server.route("/g.sig", testing::trickle(body, 40, 250ms));
  const auto r = get("/g", 0ms, &drip);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout) << r.error().text;
  EXPECT_EQ(downloadFailureText(r.error()), "сервер слишком долго не отвечает");
  EXPECT_LT(readBytes(part).size(), body.size());  // ended before the body was whole
  const auto statement = fetchStatement(drip, server.url("/g.sig"));
  ASSERT_FALSE(statement.ok());
  EXPECT_EQ(statement.error().kind, ErrorKind::Timeout) << statement.error().text;
  EXPECT_EQ(signatureFailureText(statement.error()), "сервер слишком долго не отвечает");
}

// A server that, without announcing a length, never stops: the body is refused as soon as it
// passes the bound, and what arrived stays in .part as after any other broken body. One that
// sends more than it announced never gets the excess onto the disk: HTTP ends the body at its
// announced length (WinHTTP reads no further), so only those bytes arrive, and the version check
// of the caller judges them.
TEST_F(DownloadTest, BodiesPastTheirBoundNeverReachTheDisk) {
  const std::string body = pattern(300'000);
  server.route("/overlong", testing::cut(body, 100'000));
  server.route("/endless", testing::endless());
  writeBytes(target, "old game");
  const DownloadOptions small{.client = &client, .replaceRetry = 0ms, .maxBody = 4 << 20};

  const auto endless = download(server.url("/endless"), dir.u8path(L"Quarvel.exe"), nullptr, small);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().text,
            "the server sent more than 4194304 bytes without announcing a length");
  EXPECT_EQ(endless.error().kind, ErrorKind::BadData);
  EXPECT_EQ(readBytes(target), "old game");
  EXPECT_LE(readBytes(part).size(), 4u << 20);
  EXPECT_GE(readBytes(part).size(), 4u << 19);  // it was the bound that ended it

  const auto overlong =
      download(server.url("/overlong"), dir.u8path(L"Quarvel.exe"), nullptr, small);
  ASSERT_TRUE(overlong.ok()) << overlong.error().text;
  EXPECT_EQ(readBytes(target), body.substr(0, 100'000));
}

// An announced length past the bound (8 GiB without a signed size, or another length than the
// signed one) is refused before a byte of the body is read, and nothing is created on disk. With
// a signed size no byte past it is read or written, announced or not.
TEST_F(DownloadTest, AnnouncedLengthsPastTheBoundAreRefusedBeforeTheBody) {
  const uint64_t limit = 64 << 20;  // the hostile stream, bounded so the test ends
  const struct {
    const char* name;
    std::optional<uint64_t> announced;
    std::optional<uint64_t> signedSize;
    const char* error;
  } cases[] = {
      {"2^40 announced, unsigned", uint64_t{1} << 40, std::nullopt,
       "the server announces 1099511627776 bytes, more than 8589934592"},
      {"10^12 announced, 1 MB signed", uint64_t{1'000'000'000'000}, 1'000'000,
       "the server announces 1000000000000 bytes, the signed size is 1000000"},
      {"a byte more than signed announced", 1'000'001, 1'000'000,
       "the server announces 1000001 bytes, the signed size is 1000000"},
      {"no length, 1 MB signed", std::nullopt, 1'000'000,
       "the server sent more than 1000000 bytes, the signed size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(part.c_str());
    writeBytes(target, "old game");
    auto sent = std::make_shared<std::atomic<uint64_t>>(0);
    server.route("/hostile", testing::flood(c.announced, limit, sent));
    DownloadOptions o{.client = &client, .replaceRetry = 0ms};
    o.size = c.signedSize;
    const auto r = download(server.url("/hostile"), dir.u8path(L"Quarvel.exe"), nullptr, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, c.error);
    EXPECT_EQ(r.error().kind, ErrorKind::BadData);
    EXPECT_EQ(readBytes(target), "old game");
    EXPECT_LT(sent->load(), 16u << 20);  // what the sockets buffer, not what was offered
    if (c.announced) {
      EXPECT_FALSE(exists(part));
    } else {
      EXPECT_EQ(readBytes(part).size(), 1'000'000u);  // the signed size and not a byte more
    }
  }
}

// A body check refuses a whole body before it replaces the target, and its bytes are kept
// nowhere; it sees the digest and size of exactly what arrived.
TEST_F(DownloadTest, ACheckedBodyIsPlacedOnlyWhenTheCheckTakesIt) {
  const std::string body = pattern(300'000);
  server.route("/g", testing::ok(body));
  for (const bool take : {false, true}) {
    writeBytes(target, "old game");
    FileDigest seen;
    DownloadOptions o{.client = &client, .replaceRetry = 0ms};
    o.check = [&](const FileDigest& d) -> quarvel::Result<void> {
      seen = d;
      if (!take) return quarvel::Error{"refused", ErrorKind::BadData};
      return {};
    };
    const auto r = download(server.url("/g"), dir.u8path(L"Quarvel.exe"), nullptr, o);
    EXPECT_EQ(r.ok(), take);
    EXPECT_EQ(seen.size, body.size());
    EXPECT_EQ(seen.sha256, *sha256Of(body));
    EXPECT_EQ(readBytes(target), take ? body : "old game");
    EXPECT_FALSE(exists(part));
  }
}

// A disk that fills during the download (injected: the writer fails once `room` bytes are on
// disk). A full disk removes the .part, whose space the player needs; any other write failure
// keeps it, as a broken connection does.
TEST_F(DownloadTest, FullDiskRemovesThePartOtherWriteFailuresKeepIt) {
  const std::string body = pattern(1'000'000);
  server.route("/g", testing::ok(body));
  const struct {
    const char* what;
    DWORD code;
    const char* error;
    bool partKept;
  } cases[] = {
      {"disk full", ERROR_DISK_FULL, "не хватает места на диске", false},
      {"handle disk full", ERROR_HANDLE_DISK_FULL, "не хватает места на диске", false},
      {"quota", 1295 /* ERROR_DISK_QUOTA_EXCEEDED */, "не хватает места на диске", false},
      {"device failure", ERROR_WRITE_FAULT, "write ", true},
  };
  writeBytes(target, "old game");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    constexpr size_t room = 300'000;
    size_t used = 0;
    DownloadOptions o{.client = &client, .replaceRetry = 0ms};
    o.write = [&](HANDLE f, const char* data, size_t n) -> unsigned long {
      const size_t fits = std::min(n, room - used);
      DWORD put = 0;
      if (fits > 0 && !WriteFile(f, data, static_cast<DWORD>(fits), &put, nullptr))
        return GetLastError();
      used += put;
      if (put == n) return 0;
      return c.code;
    };
    const auto r = download(server.url("/g"), dir.u8path(L"Quarvel.exe"), nullptr, o);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text.rfind(c.error, 0), 0u) << r.error().text;
    EXPECT_EQ(r.error().kind == ErrorKind::NoSpace, !c.partKept) << r.error().text;
    EXPECT_EQ(readBytes(target), "old game");
    EXPECT_EQ(exists(part), c.partKept);
    if (c.partKept) {
      EXPECT_EQ(readBytes(part), body.substr(0, used));
    }
  }
}

// A running game holds its file without FILE_SHARE_DELETE: the new file cannot take its place.
TEST_F(DownloadTest, HeldTargetKeepsOldContentAndCompletePart) {
  const std::string body = pattern(150'000);
  server.route("/g", testing::ok(body));
  writeBytes(target, "old game");
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto r = get("/g", 300ms);
  CloseHandle(held);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().text.find("replace"), std::string::npos) << r.error().text;
  EXPECT_EQ(r.error().kind, ErrorKind::AccessDenied) << r.error().text;
  EXPECT_EQ(readBytes(target), "old game");
  EXPECT_EQ(readBytes(part), body);
  EXPECT_EQ(reports.back(), 1.0);
}

// The launcher's two workers share one client: a status request must be answered while a
// download on the same client is in progress.
TEST_F(DownloadTest, StatusAnswersDuringADownloadOnTheSameClient) {
  const std::string body = pattern(8 * 1000);
  server.route("/g", testing::trickle(body, 8, 100ms));
  server.route("/status", testing::ok(R"({"Online":2})"));
  // jthread: a failed ASSERT below leaves the test with the downloader joined, not terminated.
  std::jthread downloader([&] { EXPECT_TRUE(get("/g", 0ms, &stallClient).ok()); });
  for (int i = 0; i < 5; ++i) {
    auto status = fetchStatusFrom(stallClient, server.url("/status"));
    ASSERT_TRUE(status.ok()) << status.error().text;
    EXPECT_EQ(status->Online, 2);
  }
  downloader.join();
  EXPECT_EQ(readBytes(target), body);
}

TEST_F(DownloadTest, UnusableFolderFailsBeforeWriting) {
  server.route("/g", testing::ok("data"));
  const auto r =
      download(server.url("/g"), dir.u8path(L"нет папки\\Quarvel.exe"), nullptr, {&client, 0ms});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound) << r.error().text;
  EXPECT_FALSE(exists(dir.wpath(L"нет папки")));
}

}  // namespace
}  // namespace net
