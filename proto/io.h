// Byte stream interfaces and the buffers the connection puts between the socket and the codec.
//
// Reader::Read returns the number of bytes read, 0 only at a clean end of stream. Writer::Write
// writes all n bytes or fails. None of these classes is safe for concurrent use: the owner
// serialises calls (Conn holds its write lock around the writer side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace proto {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n (> 0) bytes into p. 0 means a clean end of stream.
  virtual quarvel::Result<size_t> Read(uint8_t* p, size_t n) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all n bytes or returns an error.
  virtual quarvel::Result<void> Write(const uint8_t* p, size_t n) = 0;
};

// A reader with its own buffer: fills itself from the source in reads of up to the buffer size
// and hands out exactly the bytes asked for.
class BufferedReader : public Reader {
 public:
  explicit BufferedReader(Reader& src, size_t size = 4096);
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override;
  size_t bufferSize() const { return buf_.size(); }

 private:
  Reader& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, end_ = 0;
};

// A writer with its own buffer. Bytes reach the destination when the buffer is full or at
// Flush. The first write error of the destination is kept: every later Write or Flush fails
// with it and writes nothing.
class BufferedWriter : public Writer {
 public:
  explicit BufferedWriter(Writer& dst, size_t size = 4096);
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override;
  quarvel::Result<void> Flush();
  size_t buffered() const { return n_; }
  size_t bufferSize() const { return buf_.size(); }

 private:
  Writer& dst_;
  std::vector<uint8_t> buf_;
  size_t n_ = 0;
  bool failed_ = false;
  quarvel::Error err_;
};

// Reads from bytes the caller keeps alive.
class MemoryReader : public Reader {
 public:
  explicit MemoryReader(std::string_view bytes) : data_(bytes) {}
  quarvel::Result<size_t> Read(uint8_t* p, size_t n) override;
  size_t remaining() const { return data_.size() - pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

// Appends everything to a string.
class StringWriter : public Writer {
 public:
  quarvel::Result<void> Write(const uint8_t* p, size_t n) override {
    out.append(reinterpret_cast<const char*>(p), n);
    return {};
  }
  std::string out;
};

}  // namespace proto
