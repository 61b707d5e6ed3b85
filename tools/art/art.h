// The quarvel-art command line, separated from main() so tests can drive it in-process.
//
//   quarvel-art icon N OUT.png        the mascot at N × N pixels
//   quarvel-art header W H OUT.png    the launcher banner at W × H pixels
//   quarvel-art ico OUT.ico [N...]    an icon file with the mascot at each size (default
//                                     16 32 48 256)
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace art {

// Largest side accepted for icon and header images: 4096 keeps one image under 64 MiB.
inline constexpr int kMaxSide = 4096;
// Largest size in an icon file: the ICO directory cannot describe anything bigger.
inline constexpr int kMaxIcoSize = 256;
// Most images in one icon file: its header counts them in 16 bits.
inline constexpr std::size_t kMaxIcoImages = 65535;

// Exit statuses, the same in every tool of the project.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;    // the command was understood, but writing its file failed
inline constexpr int kBadUsage = 2;  // unknown command, wrong arguments, a size out of range

// Runs one command; args exclude the program name and are UTF-8. On failure returns kFailed or
// kBadUsage and sets error to one line (no newline) naming the problem. The output file is
// written completely or not at all: nothing half-written is ever left at its path.
int runArt(const std::vector<std::string>& args, std::string& error);

}  // namespace art
