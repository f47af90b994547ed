// A copy's progress that does something once while the copy runs: at the
// first chunk it is told of, after those bytes are in the copy and before
// the copy is complete. For file systems in tests that change a file while
// another program would be copying it. Everything it is told goes on to the
// progress it wraps, when there is one.
#pragma once

#include <functional>
#include <utility>

#include "platform/copy_progress.h"

namespace tarvo::testing {

class WhileCopying : public CopyProgress {
 public:
  WhileCopying(CopyProgress* inner, std::function<void()> action)
      : inner_(inner), action_(std::move(action)) {}

  void copied(std::uintmax_t bytes) override {
    if (inner_ != nullptr) inner_->copied(bytes);
    if (action_) std::exchange(action_, nullptr)();
  }
  bool stopRequested() const override { return inner_ != nullptr && inner_->stopRequested(); }

  // Whether the action was done.
  bool done() const { return !action_; }

 private:
  CopyProgress* inner_;
  std::function<void()> action_;
};

}  // namespace tarvo::testing
