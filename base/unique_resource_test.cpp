#include "base/unique_resource.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

namespace quarvel {
namespace {

// Descriptor-like: -1 is none and 0 is a real resource, which an owner that took Type{} for
// "none" would leak or close twice. Closing 13 fails.
std::vector<int> closed;

struct FakeKind {
  using Type = int;
  static constexpr int none() { return -1; }
  static bool valid(int h) { return h >= 0; }
  static bool close(int h) {
    closed.push_back(h);
    return h != 13;
  }
};
using Owner = UniqueResource<FakeKind>;

static_assert(!std::is_copy_constructible_v<Owner> && !std::is_copy_assignable_v<Owner>);
static_assert(std::is_nothrow_move_constructible_v<Owner>);

class UniqueResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { closed.clear(); }
};

TEST_F(UniqueResourceTest, EmptyOwnerHoldsNoneAndClosesNothing) {
  {
    Owner o;
    EXPECT_FALSE(o.valid());
    EXPECT_EQ(o.get(), -1);
  }
  EXPECT_TRUE(closed.empty());
}

TEST_F(UniqueResourceTest, ClosesExactlyOnceWhereverItWasMoved) {
  {
    Owner a(0);
    Owner b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), 0);
    Owner c(5);
    c = std::move(b);  // 5 goes now, 0 travels on
    EXPECT_EQ(closed, std::vector<int>{5});
    c = std::move(c);
    EXPECT_EQ(c.get(), 0);
  }
  EXPECT_EQ(closed, (std::vector<int>{5, 0}));
}

TEST_F(UniqueResourceTest, ResetCloseAndRelease) {
  Owner o(1);
  o.reset(2);
  EXPECT_EQ(closed, std::vector<int>{1});
  EXPECT_TRUE(o.close());
  EXPECT_FALSE(o.valid());
  EXPECT_TRUE(o.close());  // nothing owned: nothing to fail
  o.reset(13);
  EXPECT_FALSE(o.close()) << "a failed close is reported";
  o.reset(7);
  EXPECT_EQ(o.release(), 7);
  o.reset();
  EXPECT_EQ(closed, (std::vector<int>{1, 2, 13}));
}

}  // namespace
}  // namespace quarvel
