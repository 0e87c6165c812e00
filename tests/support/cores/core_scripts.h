// The small programs that the tests launch as cores. Each is a /bin/sh script
// that first appends its pid to <root>/core_pids, so the workspace can find
// every core a test started, and most end in `exec sleep`, so the pid that the
// service recorded stays the one process to watch and to kill.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace orvane::e2e::core {

// In the service's directory:
inline constexpr std::string_view SLEEPER = "sleeper.sh";              // runs until killed
inline constexpr std::string_view PRINT_ARGS = "print_args.sh";        // argc=N, arg=[..] per arg
inline constexpr std::string_view PRINT_CONTEXT = "print_context.sh";  // cwd=.., mark=..
inline constexpr std::string_view EMIT = "emit.sh";  // printf "$1" to stderr, then exits
inline constexpr std::string_view EMIT_AND_WAIT = "emit_and_wait.sh";  // same, then runs on
inline constexpr std::string_view STDOUT_AND_STDERR = "stdout_and_stderr.sh";
inline constexpr std::string_view LONG_LINE = "long_line.sh";      // "$1" x 'a', then "étail\n"
inline constexpr std::string_view COUNT_LINES = "count_lines.sh";  // lines 1.."$1"
inline constexpr std::string_view EXIT_NOW = "exit_now.sh";
inline constexpr std::string_view NOT_EXECUTABLE = "not_executable.sh";  // mode 0644
inline constexpr std::string_view BAD_INTERPRETER = "bad_interpreter.sh";
// For the fault and load tests:
// "lines N" or "long N": N bytes of short lines, or N bytes without a line feed;
// then a line feed, the line "flood-end", a line that is not UTF-8 and 10,000
// more lines; then it exits.
inline constexpr std::string_view FLOOD = "flood.sh";
// Starts a child that keeps the core's standard error, records its pid, and
// writes "orphan-line" once the file <root>/release exists; then runs on.
inline constexpr std::string_view SPAWN_CHILD = "spawn_child.sh";
// Waits until the file <root>/release exists, then writes lines 1.."$1" (as
// COUNT_LINES), appends its pid to <root>/emitted and runs on.
inline constexpr std::string_view COUNT_ON_RELEASE = "count_on_release.sh";
inline constexpr std::string_view IGNORES_TERM = "ignores_term.sh";  // SIGTERM ignored
// "line 1" .. "line N" to standard error, one every 100 ms, counting the
// writes that fail; then writes that count to <root>/logging_done and runs on.
// With "N after-bad-line", first the lines "before" and one that is not UTF-8.
inline constexpr std::string_view KEEPS_LOGGING = "keeps_logging.sh";
inline constexpr std::string_view LOGGING_DONE = "logging_done";  // relative to the root
// Lines of 65,535 bytes without end, so that the log is always nearly full
// (6.4 MB) and always changing.
inline constexpr std::string_view WIDE_LINES = "wide_lines.sh";
inline constexpr std::string_view SUBDIRECTORY = "sub";
inline constexpr std::string_view DEEP_SLEEPER = "sub/deep/sleeper.sh";
inline constexpr std::string_view LINK_OUT = "link_out.sh";  // symlink to ../outside/sleeper.sh

// Beside the service's directory, relative to the workspace root:
inline constexpr std::string_view OUTSIDE_SLEEPER = "outside/sleeper.sh";
inline constexpr std::string_view LINK_IN = "outside/link_in.sh";  // symlink to ../svc/sleeper.sh
inline constexpr std::string_view SIBLING_SLEEPER = "svc2/sleeper.sh";
// A directory put first on the service's PATH. It holds a print_args.sh that
// prints "decoy", and only_on_path.sh, which exists nowhere else.
inline constexpr std::string_view DECOY_DIR = "decoy";
inline constexpr std::string_view ONLY_ON_PATH = "only_on_path.sh";

// Writes every script into the workspace whose root is `root` (service
// directory `root`/svc).
Result<void> install_core_scripts(const std::filesystem::path& root);

// The two links above, LINK_OUT and LINK_IN.
Result<void> install_core_links(const std::filesystem::path& root);

}  // namespace orvane::e2e::core
