/*
 * Checks that both forms of Result keep success and failure apart, and that errnoError puts the
 * operation before the system's message.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace quarvel {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return Error{"odd number " + std::to_string(n)};
  return n / 2;
}

TEST(Result, CarriesValueOrError) {
  auto good = half(8);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 4);

  auto bad = half(7);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "odd number 7");
}

TEST(Result, VoidResultIsErrorOrNothing) {
  Result<void> fine;
  EXPECT_TRUE(fine.ok());
  Result<void> failed = Error{"boom"};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "boom");
}

TEST(Result, ErrnoErrorNamesTheOperation) {
  Error e = errnoError("open launcher.json", ENOENT);
  // rfind from position 0 can match only at the start, so this is a prefix test. The system's
  // wording varies, so the next line checks only that some follows.
  EXPECT_EQ(e.text.rfind("open launcher.json: ", 0), 0u) << e.text;
  EXPECT_GT(e.text.size(), std::string("open launcher.json: ").size());
}

}  // namespace
}  // namespace quarvel
