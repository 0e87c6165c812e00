// The renders of the core log that replies not yet sent hold, across every
// connection. A client that never reads pins its reply's render (up to 6.4 MB)
// for as long as its write deadline; many such clients, each asking while the
// log changes, could pin a new copy per request. Beyond the budget the
// connections holding the oldest renders are ended, so that every reply stays
// current and the memory bounded: they are the clients that do not read.
// Process-wide, one lock; the closers run outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "bounds.h"

namespace orvane::control {

// One unsent reply's hold on a render; releases it when destroyed or reset.
class RenderHold {
 public:
  RenderHold() = default;
  RenderHold(RenderHold&& other) noexcept : ticket_(std::exchange(other.ticket_, 0)) {}
  RenderHold& operator=(RenderHold&& other) noexcept;
  ~RenderHold() { reset(); }

  // `close` ends the holder's connection: it is called at most once, from any
  // thread, when the budget needs the render back, and must only post the work.
  static RenderHold take(std::shared_ptr<const std::string> render, std::function<void()> close);
  void reset();

 private:
  std::uint64_t ticket_ = 0;  // 0: holds nothing
};

// The bytes of the distinct renders held now. The service itself never asks
// (the budget is checked under the lock, inside take); it stays public because
// it is the one figure by which the tests see the budget's bookkeeping, which
// is process-wide and private to this file, and reading it costs one short
// lock.
std::size_t render_bytes_held();

}  // namespace orvane::control
