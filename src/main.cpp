// The process entry: hands the main thread to the service manager with the one
// service this process hosts. Started any other way, it reports the refusal and
// ends with status 1.
#include <cstdio>

#include "platform/service_manager.h"
#include "service/service_identity.h"
#include "service/service_main.h"

int main() {
  orvane::Result<void> dispatched = orvane::platform::run_under_service_manager(
      orvane::service::SERVICE_NAME, orvane::service::service_main);
  if (!dispatched) {
    std::fprintf(stderr, "Error: %s\n", dispatched.error().text.c_str());
    return 1;
  }
  // The manager may return once the service has reported itself stopped, while
  // the stop is ending the process and other threads still run: the process
  // ends the same way here, without tearing down what they use.
  orvane::platform::exit_process(0);
}
