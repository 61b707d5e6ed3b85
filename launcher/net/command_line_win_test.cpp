// The quoting checked against the system's own parser, CommandLineToArgvW.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <gtest/gtest.h>

#include <iostream>
#include <random>

#include "base/win/win32.h"
#include "launcher/net/command_line.h"

namespace net {
namespace {

const std::wstring kProgram = L"C:\\Users\\O'Brien Ёж\\AppData\\Local\\Quarvel\\Quarvel.exe";

// The system's reading of a command line: argv[0] and the arguments.
std::vector<std::wstring> parse(const std::wstring& line) {
  int n = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> out;
  if (!argv) return out;
  for (int i = 0; i < n; ++i) out.emplace_back(argv[i]);
  LocalFree(argv);
  return out;
}

std::vector<std::wstring> withProgram(std::vector<std::wstring> args) {
  args.insert(args.begin(), kProgram);
  return args;
}

TEST(CommandLineWin, HandPickedArgumentsComeBackAlone) {
  const std::vector<std::wstring> cases = {
      L"",           L" ",       L"\"",   L"\\",         L"\\\\",    L"a\\",
      L"a b\\",      L"a b\\\\", L"\\\"", L"a\\\\\"b",   L"\"\"",    L"x\ty",
      L"host:25590", L"Ёжик 42", L"-max", L"\"quoted\"", L"end\\\"", L"C:\\Program Files\\",
      L"a\nb",
  };
  for (const auto& arg : cases) {
    const std::wstring line = commandLine(kProgram, {L"-connect", arg, L"-max"});
    EXPECT_EQ(parse(line), withProgram({L"-connect", arg, L"-max"})) << quarvel::narrow(line);
  }
}

// Random argument lists from the characters that matter to the parser, plus letters and
// Cyrillic, parsed back by the system. Fixed seed, so a failure repeats.
TEST(CommandLineWin, RandomArgumentListsRoundTrip) {
  const std::wstring alphabet = L"  \t\"\"\\\\\\ab\nЖё";
  std::mt19937 rng(20261216);
  std::uniform_int_distribution<size_t> count(0, 6), length(0, 8), pick(0, alphabet.size() - 1);
  constexpr int kLists = 100000;
  int mismatches = 0;
  for (int i = 0; i < kLists; ++i) {
    std::vector<std::wstring> args(count(rng));
    for (auto& a : args) {
      for (size_t n = length(rng); n > 0; --n) a += alphabet[pick(rng)];
    }
    const std::wstring line = commandLine(kProgram, args);
    if (parse(line) != withProgram(args)) {
      if (++mismatches <= 5) ADD_FAILURE() << "mismatch: " << quarvel::narrow(line);
    }
  }
  std::cout << "round trip: " << kLists << " argument lists, " << mismatches << " mismatches\n";
  RecordProperty("lists", kLists);
  RecordProperty("mismatches", mismatches);
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace net
