// The two kinds of successful reply. Pure.
#pragma once

#include <memory>
#include <string>

#include "control/api/control_request.h"

namespace orvane::control {

// Status 200 with "text/plain; charset=utf-8"; an empty text gives an empty body.
Reply text_reply(std::string text);

// The reply of `logs`: like a text reply, but its content type carries no charset.
Reply logs_reply(std::shared_ptr<const std::string> text);

}  // namespace orvane::control
