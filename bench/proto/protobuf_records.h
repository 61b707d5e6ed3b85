// Converts the records the side-by-side benchmark sends (Login, and Welcome with what it holds)
// between our Msg and protobuf's. Benchmark code only; the converted fields are exactly those
// the benchmark fills, and a Msg with any other field set is refused rather than half converted.
#pragma once

#include "bench/proto/bench_records.pb.h"
#include "proto/msg.h"

namespace bench {

// False when m sets a field the benchmark does not convert.
bool toProtobuf(const proto::Msg& m, quarvel_bench::Msg& out);
proto::Msg fromProtobuf(const quarvel_bench::Msg& m);

}  // namespace bench
