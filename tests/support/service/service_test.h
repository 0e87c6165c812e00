// The fixture of the end-to-end tests that need a running service: each test
// gets its own workspace and service process, and is run once over HTTP/1.1
// and once over HTTP/2. Helpers report transport failures as test failures and
// return neutral values, so a test reads as the client's view of the API.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "clients/http_client.h"
#include "clients/http_message.h"
#include "deadline.h"
#include "service/service_process.h"
#include "service/target.h"
#include "service/workspace.h"

namespace orvane::e2e {

inline constexpr Millis LOG_TIMEOUT{5000};

// A core path that names no file. A `start` with it shows that the request got
// as far as the path check, without launching anything.
inline constexpr std::string_view MISSING_CORE = "missing.sh";
inline constexpr std::string_view MISSING_CORE_REPLY =
    "Path validation error: Failed to canonicalize core path: No such file or directory (os "
    "error 2)";

// MISSING_CORE_REPLY as the service on this target words it.
std::string missing_core_reply();

inline const std::vector<Protocol> ALL_PROTOCOLS = {Protocol::Http1, Protocol::Http2};

std::string protocol_param_name(const ::testing::TestParamInfo<Protocol>& info);
void PrintTo(Protocol protocol, std::ostream* out);

class ServiceTest : public ::testing::TestWithParam<Protocol> {
 protected:
  void SetUp() override;

  Protocol protocol() const { return GetParam(); }
  Workspace& workspace() { return *workspace_; }
  ServiceProcess& service() { return *service_; }

  // One request on a fresh connection; status 0 if the exchange failed.
  Response send(const Request& request);

  // POST /start with {"path","arg"}; expects status 200 and returns the body.
  // A relative `path` is relative to the service's directory (see
  // Workspace::core_path).
  std::string start_core(std::string_view path, std::string_view arg = "");
  // POST /stop; expects status 200 and an empty body.
  void stop_core();
  // GET /logs; expects status 200 and returns the body.
  std::string logs();
  // Polls GET /logs until its body is `want`; returns the body last seen.
  std::string wait_for_logs(std::string_view want, Millis timeout = LOG_TIMEOUT);
  // Polls GET /logs until `done(body)` holds; returns the body last seen.
  template <class Predicate>
  std::string wait_for_logs_where(Predicate done, Millis timeout = LOG_TIMEOUT) {
    std::string body;
    wait_until(Deadline::in(timeout), [&] {
      body = logs();
      return done(body);
    });
    return body;
  }

  // The one running core, or 0 (with a failure) if not exactly one runs.
  pid_t only_running_core();

  // Under Wine a core's Linux process outlives its Windows end by a moment, so
  // on that target these wait (with a deadline) for what Linux shows at once:
  // the running cores once `expected` of them are left, and a core's end.
  std::vector<pid_t> settled_cores(size_t expected);
  bool core_ended(pid_t pid);

  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<ServiceProcess> service_;
};

}  // namespace orvane::e2e
