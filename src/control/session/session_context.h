// What every connection shares: the route table and the pool where blocking
// handlers run, and the step that answers a request there or inline.
#pragma once

#include <boost/asio/post.hpp>
#include <chrono>
#include <memory>
#include <utility>

#include "bounds.h"
#include "heap/heap_trim.h"
#include "control/api/control_routes.h"
#include "control/api/route_request.h"
#include "control/session/blocking_pool.h"

namespace orvane::control {

struct SessionContext {
  std::shared_ptr<const ControlRoutes> routes;
  BlockingPool* blocking;  // the runtime's, which outlives every session
};

// Answers a call that has had any body it wants and hands the reply to `done`
// on the session's executor: on the blocking pool when the call blocks, else
// at once on the calling thread.
template <class Executor, class Done>
void answer_on(const SessionContext& context, const Executor& session, RouteCall&& call,
               Done&& done) {
  note_heap_work();
  if (!call.blocks()) {
    done(answer(std::move(call)));
    return;
  }
  context.blocking->post(
      [session, call = std::move(call), done = std::forward<Done>(done)]() mutable {
        Reply reply = answer(std::move(call));
        boost::asio::post(session, [reply = std::move(reply), done = std::move(done)]() mutable {
          done(std::move(reply));
        });
      });
}

}  // namespace orvane::control
