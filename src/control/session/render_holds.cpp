#include "control/session/render_holds.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvane::control {

namespace {

struct Hold {
  std::shared_ptr<const std::string> render;
  std::function<void()> close;
};

struct RenderHolds {
  std::mutex lock;
  std::uint64_t next_ticket = 1;
  std::map<std::uint64_t, Hold> holds;                          // by ticket: the oldest first
  std::unordered_map<const std::string*, std::size_t> holders;  // per distinct render
  std::size_t bytes = 0;                                        // of the distinct renders
  // Renders whose holders were ended but that their connections, on other
  // threads, have not let go of yet: they still take memory, so they count
  // against the budget until they are freed.
  std::vector<std::weak_ptr<const std::string>> ending;
};

// The caller holds the lock. The bytes of the renders still ending.
std::size_t ending_bytes_locked(RenderHolds& holds) {
  std::size_t bytes = 0;
  std::erase_if(holds.ending, [&](const std::weak_ptr<const std::string>& weak) {
    std::shared_ptr<const std::string> render = weak.lock();
    if (!render || holds.holders.contains(render.get())) {
      return true;  // freed, or held again and counted as held
    }
    bytes += render->size();
    return false;
  });
  return bytes;
}

RenderHolds& render_holds() {
  // Never freed: connections may release their holds while the process ends.
  static RenderHolds* holds = new RenderHolds;
  return *holds;
}

// The caller holds the lock.
void forget_locked(RenderHolds& holds, std::map<std::uint64_t, Hold>::iterator at) {
  const std::string* render = at->second.render.get();
  if (--holds.holders[render] == 0) {
    holds.holders.erase(render);
    holds.bytes -= render->size();
  }
  holds.holds.erase(at);
}

// The caller holds the lock. Ends the holders of the oldest renders other than
// `kept` while the renders held, and those of holders ended earlier that are
// not yet freed, pass the budget; returns their closers. A render whose
// holders are ended now is counted as freed: it will be, once they close.
std::vector<std::function<void()>> end_oldest_locked(RenderHolds& holds, const std::string* kept) {
  std::vector<std::function<void()>> to_close;
  const std::size_t ending = ending_bytes_locked(holds);
  for (auto at = holds.holds.begin();
       holds.bytes + ending > CORE_LOG_RENDER_BUDGET && at != holds.holds.end();) {
    if (at->second.render.get() == kept) {
      ++at;
      continue;
    }
    to_close.push_back(std::move(at->second.close));
    std::shared_ptr<const std::string> render = at->second.render;
    auto next = std::next(at);
    forget_locked(holds, at);
    if (!holds.holders.contains(render.get())) {
      holds.ending.push_back(render);
    }
    at = next;
  }
  return to_close;
}

}  // namespace

RenderHold& RenderHold::operator=(RenderHold&& other) noexcept {
  if (this != &other) {
    reset();
    ticket_ = std::exchange(other.ticket_, 0);
  }
  return *this;
}

RenderHold RenderHold::take(std::shared_ptr<const std::string> render,
                            std::function<void()> close) {
  RenderHolds& holds = render_holds();
  std::vector<std::function<void()>> to_close;  // called after the lock is released
  RenderHold hold;
  {
    std::lock_guard guard(holds.lock);
    const std::string* taken = render.get();
    if (holds.holders[taken]++ == 0) {
      holds.bytes += taken->size();
    }
    hold.ticket_ = holds.next_ticket++;
    holds.holds.emplace(hold.ticket_, Hold{std::move(render), std::move(close)});
    // The oldest holds of other renders go first; the newest render is kept
    // even alone over the budget, since it is the one every new reply shares.
    to_close = end_oldest_locked(holds, taken);
  }
  for (auto& close : to_close) {
    close();
  }
  return hold;
}

void RenderHold::reset() {
  if (ticket_ == 0) {
    return;
  }
  RenderHolds& holds = render_holds();
  std::shared_ptr<const std::string> released;  // freed after the lock is released
  std::lock_guard guard(holds.lock);
  if (auto at = holds.holds.find(std::exchange(ticket_, 0)); at != holds.holds.end()) {
    released = at->second.render;
    forget_locked(holds, at);
  }
}

std::size_t render_bytes_held() {
  RenderHolds& holds = render_holds();
  std::lock_guard guard(holds.lock);
  return holds.bytes;
}

}  // namespace orvane::control
