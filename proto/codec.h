// The self-describing typed stream that carries Msg values.
//
// A writer announces each record, list and array type once per stream, then sends values that
// refer to those definitions by number; a reader learns the sender's definitions and matches
// record fields by name, so peers whose records differ in order or extra fields still agree.
//
// Both classes are single-threaded: one thread at a time per object (Conn serialises its
// encoder under the write lock and keeps its decoder for one reading thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "proto/io.h"
#include "proto/msg.h"

namespace proto {

// Hostile-input bounds of a StreamDecoder.
struct DecoderLimits {
  // Largest message (count of the bytes after its length prefix) accepted. The format allows up
  // to 2^33-1; each user sets what it expects (the server's login reading takes a few KiB, the
  // launcher's login reply about 1 MiB). Message buffers grow as bytes arrive, so a large
  // announced size costs nothing until the peer actually sends it.
  uint64_t maxMessage = (uint64_t{1} << 33) - 1;
  // Most bytes one Decode (or Dump) reads: the value message and every definition message before
  // it, length prefixes included. maxMessage alone lets a peer send up to maxTypes definitions of
  // maxMessage bytes each ahead of one value, all of them kept for the life of the stream; a
  // reader that expects one small reply bounds the whole of it here. No bound by default.
  uint64_t maxDecode = UINT64_MAX;
  // Deepest nesting of values (records, lists, arrays, maps, dynamic values) and of type
  // references while walking a value.
  int maxDepth = 64;
  // Most type definitions one stream may announce (a real sender needs a few dozen); each costs
  // memory for the life of the stream.
  size_t maxTypes = 4096;
  // Memory budget of one message: memoryPerByte bytes per byte of the message plus memoryBase,
  // never more than memoryCap. Everything the decoder allocates because of the message is
  // charged to it: list elements at their in-memory size (a record held in a list or optional
  // field lives inside its holder), string contents, the definitions the message carries, and
  // the room Dump's text takes (the capacity it adds to the caller's string). A message that
  // would go beyond fails with a "proto: memory budget" error of kind BadData before the
  // allocation is made. One wire byte can stand for a list element of a hundred bytes or more,
  // so without this a 1 MB message could cost over 100 MB.
  uint64_t memoryPerByte = 16;
  uint64_t memoryBase = 64 * 1024;
  uint64_t memoryCap = uint64_t{256} << 20;
};

// Text of the error Decode returns when the stream ends cleanly before a message starts. Its kind
// is EndOfStream; other errors of the decoder are BadData (malformed or incompatible bytes),
// Closed (the stream ended inside a message or after definitions) or the reader's own.
inline constexpr const char* kEndOfStream = "proto: end of stream";
// True for exactly that error (kind EndOfStream; not for an end inside a message, which is an
// unexpected end).
bool isEndOfStream(const quarvel::Error& e);

class StreamEncoder {
 public:
  // `w` must outlive the encoder. Nothing is defined on the stream yet.
  explicit StreamEncoder(Writer& w);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Writes the definitions this stream still lacks, then the value message, each message as one
  // Write. Does not flush. A writer error is returned unchanged; the definitions written before
  // it stay defined, so a later Encode on the same stream continues after them. A message of
  // 2^33 bytes or more is refused before anything of it is written.
  quarvel::Result<void> Encode(const Msg& m);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class StreamDecoder {
 public:
  // `r` (normally a BufferedReader) must outlive the decoder.
  explicit StreamDecoder(Reader& r, DecoderLimits limits = {});
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Reads definitions up to and including the next value message and stores that value into m.
  // Fields the value does not carry keep what m held. Returns kEndOfStream at a clean end
  // before a message. After any other error the decoder stays failed: every later call returns
  // the same error without reading. (A clean end is sticky as well.)
  quarvel::Result<void> Decode(Msg& m);

  // For captures of any sender: reads the next message and appends one line of text to out,
  // either the definition it carries or the value described by the sender's own definitions.
  // Needs no local record. Same end-of-stream and error rules as Decode.
  quarvel::Result<void> Dump(std::string& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace proto
