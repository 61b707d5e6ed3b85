/*
 * Compares whole blocks as well as single names, so entry order and closing zeros are checked
 * along with the values.
 */
#include "launcher/net/environment.h"

#include <gtest/gtest.h>

namespace net {
namespace {

using namespace std::string_literals;

TEST(EnvironmentWith, ReplacesEveryEntryOfTheNameInAnyCaseAndSorts) {
  // The s suffix keeps the embedded zeros; a plain literal would become a view ending at the first
  // one.
  const std::wstring block =
      L"=C:=C:\\dir\0Path=C:\\bin\0quarvel_pass=old1\0ALPHA=1\0"
      L"Quarvel_Pass=old2\0QUARVEL_PASSWORD=keep\0zeta=z\0\0"s;
  // QUARVEL_PASSWORD survives because whole names are compared, and it sorts after QUARVEL_PASS,
  // which is its prefix.
  EXPECT_EQ(environmentWith(block, L"QUARVEL_PASS", L"пароль"),
            L"=C:=C:\\dir\0ALPHA=1\0Path=C:\\bin\0QUARVEL_PASS=пароль\0QUARVEL_PASSWORD=keep\0"
            L"zeta=z\0\0"s);
}

TEST(EnvironmentWith, ValuesMayHoldEqualsSignsAndStayAsTheyAre) {
  EXPECT_EQ(environmentWith(L"B=x=y\0\0"s, L"A", L"p=q \"r\""), L"A=p=q \"r\"\0B=x=y\0\0"s);
}

TEST(EnvironmentWith, EmptyBlockGetsTheOneEntry) {
  EXPECT_EQ(environmentWith(L"\0\0"s, L"QUARVEL_PASS", L"abcd"), L"QUARVEL_PASS=abcd\0\0"s);
  // A view without even a closing zero counts as an empty block.
  EXPECT_EQ(environmentWith(L"", L"QUARVEL_PASS", L""), L"QUARVEL_PASS=\0\0"s);
}

TEST(EnvironmentEntries, NamesOfHiddenEntriesAndEntriesWithoutValue) {
  EXPECT_EQ(entryName(L"=C:=C:\\dir"), L"=C:");
  EXPECT_EQ(entryName(L"NAME="), L"NAME");
  EXPECT_EQ(entryName(L"ODD"), L"ODD");
  // C=3 lies behind the empty entry that closes the block, so it is not returned.
  EXPECT_EQ(environmentEntries(L"A=1\0B=2\0\0C=3\0\0"s),
            (std::vector<std::wstring>{L"A=1", L"B=2"}));
}

TEST(CompareNamesAscii, FoldsLettersOnly) {
  EXPECT_EQ(compareNamesAscii(L"quarvel_pass", L"QUARVEL_PASS"), 0);
  // The first letters fold equal, so the shorter name sorts first.
  EXPECT_LT(compareNamesAscii(L"A", L"ab"), 0);
  EXPECT_LT(compareNamesAscii(L"Z", L"_"), 0);  // '_' sorts after the letters once they are upper
  EXPECT_GT(compareNamesAscii(L"b", L"A"), 0);
}

}  // namespace
}  // namespace net
