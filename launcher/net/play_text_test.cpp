#include "launcher/net/play_text.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(FieldText, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::u16string units;
    std::string want;
  } cases[] = {
      {u"", ""},
      {u"  Алекс \t", "Алекс"},
      {u"\u00A0\u3000Alex\u2003\u00A0", "Alex"},  // NBSP, ideographic, em space
      {u"\t\r\n\u0085\u2028x\u205F\u202F\u1680", "x"},
      {u" a b ", "a b"},                    // inner space stays
      {u"\u00A0\u3000\t", ""},              // nothing but white space
      {u"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
      {u"пароль\u0000мусор", "пароль"},     // up to the first zero
      {u"\U0001F600 ", "\U0001F600"},       // a surrogate pair is one character
      {u" \xD83D ", "\uFFFD"},              // a lone high surrogate, pasted
      {u"ab\xDE00", "ab\uFFFD"},            // a lone low surrogate at the end
      {u"\xDE00\xD83D", "\uFFFD\uFFFD"},    // a reversed pair is two
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldText(c.units), c.want) << testing::PrintToString(c.want);
  }
}

TEST(PasswordRule, CountsCodePointsNotBytes) {
  struct Case {
    std::string pass;
    bool ok;
  } cases[] = {
      {"abc", false},
      {"abcd", true},
      {"абв", false},                             // three letters, six bytes
      {"абвг", true},                             // four letters, eight bytes
      {"\U0001F600\U0001F600\U0001F600", false},  // twelve bytes
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(passwordLongEnough(c.pass), c.ok) << c.pass;
  // What a field gives is trimmed first: spaces around three letters do not make four.
  EXPECT_FALSE(passwordLongEnough(fieldText(u"  абв  ")));
  // A lone surrogate arrives as one replacement character, and counts as one.
  EXPECT_TRUE(passwordLongEnough(fieldText(u"abc\xD800")));
}

TEST(ProgressText, CutsTowardZero) {
  struct Case {
    double fraction;
    const char* want;
  } cases[] = {
      {0, "Скачиваю игру: 0%"},      {0.999, "Скачиваю игру: 99%"},
      {1, "Скачиваю игру: 100%"},    {0.5, "Скачиваю игру: 50%"},
      {0.0099, "Скачиваю игру: 0%"}, {0.29, "Скачиваю игру: 28%"},  // 0.29 × 100 = 28.999...
  };
  for (const auto& c : cases) EXPECT_EQ(progressText(c.fraction), c.want) << c.fraction;
}

TEST(FailureTexts, ChosenByKindNeverByText) {
  using quarvel::Error;
  using K = quarvel::ErrorKind;
  EXPECT_EQ(downloadFailureText(Error{"сервер ответил 404", K::HttpStatus}), "сервер ответил 404");
  EXPECT_EQ(downloadFailureText(Error{"WinHttpSendRequest: cannot connect", K::Unreachable}),
            "нет связи с сервером");
  EXPECT_EQ(downloadFailureText(Error{"replace: sharing violation", K::AccessDenied}),
            "файл занят другой программой");
  EXPECT_EQ(downloadFailureText(Error{"read response body: timed out", K::Timeout}),
            "сервер слишком долго не отвечает");
  EXPECT_EQ(downloadFailureText(Error{"read response body: closed", K::Closed}),
            "связь с сервером оборвалась");
  EXPECT_EQ(downloadFailureText(Error{"не хватает места на диске", K::NoSpace}),
            "не хватает места на диске");
  EXPECT_EQ(
      downloadFailureText(Error{
          "read response body: the server sent more than the 10 bytes it announced", K::BadData}),
      "сервер прислал неверные данные");
  // English detail never reaches the player, whatever it says.
  EXPECT_EQ(downloadFailureText(Error{"сервер ответил 404", K::Other}), "сбой сети или диска");
  EXPECT_EQ(startFailureText(Error{"start C:\\x: not found", K::NotFound}), "файл игры не найден");
  EXPECT_EQ(startFailureText(Error{"start: bad format", K::Other}), "Windows не смог её запустить");
}

TEST(FailureTexts, SignatureRefusalUnlessTheNetworkFailed) {
  using quarvel::Error;
  using K = quarvel::ErrorKind;
  // Not served, malformed or not matching: the player learns the file was refused.
  EXPECT_EQ(signatureFailureText(Error{"сервер ответил 404", K::HttpStatus}), kBadSignature);
  EXPECT_EQ(signatureFailureText(Error{"signature does not match", K::BadData}), kBadSignature);
  EXPECT_EQ(signatureFailureText(Error{"verify: BCrypt status", K::Other}), kBadSignature);
  EXPECT_EQ(signatureFailureText(Error{"release 3 is older than release 5", K::Stale}),
            kOlderRelease);
  // The .sig could not be fetched at all: the network's reason, as for the file itself.
  EXPECT_EQ(signatureFailureText(Error{"read: timed out", K::Timeout}),
            "сервер слишком долго не отвечает");
  EXPECT_EQ(signatureFailureText(Error{"connect", K::Unreachable}), "нет связи с сервером");
}

}  // namespace
}  // namespace net
