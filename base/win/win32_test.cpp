#include "base/win/win32.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

TEST(Win32Text, RoundTripsCyrillicAndQuotes) {
  const std::string text = "C:\\Users\\Пётр 'O’Brien'\\AppData";
  auto w = toUtf16(text);
  ASSERT_TRUE(w.ok()) << w.error().text;
  EXPECT_EQ(w->size(), 31u);
  auto back = fromUtf16(*w);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, text);
}

TEST(Win32Text, RejectsMalformedInput) {
  EXPECT_FALSE(toUtf16("\xC3(").ok());
  EXPECT_FALSE(fromUtf16(std::wstring(1, static_cast<wchar_t>(0xD800))).ok());
  // The lossy forms show what they cannot convert as U+FFFD instead of dropping the text.
  EXPECT_EQ(wide("a\xFF" "b"), L"a\xFFFD" L"b");
  EXPECT_EQ(narrow(std::wstring{L'x', static_cast<wchar_t>(0xD800)}), "x\xEF\xBF\xBD");
}

TEST(Win32Text, ErrorNamesOperationAndCode) {
  Error e = win32Error("open Quarvel.exe", 2);
  EXPECT_EQ(e.text.rfind("open Quarvel.exe: ", 0), 0u) << e.text;
  EXPECT_NE(e.text.find("(code 2)"), std::string::npos) << e.text;
  EXPECT_EQ(e.kind, ErrorKind::NotFound);
  EXPECT_EQ(win32Error("replace", 32).kind, ErrorKind::AccessDenied);  // sharing violation
}

TEST(Win32Text, KindsOfNetworkCodes) {
  const struct {
    unsigned long code;
    ErrorKind kind;
  } cases[] = {
      {12002, ErrorKind::Timeout},      // WinHTTP timeout
      {12029, ErrorKind::Unreachable},  // WinHTTP cannot connect
      {12007, ErrorKind::Unreachable},  // WinHTTP name not resolved
      {12030, ErrorKind::Closed},       // WinHTTP connection error
      {12152, ErrorKind::BadData},      // WinHTTP invalid server response
      {10061, ErrorKind::Unreachable},  // WSAECONNREFUSED
      {10054, ErrorKind::Closed},       // WSAECONNRESET
      {87, ErrorKind::Other},           // invalid parameter
  };
  for (const auto& c : cases) EXPECT_EQ(kindOfWin32(c.code), c.kind) << c.code;
  // The system's own text, without the trailing period and line break.
  const std::string message = systemMessage(2);
  ASSERT_FALSE(message.empty());
  EXPECT_NE(message.back(), '.');
  EXPECT_NE(message.back(), '\n');
}

}  // namespace
}  // namespace quarvel
