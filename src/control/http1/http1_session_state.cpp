#include "control/http1/http1_session_state.h"

#include "bounds.h"

namespace orvane::control {

Http1SessionState::Http1SessionState(Clock::time_point opened)
    : owed_since(opened), head_due(opened + HEAD_TIMEOUT) {}

void Http1SessionState::apply(Http1Event event, Clock::time_point now) {
  auto owe = [this, now](Owed what) {
    owed = what;
    owed_since = now;
  };
  switch (event) {
    case Http1Event::HeadAwaited:
      owe(Owed::Head);
      break;
    case Http1Event::HeadRead:
    case Http1Event::BodyRead:
    case Http1Event::ReplyTaken:
      owe(Owed::Nothing);
      break;
    case Http1Event::SkippedEmptyLine:
      skipped_empty_line = true;
      break;
    case Http1Event::MendedVersion:
      mended_version = true;
      break;
    case Http1Event::BodyOverLimit:
      // The rest of the body is never read, so nothing after it can be.
      body_over_limit = true;
      last_reply = true;
      break;
    case Http1Event::LastReply:
      last_reply = true;
      break;
    case Http1Event::ContinueSent:
      continue_sent = true;
      break;
    case Http1Event::BodyAwaited:
      owe(Owed::Body);
      break;
    case Http1Event::ReplyBegun:
      owe(Owed::ReplyTaken);
      break;
    case Http1Event::RequestEnded:
      // The next head is due from here, not from when the last one came: a
      // slow reply or a long body does not shorten the client's time.
      skipped_empty_line = false;
      mended_version = false;
      body_over_limit = false;
      continue_sent = false;
      last_reply = false;
      head_due = now + HEAD_TIMEOUT;
      owe(Owed::Head);
      break;
    case Http1Event::Closing:
      closing = true;
      owe(Owed::Quiet);
      break;
  }
}

std::optional<Http1SessionState::Clock::time_point> Http1SessionState::due() const {
  switch (owed) {
    case Owed::Nothing:
      return std::nullopt;
    case Owed::Head:
      return head_due;
    case Owed::Body:
      return owed_since + HEAD_TIMEOUT;
    case Owed::ReplyTaken:
      return owed_since + REPLY_TIMEOUT;
    case Owed::Quiet:
      return owed_since + LINGER_TIMEOUT;
  }
  return std::nullopt;
}

}  // namespace orvane::control
