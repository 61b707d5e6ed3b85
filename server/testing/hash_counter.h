// Counts a VersionCache's hashes and waits for its queue of changes to drain, for the tests that
// show a file is hashed once per change and not on every request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "server/file_version.h"

namespace server::testing {

class HashCounter : public HashObserver {
 public:
  // How many times a file was hashed so far.
  int count() const;
  // Waits until no file has a change that is not hashed yet, at most `limit`. True when nothing
  // is left.
  bool waitUntilHashed(std::chrono::milliseconds limit);

  void hashed() override;
  void pending(bool changesLeft) override;

 private:
  mutable std::mutex mu_;
  std::condition_variable drained_;
  int hashes_ = 0;
  bool pending_ = false;
};

}  // namespace server::testing
