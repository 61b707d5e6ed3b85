// The buffers between the socket and the codec: what reaches the source and destination, and
// when.
#include "proto/io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace proto {
namespace {

// Hands out `data` and records the size of every read asked of it; fails once `failAt` bytes
// have been handed out, if set.
class RecordingReader : public Reader {
 public:
  explicit RecordingReader(std::string data, size_t failAt = SIZE_MAX)
      : data_(std::move(data)), failAt_(failAt) {}
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override {
    asked.push_back(n);
    if (pos_ >= failAt_) return quarvel::Error{"read: reset", quarvel::ErrorKind::Closed};
    size_t k = std::min(n, data_.size() - pos_);
    data_.copy(reinterpret_cast<char*>(p), k, pos_);
    pos_ += k;
    return k;
  }
  std::vector<size_t> asked;

 private:
  std::string data_;
  size_t pos_ = 0, failAt_;
};

std::string readAll(Reader& r, size_t chunk) {
  std::string out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    auto k = r.Read(buf.data(), chunk);
    if (!k.ok() || *k == 0) return out;
    out.append(reinterpret_cast<char*>(buf.data()), *k);
  }
}

TEST(BufferedReader, FillsInBufferSizedReadsAndHandsOutWhatIsAsked) {
  std::string data;
  for (int i = 0; i < 1000; ++i) data += std::to_string(i) + ",";
  const struct {
    size_t chunk;
    std::vector<size_t> asked;  // what the source sees
  } cases[] = {
      {3, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},   // 3890 bytes in reads of 16 (first 10)
      {16, {16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},  // a read of the buffer's size goes through
      {100, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},  // larger: bypasses the buffer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chunk);
    RecordingReader src(data);
    BufferedReader r(src, 16);
    EXPECT_EQ(readAll(r, c.chunk), data);
    ASSERT_GE(src.asked.size(), c.asked.size());
    EXPECT_EQ(std::vector<size_t>(src.asked.begin(), src.asked.begin() + 10), c.asked);
  }
}

TEST(BufferedReader, EndAndErrorsOfTheSourcePassThrough) {
  RecordingReader src("abcdef", 4);
  BufferedReader r(src, 4);
  uint8_t b[2];
  ASSERT_EQ(*r.Read(b, 2), 2u);
  ASSERT_EQ(*r.Read(b, 2), 2u);  // from the buffer: no read of the source
  EXPECT_EQ(src.asked.size(), 1u);
  auto e = r.Read(b, 2);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().text, "read: reset");
  EXPECT_TRUE(e.error().is(quarvel::ErrorKind::Closed));

  RecordingReader empty("");
  BufferedReader r2(empty, 4);
  EXPECT_EQ(*r2.Read(b, 2), 0u);
}

// Keeps every write and fails the ones from `failAt` (1-based) on.
class RecordingWriter : public Writer {
 public:
  explicit RecordingWriter(int failAt = 0) : failAt_(failAt) {}
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override {
    ++calls;
    if (failAt_ && calls >= failAt_) {
      return quarvel::Error{"write: broken pipe", quarvel::ErrorKind::Closed};
    }
    writes.emplace_back(reinterpret_cast<const char*>(p), n);
    return {};
  }
  std::vector<std::string> writes;
  int calls = 0;

 private:
  int failAt_;
};

quarvel::Result<void> put(Writer& w, const std::string& s) {
  return w.Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

TEST(BufferedWriter, BytesLeaveWhenTheBufferIsFullOrAtFlush) {
  RecordingWriter dst;
  BufferedWriter w(dst, 8);
  ASSERT_TRUE(put(w, "abc").ok());
  ASSERT_TRUE(put(w, "defgh").ok());  // fills the buffer exactly: one write of 8
  ASSERT_TRUE(put(w, "ij").ok());
  EXPECT_EQ(dst.writes, std::vector<std::string>{"abcdefgh"});
  ASSERT_TRUE(put(w, "klmnopqrs").ok());  // spills "ijklmnop", keeps "qrs"
  EXPECT_EQ(w.buffered(), 3u);
  ASSERT_TRUE(w.Flush().ok());
  ASSERT_TRUE(w.Flush().ok());             // nothing left: no empty write
  ASSERT_TRUE(put(w, "0123456789").ok());  // empty buffer, large write: straight through
  EXPECT_EQ(dst.writes, (std::vector<std::string>{"abcdefgh", "ijklmnop", "qrs", "0123456789"}));
}

TEST(BufferedWriter, TheFirstErrorIsKeptAndNothingMoreIsWritten) {
  RecordingWriter dst(2);
  BufferedWriter w(dst, 4);
  ASSERT_TRUE(put(w, "abcd").ok());
  ASSERT_TRUE(put(w, "ef").ok());
  auto first = w.Flush();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text, "write: broken pipe");
  EXPECT_TRUE(first.error().is(quarvel::ErrorKind::Closed));
  const int calls = dst.calls;
  for (auto r : {put(w, "g"), put(w, "0123456789"), w.Flush()}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, first.error().text);
  }
  EXPECT_EQ(dst.calls, calls);
  EXPECT_EQ(dst.writes, std::vector<std::string>{"abcd"});
}

}  // namespace
}  // namespace proto
