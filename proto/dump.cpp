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

bool StreamDecoder::Impl::dump(std::string& out) {
  if (!in.readMessage(false)) return false;
  int64_t id;
  if (!in.readInt(id)) return false;
  if (id < 0) {
    return types.defineMessage(in, id) && types.describe(detail::definedId(id), in, out);
  }
  WireType* wt = types.lookup(id);
  if (wt && wt->form == WireType::Record) {
    return put(out, "value " + std::to_string(id) + " " + wt->name + " ") &&
           walker.walkRecord(id, 1, &out) && nothingAfterValue(id);
  }
  // Another sender may send values that are not records: a 0 byte, then the encoding.
  if (!wt && !detail::predefinedName(id))
    return in.fail("value of undefined type id " + std::to_string(id));
  uint64_t zero;
  if (!in.readUint(zero)) return false;
  if (zero != 0) return in.fail("invalid value of type id " + std::to_string(id));
  return put(out, "value " + std::to_string(id) + " " + types.typeName(id) + " ") &&
         walker.walk(id, 1, &out) && nothingAfterValue(id);
}

}  // namespace proto
