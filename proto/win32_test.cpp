/*
 * Checks the UTF-8 and UTF-16 conversions in both directions and the text of a Win32 error, using
 * fixed strings and an explicit error code.
 */
#include "proto/win32.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

TEST(Win32Text, RoundTripsCyrillicAndQuotes) {
  const std::string text = "C:\\Users\\Пётр 'O’Brien'\\AppData";
  auto w = toUtf16(text);
  ASSERT_TRUE(w.ok()) << w.error().text;
  // 37 UTF-8 bytes become 31 UTF-16 units: each Cyrillic letter shrinks from two bytes to one
  // unit, the curly apostrophe from three.
  EXPECT_EQ(w->size(), 31u);
  auto back = fromUtf16(*w);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, text);
}

TEST(Win32Text, RejectsMalformedInput) {
  EXPECT_FALSE(toUtf16("\xC3(").ok());
  EXPECT_FALSE(fromUtf16(std::wstring(1, static_cast<wchar_t>(0xD800))).ok());
  EXPECT_EQ(wide("\xFF"), L"");
}

TEST(Win32Text, ErrorNamesOperationAndCode) {
  Error e = win32Error("open Quarvel.exe", 2);
  EXPECT_EQ(e.text.rfind("open Quarvel.exe: ", 0), 0u) << e.text;
  EXPECT_NE(e.text.find("(code 2)"), std::string::npos) << e.text;
}

}  // namespace
}  // namespace quarvel
