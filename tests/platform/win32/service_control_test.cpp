#include "platform/win32/service_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

namespace orvane::platform {
namespace {

// What the Service Control Manager is told in each state: its own fields, and
// the exit codes that decide whether it counts the end as a failure.
TEST(ServiceStatusRecords, EachStateAsTheManagerReadsIt) {
  struct Case {
    std::string_view name;
    SERVICE_STATUS status;
    DWORD state;
    DWORD controls_accepted;
    DWORD exit_code;
    DWORD specific_exit_code;
    DWORD check_point = 0;
    DWORD wait_hint = 0;
  };
  const Case cases[] = {
      {"running, Stop accepted", running_status(), SERVICE_RUNNING, SERVICE_ACCEPT_STOP, NO_ERROR,
       0},
      // A pending state with neither a check point nor a hint may be taken
      // for a service that hangs.
      {"stopping, nothing more accepted", stop_pending_status(), SERVICE_STOP_PENDING, 0, NO_ERROR,
       0, 1, 5000},
      {"stopped as asked: no failure", stopped_status(), SERVICE_STOPPED, 0, NO_ERROR, 0},
      {"unable to run, with the service's reason", start_failed_status(7), SERVICE_STOPPED, 0,
       ERROR_SERVICE_SPECIFIC_ERROR, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status.dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(c.status.dwCurrentState, c.state);
    EXPECT_EQ(c.status.dwControlsAccepted, c.controls_accepted);
    EXPECT_EQ(c.status.dwWin32ExitCode, c.exit_code);
    EXPECT_EQ(c.status.dwServiceSpecificExitCode, c.specific_exit_code);
    EXPECT_EQ(c.status.dwCheckPoint, c.check_point);
    EXPECT_EQ(c.status.dwWaitHint, c.wait_hint);
  }
}

// The stop routine the handler is given records where it ran, and which
// reports the handler had made by then, instead of ending the process.
std::promise<std::thread::id>* stop_ran = nullptr;
int stop_calls = 0;
std::vector<DWORD> reported_states;
std::vector<DWORD> reported_before_stop;

void record_stop() {
  ++stop_calls;
  reported_before_stop = reported_states;
  stop_ran->set_value(std::this_thread::get_id());
}

void record_report(const SERVICE_STATUS& status) {
  reported_states.push_back(status.dwCurrentState);
}

TEST(ServiceControlHandler, StopIsReportedPendingThenRunsOnAThreadOfItsOwn) {
  std::promise<std::thread::id> ran;
  stop_ran = &ran;
  stop_calls = 0;
  reported_states.clear();
  std::future<std::thread::id> where = ran.get_future();

  EXPECT_EQ(handle_control(SERVICE_CONTROL_STOP, record_stop, record_report),
            static_cast<DWORD>(NO_ERROR));
  // Run on the handler's thread, the stop's report could reach a manager that
  // has not yet taken the handler's answer.
  ASSERT_EQ(where.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(where.get(), std::this_thread::get_id());
  EXPECT_EQ(stop_calls, 1);
  // `sc stop` shows the state reported when the handler answers.
  EXPECT_EQ(reported_before_stop, std::vector<DWORD>{SERVICE_STOP_PENDING});
  stop_ran = nullptr;
}

TEST(ServiceControlHandler, OtherCodesAreAnsweredWithoutAStop) {
  struct Case {
    std::string_view name;
    DWORD control;
    DWORD answer;
  };
  const Case cases[] = {
      {"interrogate", SERVICE_CONTROL_INTERROGATE, NO_ERROR},
      {"pause, never announced", SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED},
      {"parameter change", SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED},
      {"shutdown, never announced", SERVICE_CONTROL_SHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED},
      {"user-defined", 200, ERROR_CALL_NOT_IMPLEMENTED},
  };
  stop_calls = 0;
  reported_states.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(handle_control(c.control, record_stop, record_report), c.answer);
  }
  EXPECT_EQ(stop_calls, 0);
  EXPECT_TRUE(reported_states.empty());
}

}  // namespace
}  // namespace orvane::platform
