// StreamDecoder: reads the sender's definitions and decodes each value into local records by
// field name; what has no local counterpart is skipped by the sender's definitions.
//
// The parts: MessageInput (framing, primitives, the kept error), WireTypes (the sender's
// definitions) and ValueWalker (skipping and printing by those definitions alone). Every value
// consumes at least one byte and nesting is bounded by DecoderLimits::maxDepth, so no input
// makes the decoder loop or recurse beyond what its bytes pay for.
#include "proto/codec.h"
#include "proto/decoder_impl.h"

namespace proto {

bool isEndOfStream(const quarvel::Error& e) { return e.is(quarvel::ErrorKind::EndOfStream); }

StreamDecoder::StreamDecoder(Reader& r, DecoderLimits limits) : impl_(new Impl(r, limits)) {}
StreamDecoder::~StreamDecoder() = default;

quarvel::Result<void> StreamDecoder::Decode(Msg& m) {
  impl_->in.startDecode();
  if (!impl_->in.failed()) impl_->decode(m);
  return impl_->in.result();
}

}  // namespace proto
