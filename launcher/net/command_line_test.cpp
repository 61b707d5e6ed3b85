/*
 * Checks quoteArg and commandLine against literal expected strings, so the placing of quotes,
 * spaces and backslashes is pinned character by character.
 */
#include "launcher/net/command_line.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(QuoteArg, AwkwardArguments) {
  struct Case {
    std::wstring arg, want;
  } cases[] = {
      {L"-connect", L"-connect"},
      {L"", L"\"\""},
      {L"play.example.org:25590", L"play.example.org:25590"},
      {L"a b", L"\"a b\""},
      {L"tab\there", L"\"tab\there\""},
      {L"line\nbreak", L"\"line\nbreak\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\"", L"\"\\\"\""},
      {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},  // trailing backslash doubled
      {L"C:\\dir\\", L"C:\\dir\\"},                            // no quoting: left alone
      {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},                    // two backslashes, then a quote
      {L"a\\b c", L"\"a\\b c\""},                              // backslashes not before a quote
      {L"Алекс Ёж", L"\"Алекс Ёж\""},
      {L"&|<>^%", L"&|<>^%"},  // no shell between us and the game
  };
  for (const auto& c : cases) EXPECT_EQ(quoteArg(c.arg), c.want);
}

TEST(CommandLine, ProgramAlwaysQuotedThenArguments) {
  // Of the five arguments only "host:1 2" holds a space, so it alone gains quotes; the apostrophe
  // and Cyrillic letters in the path pass through unchanged.
  EXPECT_EQ(commandLine(L"C:\\Users\\O'Brien Ёж\\AppData\\Local\\Quarvel\\Quarvel.exe",
                        {L"-connect", L"host:1 2", L"-nick", L"Ёж", L"-max"}),
            L"\"C:\\Users\\O'Brien Ёж\\AppData\\Local\\Quarvel\\Quarvel.exe\" -connect "
            L"\"host:1 2\" -nick Ёж -max");
  // With no arguments the line ends at the closing quote, without a trailing space.
  EXPECT_EQ(commandLine(L"C:\\q.exe", {}), L"\"C:\\q.exe\"");
  // An empty argument must still appear as a pair of quotes, or the program would receive one
  // argument fewer.
  EXPECT_EQ(commandLine(L"C:\\q.exe", {L""}), L"\"C:\\q.exe\" \"\"");
}

}  // namespace
}  // namespace net
