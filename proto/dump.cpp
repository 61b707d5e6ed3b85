// StreamDecoder::Dump, apart from the decoding: only programs that print values carry the text
// forms (and the float formatter behind them).
#include "proto/codec.h"
#include "proto/decoder_impl.h"
#include "proto/text.h"

namespace proto {

quarvel::Result<void> StreamDecoder::Dump(std::string& out) {
  impl_->walker.printWith({&text::appendJsonString, &text::jsonNumber});
  impl_->in.startDecode();
  if (!impl_->in.failed()) impl_->dump(out);
  return impl_->in.result();
}

}  // namespace proto
