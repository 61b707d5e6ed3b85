// Test-side check of a decoded status against the expected record, field by field, so a failure
// names the field that differs. Header-only and portable (used natively and under Wine).
#pragma once

#include <gtest/gtest.h>

#include "launcher/net/server_api.h"
#include "base/result.h"

namespace net::testing {

// Fails the current test unless `got` is an answer equal to `want`.
inline void expectStatus(const quarvel::Result<Status>& got, const Status& want) {
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(got->Online, want.Online);
  EXPECT_EQ(got->Players, want.Players);
  EXPECT_EQ(got->Version, want.Version);
  EXPECT_EQ(got->Launcher, want.Launcher);
}

}  // namespace net::testing
