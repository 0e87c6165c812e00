#include "control/api/replies.h"

namespace orvane::control {

Reply text_reply(std::string text) { return Reply{200, TEXT_CONTENT_TYPE, std::move(text), {}}; }

Reply logs_reply(std::shared_ptr<const std::string> text) {
  return Reply{200, LOGS_CONTENT_TYPE, {}, std::move(text)};
}

}  // namespace orvane::control
