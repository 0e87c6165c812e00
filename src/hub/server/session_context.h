// What every connection shares: the route table and the pool where blocking
// handlers run, and the step that runs a matched route there or inline.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <utility>

#include "hub/api/control_routes.h"
#include "hub/bounds.h"

namespace orvane::hub {

struct SessionContext {
  std::shared_ptr<const ControlRoutes> routes;
  boost::asio::thread_pool::executor_type blocking;
};

// Builds the reply of a finished match and hands it to `done` on the session's
// executor. Handlers that block run on the blocking pool; the others, and the
// rejection replies, run at once on the calling thread.
template <class Executor, class Done>
void reply_to_match(const SessionContext& context, const Executor& session, RouteMatch&& match,
                    Done&& done) {
  if (match.state == RouteMatch::State::Rejected) {
    done(rejection_reply(*match.rejection));
    return;
  }
  if (!match.row->blocks) {
    done(run_route(std::move(match)));
    return;
  }
  boost::asio::post(context.blocking, [session, match = std::move(match),
                                       done = std::forward<Done>(done)]() mutable {
    Reply reply = run_route(std::move(match));
    boost::asio::post(session, [reply = std::move(reply), done = std::move(done)]() mutable {
      done(std::move(reply));
    });
  });
}

}  // namespace orvane::hub
