#include "cores/core_scripts.h"

#include <fstream>
#include <string>
#include <system_error>

namespace orvane::e2e::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view RECORD_PID = "#!/bin/sh\necho $$ >> '@ROOT@/core_pids'\n";

struct Script {
  std::string_view path;  // relative to the workspace root
  std::string_view body;  // after the line that records the pid
  fs::perms mode = fs::perms(0755);
  bool record_pid = true;
};

const Script SCRIPTS[] = {
    {"svc/sleeper.sh", "exec sleep 300\n"},
    {"svc/print_args.sh",
     "printf 'argc=%s\\n' \"$#\" >&2\n"
     "for a in \"$@\"; do printf 'arg=[%s]\\n' \"$a\" >&2; done\n"
     "exec sleep 300\n"},
    {"svc/print_context.sh",
     "printf 'cwd=%s\\n' \"$(pwd -P)\" >&2\n"
     "printf 'mark=%s\\n' \"$ORVANE_E2E_MARK\" >&2\n"
     "exec sleep 300\n"},
    {"svc/emit.sh", "printf \"$1\" >&2\n"},
    {"svc/emit_and_wait.sh",
     "printf \"$1\" >&2\n"
     "echo $$ >> '@ROOT@/emitted'\n"
     "exec sleep 300\n"},
    {"svc/stdout_and_stderr.sh",
     "printf 'to-stdout\\n'\n"
     "printf 'to-stderr\\n' >&2\n"
     "exec sleep 300\n"},
    {"svc/long_line.sh",
     "head -c \"$1\" /dev/zero | tr '\\0' a >&2\n"
     "printf '\\303\\251tail\\n' >&2\n"
     "exec sleep 300\n"},
    {"svc/count_lines.sh", "seq 1 \"$1\" >&2\nexec sleep 300\n"},
    {"svc/exit_now.sh", "exit 0\n"},
    {"svc/not_executable.sh", "exit 0\n", fs::perms(0644)},
    {"svc/flood.sh",
     "set -- $1\n"
     "if [ \"$1\" = lines ]; then\n"
     // yes ends when head has what it wants: its next write fails and it says
     // so on its standard error, which is the core's; that message is not part
     // of the flood.
     "  yes 'one line of a flood of forty bytes ....' 2>/dev/null | head -c \"$2\" >&2\n"
     "else\n"
     "  head -c \"$2\" /dev/zero | tr '\\0' a >&2\n"
     "fi\n"
     "printf '\\nflood-end\\n\\377 not UTF-8\\n' >&2\n"
     "seq 1 10000 | sed 's/^/after the invalid line /' >&2\n"},
    {"svc/spawn_child.sh",
     "sh -c \"echo \\$\\$ >> '@ROOT@/core_pids'\n"
     "  while [ ! -e '@ROOT@/release' ]; do sleep 0.05; done\n"
     "  echo orphan-line >&2\n"
     "  exec sleep 300\" &\n"
     "echo core-line >&2\n"
     "exec sleep 300\n"},
    {"svc/count_on_release.sh",
     "while [ ! -e '@ROOT@/release' ]; do sleep 0.05; done\n"
     "seq 1 \"$1\" >&2\n"
     "echo $$ >> '@ROOT@/emitted'\n"
     "exec sleep 300\n"},
    {"svc/ignores_term.sh", "trap '' TERM\nexec sleep 300\n"},
    {"svc/keeps_logging.sh",
     "set -- $1\n"
     "if [ \"${2:-}\" = after-bad-line ]; then printf 'before\\n\\377bad\\n' >&2; fi\n"
     "failed=0 i=1\n"
     "while [ \"$i\" -le \"$1\" ]; do\n"
     "  echo \"line $i\" >&2 || failed=$((failed + 1))\n"
     "  i=$((i + 1))\n"
     "  sleep 0.1\n"
     "done\n"
     "echo \"$failed\" > '@ROOT@/logging_done'\n"
     "exec sleep 300\n"},
    {"svc/wide_lines.sh", "while :; do head -c 65535 /dev/zero | tr '\\0' x >&2; echo >&2; done\n"},
    {"svc/bad_interpreter.sh", "#!/nonexistent/interpreter\n", fs::perms(0755), false},
    {"svc/sub/deep/sleeper.sh", "exec sleep 300\n"},
    {"outside/sleeper.sh", "exec sleep 300\n"},
    {"svc2/sleeper.sh", "exec sleep 300\n"},
    {"decoy/print_args.sh", "printf 'decoy\\n' >&2\nexec sleep 300\n"},
    {"decoy/only_on_path.sh", "printf 'decoy\\n' >&2\nexec sleep 300\n"},
};

std::string expand(std::string text, const std::string& root) {
  const std::string marker = "@ROOT@";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
    text.replace(at, marker.size(), root);
    at += root.size();
  }
  return text;
}

Result<void> write_script(const fs::path& root, const Script& script) {
  fs::path path = root / script.path;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string text = script.record_pid ? std::string(RECORD_PID) : std::string();
  text += script.body;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << expand(text, root.string());
  out.close();
  if (!out) {
    return Error{"cannot write " + path.string()};
  }
  fs::permissions(path, script.mode, ec);
  if (ec) {
    return Error{"cannot chmod " + path.string() + ": " + ec.message()};
  }
  return {};
}

}  // namespace

Result<void> install_core_scripts(const fs::path& root) {
  for (const Script& script : SCRIPTS) {
    if (auto written = write_script(root, script); !written) {
      return written;
    }
  }
  return install_core_links(root);
}

Result<void> install_core_links(const fs::path& root) {
  std::error_code ec;
  fs::create_symlink("../outside/sleeper.sh", root / "svc" / LINK_OUT, ec);
  if (!ec) {
    fs::create_symlink("../svc/sleeper.sh", root / LINK_IN, ec);
  }
  if (ec) {
    return Error{"cannot create symlinks: " + ec.message()};
  }
  return {};
}

}  // namespace orvane::e2e::core
