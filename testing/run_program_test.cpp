// runProgram against a real child that reports what it received.
#include "testing/run_program.h"

#include <gtest/gtest.h>

namespace {

using quarvel::testing::besideThisProgram;
using quarvel::testing::runProgram;

const std::filesystem::path& child() {
  static const std::filesystem::path path = besideThisProgram("run_program_child");
  return path;
}

TEST(RunProgram, ArgumentsArriveUnchanged) {
  // On Windows each needs its own quoting; on POSIX they must pass untouched.
  const std::vector<std::string> args = {
      "args",       "plain", "",           "two words",     "tab\there",    "new\nline",
      "say \"hi\"", "\"",    "\"\"",       "trailing\\",    "with space\\", "\\\\server\\share\\",
      "a\\\\\"b",   "\\\"",  "a\\b c\\\\", "Ёжик «ночь» ’s"};
  auto r = runProgram(child(), args);
  ASSERT_TRUE(r) << r.error().text;
  std::string expected;
  for (size_t i = 1; i < args.size(); ++i) expected += args[i] + '\0';
  EXPECT_EQ(r->out, expected);
  EXPECT_EQ(r->err, "");
  EXPECT_EQ(r->status, 0);
  EXPECT_FALSE(r->timedOut);
}

TEST(RunProgram, FeedsInputWhileCollectingBothStreams) {
  // Far more than any pipe holds, in both directions at once: a helper that writes all the input
  // before reading, or reads one stream to its end before the other, deadlocks here.
  std::string big;
  for (int i = 0; big.size() < (3 << 20); ++i)
    big += "line " + std::to_string(i) + std::string("\r\n\0\xff", 4);
  for (const std::string& input : {std::string(), big}) {
    auto r = runProgram(child(), {"echo", "7"}, input);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 7);
    EXPECT_FALSE(r->timedOut);
    EXPECT_TRUE(r->out == input) << r->out.size() << " of " << input.size() << " bytes";
    EXPECT_TRUE(r->err == input) << r->err.size() << " of " << input.size() << " bytes";
  }
}

TEST(RunProgram, InputTheChildLeavesUnreadIsDropped) {
  // Writing to a child that has gone must neither fail the run nor end this process (SIGPIPE).
  auto r = runProgram(child(), {"args", "x"}, std::string(4 << 20, 'i'));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, std::string("x\0", 2));
}

TEST(RunProgram, HungChildIsKilledAndReported) {
  auto r = runProgram(child(), {"hang"}, "", std::chrono::milliseconds(300));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(r->timedOut);
  EXPECT_EQ(r->status, -1);
}

TEST(RunProgram, MissingProgramIsAnErrorNotAnExitStatus) {
  auto r = runProgram(besideThisProgram("no-such-program"), {"x"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text.find("start "), std::string::npos) << r.error().text;
  EXPECT_NE(r.error().text.find("no-such-program"), std::string::npos) << r.error().text;
}

}  // namespace
