/*
 * Feeds FrameDecoder frames built in memory, both well formed and malformed, and compares the
 * output, the size asked for and the kind of error. decodeAll() plays the part of the launcher: it
 * supplies the output region, feeds the frame piece by piece and calls finish() if no piece was
 * refused. The last test drives the decoder directly, because it has to know at which byte the
 * refusal came.
 */
#include "launcher/net/frame_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/net/testing/zstd_frames.h"

namespace net {
namespace {

using testing::nextRelease;
using testing::programLike;
using testing::zstdEmptyRawBlock;
using testing::zstdFrame;
using testing::zstdHeader;
using testing::zstdSkippable;

// A view only: the string must outlive it, which matters for a reference the decoder keeps using.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Decodes `frame` fed in pieces of `piece` bytes into a buffer of the size the header names.
struct Decoded {
  // The first refusal from feed(), or else what finish() said.
  quarvel::Result<void> result;
  std::string out;
  uint64_t asked = 0;  // the output size asked for (0: never asked)
};

// Stops feeding at the first error. A frame of 10 bytes in pieces of 4 goes in as 4, 4 and 2.
Decoded decodeAll(const std::string& frame, const std::string& reference, FrameLimits limits,
                  size_t piece = 4096) {
  Decoded run;
  std::vector<unsigned char> buffer;
  // The callback writes to run and buffer, which are declared before the decoder and so outlive
  // it.
  FrameDecoder d(bytes(reference), limits, [&](uint64_t size) {
    run.asked = size;
    // Sized once, before decoding starts; a later reallocation would leave the decoder with a
    // dangling region.
    buffer.assign(size, 0);
    return quarvel::Result<std::span<unsigned char>>(std::span<unsigned char>(buffer));
  });
  run.result = {};
  for (size_t at = 0; at < frame.size() && run.result; at += piece) {
    run.result = d.feed(frame.data() + at, std::min(piece, frame.size() - at));
  }
  if (run.result) run.result = d.finish();
  // Only the decoded bytes are copied, so a partial result has its true length. If the header was
  // refused, both the buffer and the count are empty.
  run.out.assign(buffer.begin(), buffer.begin() + d.produced());
  return run;
}

// The zero maxSize is not consulted when an expected size is given.
FrameLimits signedSize(uint64_t size) { return FrameLimits{size, 0}; }
FrameLimits unsignedUpTo(uint64_t max) { return FrameLimits{std::nullopt, max}; }

TEST(FrameDecoder, WholeFilesAndPatchesInAnyPieces) {
  const std::string v1 = programLike(300'000, 1);
  const std::string v2 = nextRelease(v1, 2);
  const std::string patch = zstdFrame(v2, v1);
  const std::string whole = zstdFrame(v2);
  // Shows that the patch really draws on v1; otherwise decoding it with the reference would prove
  // little.
  ASSERT_LT(patch.size() * 10, whole.size()) << "the patch should be far smaller";
  // Single bytes split the header over many calls, 7 makes pieces straddle its end, and 65536
  // brings header and body together.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    for (const auto& [frame, ref] : {std::pair{patch, v1}, std::pair{whole, std::string()}}) {
      // Both limits equal the real size, so this also checks that the bound itself is still
      // allowed.
      for (FrameLimits limits : {signedSize(v2.size()), unsignedUpTo(v2.size())}) {
        Decoded run = decodeAll(frame, ref, limits, piece);
        ASSERT_TRUE(run.result) << run.result.error().text;
        EXPECT_EQ(run.asked, v2.size());
        EXPECT_TRUE(run.out == v2);
      }
    }
  }
}

TEST(FrameDecoder, EmptyFile) {
  // The output region has no bytes here, yet the frame must still be run to its end for finish()
  // to succeed.
  Decoded run = decodeAll(zstdFrame(""), "", signedSize(0));
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.out, "");
}

// What a broken or hostile server may send instead of the file: each is refused, and nothing is
// ever written past the size the header named.
TEST(FrameDecoder, RefusesWhatIsNotOneBoundedFrameOfTheFile) {
  const std::string v1 = programLike(100'000, 3);
  const std::string v2 = nextRelease(v1, 4);
  // A release grown from a different seed, to serve as the wrong reference for the patch.
  const std::string other = nextRelease(programLike(100'000, 5), 6);
  const std::string patch = zstdFrame(v2, v1);
  const std::string whole = zstdFrame(v2);
  std::string endless = zstdHeader(v2.size(), 17);
  // An empty block uses up input and yields no output, so the decoder keeps advancing and the cap
  // on compressed bytes has to end it.
  for (int i = 0; i < 200'000; ++i) endless += zstdEmptyRawBlock();
  struct Case {
    const char* name;
    std::string frame;
    std::string reference;
    FrameLimits limits;
  };
  // Each case names the limits it runs under. Most use the right signed size, so the refusal must
  // come from the frame or the reference; the two size cases are off by just one byte.
  const Case cases[] = {
      {"a patch for another base", patch, other, signedSize(v2.size())},
      {"a patch without its base", patch, "", signedSize(v2.size())},
      {"a truncated patch", patch.substr(0, patch.size() / 2), v1, signedSize(v2.size())},
      {"a truncated header", whole.substr(0, 5), "", signedSize(v2.size())},
      {"nothing at all", "", "", signedSize(v2.size())},
      {"another size than the signed one", whole, "", signedSize(v2.size() - 1)},
      {"a frame past the unsigned bound", whole, "", unsignedUpTo(v2.size() - 1)},
      {"a giant window", zstdHeader(v2.size(), 30) + whole.substr(4), "", signedSize(v2.size())},
      {"a dictionary id", zstdHeader(v2.size(), 17, 7), "", signedSize(v2.size())},
      {"two frames", whole + whole, "", signedSize(v2.size())},
      {"a byte after the frame", whole + "x", "", signedSize(v2.size())},
      {"a skippable frame first", zstdSkippable("hi") + whole, "", signedSize(v2.size())},
      {"an endless body", endless, "", signedSize(v2.size())},
      {"not zstd", std::string(64, 'A'), "", signedSize(v2.size())},
      {"no content size",
       [&] {
         // The frame header of a streamed frame: descriptor without a content size.
         std::string f = zstdHeader(0, 17);
         // Byte 4 is the descriptor, right after the four bytes of the magic number.
         f[4] = 0;  // no content size, no dictionary id, not single-segment
         // With that descriptor the header is 4 + 1 + 1 = 6 bytes: magic, descriptor and window.
         // The content size that followed is cut off.
         return f.substr(0, 6) + zstdEmptyRawBlock();
       }(),
       "", unsignedUpTo(1 << 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded run = decodeAll(c.frame, c.reference, c.limits);
    EXPECT_FALSE(run.result);
    if (!run.result) {
      // BadData blames the received bytes; a local failure, such as no memory for the decoder, is
      // reported as Other.
      EXPECT_EQ(run.result.error().kind, quarvel::ErrorKind::BadData);
    }
    // Without a signed size the bound is maxSize, as in the decoder.
    EXPECT_LE(run.out.size(), c.limits.expected.value_or(c.limits.maxSize));
  }
}

TEST(FrameDecoder, CompressedInputIsBoundedBeforeTheHeaderAndAfterIt) {
  const std::string data = programLike(50'000, 9);
  const std::string whole = zstdFrame(data);
  // The caller's cap below the frame's size refuses it.
  Decoded capped = decodeAll(whole, "", FrameLimits{data.size(), 0, whole.size() - 1});
  // The cap is one byte short of the frame, so the refusal comes at the latest with its last
  // piece.
  EXPECT_FALSE(capped.result);
  // The endless body stops at zstd's own bound for the size, not at the caller's larger cap.
  std::string endless = zstdHeader(data.size(), 16);
  const uint64_t bound = FrameDecoder::inputBound(data.size());
  while (endless.size() <= bound + 64) endless += zstdEmptyRawBlock();
  std::vector<unsigned char> out;
  // maxInput keeps its default of UINT64_MAX, which leaves zstd's bound as the effective cap.
  FrameDecoder d({}, FrameLimits{data.size(), 0}, [&](uint64_t size) {
    out.resize(size);
    return quarvel::Result<std::span<unsigned char>>(std::span<unsigned char>(out));
  });
  size_t fed = 0;
  quarvel::Result<void> r;
  // The body reaches more than 64 bytes past the bound, so the loop should end by refusal and not
  // by running out of data.
  for (; fed < endless.size() && r; fed += 3) r = d.feed(endless.data() + fed, 3);
  EXPECT_FALSE(r);
  // The step is added after the refused call too, so the count may pass the bound by one piece of
  // 3 bytes.
  EXPECT_LE(fed, bound + 3);
  // Sticky: the next call fails the same way.
  EXPECT_FALSE(d.feed("x", 1));
  // finish() returns the stored error before it looks at the state of the frame.
  EXPECT_FALSE(d.finish());
}

}  // namespace
}  // namespace net
