/*
 * Checks that release numbers survive formatting and parsing unchanged, and that damaged text
 * falls back to 0.
 */
#include "launcher/net/release_record.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(AcceptedReleases, RoundTripsTheFullRange) {
  // A double cannot hold UINT64_MAX exactly, so this value shows that the number stays an integer
  // both ways.
  const AcceptedReleases r{UINT64_MAX, 7};
  EXPECT_EQ(formatAcceptedReleases(r), "{\"game\":18446744073709551615,\"launcher\":7}\n");
  const AcceptedReleases back = parseAcceptedReleases(formatAcceptedReleases(r));
  EXPECT_EQ(back.game, UINT64_MAX);
  EXPECT_EQ(back.launcher, 7u);
}

TEST(AcceptedReleases, ADamagedRecordCountsAsNothingAccepted) {
  const struct {
    const char* text;
    uint64_t game, launcher;
  } cases[] = {
      {"", 0, 0},
      {"{\"game\":5,\"launcher\":", 0, 0},  // cut off by a crash of an older writer
      {"[5,6]", 0, 0},
      {"{\"game\":-1,\"launcher\":6}", 0, 6},
      {"{\"game\":5.5,\"launcher\":\"6\"}", 0, 0},
      {"{\"game\":18446744073709551616}", 0, 0},  // above 2^64-1
      {"{\"launcher\":3}", 0, 3},
      {"{\"game\":4,\"launcher\":3,\"other\":1}", 4, 3},
  };
  // A bad field zeroes only itself, as -1 beside 6 shows, while text that is not a complete object
  // zeroes both.
  for (const auto& c : cases) {
    const AcceptedReleases r = parseAcceptedReleases(c.text);
    EXPECT_EQ(r.game, c.game) << c.text;
    EXPECT_EQ(r.launcher, c.launcher) << c.text;
  }
}

}  // namespace
}  // namespace net
