/*
 * Checks how argument lists for the server and for publish become option structs: which defaults
 * stay in place, which spellings and number ranges are taken, and what a refusal says. Each test
 * hands parseOptions or parsePublishOptions the arguments without the program name and reads the
 * Result that comes back. The tables of refused input match a fragment of the error text by
 * substring, so the wording around that fragment may change without failing a test.
 */
#include "server/options.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// --dir alone is the shortest command line that is accepted. The expected values are written out
// instead of being read from Options, so changing a default fails here until the test is changed
// as well.
TEST(Options, DefaultsListenOnLoopback) {
  auto o = parseOptions({"--dir", "files"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->dir, "files");
  EXPECT_EQ(o->http.host, "127.0.0.1");
  EXPECT_EQ(o->http.port, 25591);
  EXPECT_EQ(o->game.host, "127.0.0.1");
  EXPECT_EQ(o->game.port, 25590);
  // The default is proto::kLoginVersion, so raising that constant fails this line until the 10
  // follows.
  EXPECT_EQ(o->minVersion, 10);
  EXPECT_EQ(o->online, "");
  EXPECT_EQ(o->statusFile, "");
  EXPECT_FALSE(o->db.empty());
}

// Mixes the one-argument and two-argument forms in one command line. The -3 shows that the
// argument after an option is taken as its value even when it starts with a dash.
TEST(Options, EveryOptionInBothSpellings) {
  auto o = parseOptions({"--dir=d", "--http", "0.0.0.0:80", "--game=[::1]:0", "--db", "p.db",
                         "--min-version", "-3", "--online=on.txt", "--status-file",
                         "/var/lib/q/status.json"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->dir, "d");
  EXPECT_EQ(o->http.host, "0.0.0.0");
  EXPECT_EQ(o->http.port, 80);
  // The brackets only keep the address's colons apart from the port's: "[::1]:0" gives host "::1"
  // and port 0.
  EXPECT_EQ(o->game.host, "::1");
  EXPECT_EQ(o->game.port, 0);
  EXPECT_EQ(o->db, "p.db");
  EXPECT_EQ(o->minVersion, -3);
  EXPECT_EQ(o->online, "on.txt");
  EXPECT_EQ(o->statusFile, "/var/lib/q/status.json");
  auto eq = parseOptions({"--dir=d", "--status-file=s.json"});
  ASSERT_TRUE(eq) << eq.error().text;
  EXPECT_EQ(eq->statusFile, "s.json");
}

// Each number the command line takes at 0, 1, its largest and one over: 0 never means "no limit".
TEST(Options, NumbersAtTheirEdges) {
  const struct {
    const char* name;
    const char* value;
    int64_t parsed;       // what the option holds
    const char* refusal;  // or the error's text (parsed is then unused)
  } cases[] = {
      // The server's new players an hour: 0 takes none.
      {"--new-players-per-hour", "0", 0, nullptr},
      {"--new-players-per-hour", "1", 1, nullptr},
      {"--new-players-per-hour", "1000000", 1000000, nullptr},
      {"--new-players-per-hour", "1000001", 0, "not a number in 0..1000000"},
      {"--new-players-per-hour", "-1", 0, "not a number in 0..1000000"},
      // A port: 0 takes any free one.
      {"--http", "127.0.0.1:0", 0, nullptr},
      {"--http", "127.0.0.1:1", 1, nullptr},
      {"--http", "127.0.0.1:65535", 65535, nullptr},
      {"--http", "127.0.0.1:65536", 0, "bad port"},
      // A version rather than a limit: 0 refuses no launcher for its version.
      {"--min-version", "0", 0, nullptr},
      {"--min-version", "1", 1, nullptr},
      {"--min-version", "9223372036854775807", INT64_MAX, nullptr},
      {"--min-version", "9223372036854775808", 0, "--min-version: not a number"},
  };
  // The ASSERT checks end the whole test at the first row that goes wrong, so later rows are not
  // reported then.
  for (const auto& c : cases) {
    const std::string what = std::string(c.name) + " " + c.value;
    auto o = parseOptions({"--dir", "d", c.name, c.value});
    if (c.refusal) {
      ASSERT_FALSE(o) << what;
      EXPECT_NE(o.error().text.find(c.refusal), std::string::npos) << o.error().text;
      continue;
    }
    ASSERT_TRUE(o) << what << ": " << o.error().text;
    // Widened to int64_t so that one comparison serves all three options. A row with a new option
    // name needs a branch here, or it would be compared with newPlayersPerHour.
    const int64_t got = std::string(c.name) == "--http"          ? o->http.port
                        : std::string(c.name) == "--min-version" ? o->minVersion
                                                                 : o->newPlayersPerHour;
    EXPECT_EQ(got, c.parsed) << what;
  }
}

// The unknown option comes first, so --help must win wherever it stands.
TEST(Options, HelpNeedsNothingElse) {
  auto o = parseOptions({"--bogus", "--help"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->help);
}

// A missing value and an empty one are told apart: "--status-file" at the end needs a value,
// "--status-file=" needs a path. An IPv6 host without brackets is refused because "::1:80" does
// not show where the port begins.
TEST(Options, ErrorsNameTheProblem) {
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{}, "--dir"},
      {{"--dir"}, "--dir needs a value"},
      {{"--dir", "d", "--http", "nohost"}, "HOST:PORT"},
      {{"--dir", "d", "--http", ":25591"}, "empty host"},
      {{"--dir", "d", "--http", "h:65536"}, "bad port"},
      {{"--dir", "d", "--http", "h:12x"}, "bad port"},
      {{"--dir", "d", "--game", "::1:80"}, "brackets"},
      {{"--dir", "d", "--min-version", "ten"}, "--min-version"},
      {{"--dir", "d", "--status-file"}, "--status-file needs a value"},
      {{"--dir", "d", "--status-file="}, "--status-file needs a path"},
      {{"--dir", "d", "--port", "1"}, "unknown option"},
      {{"--dir", "d", "extra"}, "unknown option"},
  };
  for (const auto& c : cases) {
    auto o = parseOptions(c.args);
    ASSERT_FALSE(o) << c.mentions;
    EXPECT_NE(o.error().text.find(c.mentions), std::string::npos) << o.error().text;
  }
}

TEST(PublishOptions, LevelAndPatches) {
  auto d = parsePublishOptions({"--files", "d", "g.exe"});
  ASSERT_TRUE(d) << d.error().text;
  // Pins kDefaultZstdLevel to 19, which is also the highest level accepted below.
  EXPECT_EQ(d->level, 19);
  EXPECT_EQ(d->patches, 4);
  // Options may follow the program names, and "-" stands in the game's place so that a launcher
  // can be given alone.
  auto o = parsePublishOptions({"--files=d", "-", "l.exe", "--level", "3", "--patches=0"});
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->level, 3);
  EXPECT_EQ(o->patches, 0);
  EXPECT_EQ(o->launcher, "l.exe");
  // The numbers lie just outside their ranges: 0 and 20 for levels 1..19, -1 and 17 for patches
  // 0..16.
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } refused[] = {
      {{"--files", "d", "g", "--level", "0"}, "--level: the zstd level must be 1..19"},
      {{"--files", "d", "g", "--level", "20"}, "(20..22 need far more memory): \"20\""},
      {{"--files", "d", "g", "--level=x"}, "--level"},
      {{"--files", "d", "g", "--level"}, "--level needs a value"},
      {{"--files", "d", "g", "--patches", "-1"}, "--patches: not a number in 0..16"},
      {{"--files", "d", "g", "--patches", "17"}, "--patches"},
  };
  for (const auto& c : refused) {
    auto r = parsePublishOptions(c.args);
    ASSERT_FALSE(r) << c.mentions;
    EXPECT_NE(r.error().text.find(c.mentions), std::string::npos) << r.error().text;
  }
}

}  // namespace
}  // namespace server
