#include "record/requester_words.h"

#include "record/record_text.h"

namespace orvane::record {

namespace {

// Names and identifiers come from the system, not from a client; still, a
// name is an account's and is shown escaped, and cut well past any real one.
constexpr std::size_t NAME_LIMIT = 256;

}  // namespace

void describe_requester(platform::RecordLine& line, const platform::Requester& requester,
                        const std::optional<std::string>& user_name) {
  const std::string pid = requester.pid ? std::to_string(*requester.pid) : std::string();
  const std::string user_id = requester.user_id ? printable(*requester.user_id, NAME_LIMIT) : "";
  const std::string name = user_name ? printable(*user_name, NAME_LIMIT) : "";

  if (!requester.pid && !requester.user_id) {
    line.message += "; requester unknown";
  } else {
    line.message += "; requested by " + (pid.empty() ? "an unknown process" : "process " + pid);
    if (user_id.empty()) {
      line.message += ", an unknown user";
    } else {
      line.message += ", user " + (name.empty() ? user_id : name + " (" + user_id + ")");
    }
  }
  line.fields.push_back({"ORVANE_REQUESTER_PID", pid, pid});
  line.fields.push_back(
      {"ORVANE_REQUESTER_USER_ID", requester.user_id.value_or(""), user_id});
  line.fields.push_back({"ORVANE_REQUESTER_USER", user_name.value_or(""),
                         user_name ? quoted(*user_name, NAME_LIMIT) : ""});
}

void add_requester(platform::RecordLine& line, const platform::ConnectionEnds& asked_over) {
  const platform::Requester requester =
      platform::find_requester(asked_over.service_end, asked_over.client_end);
  const std::optional<std::string> name =
      requester.user_id ? platform::user_name(*requester.user_id) : std::nullopt;
  describe_requester(line, requester, name);
}

}  // namespace orvane::record
