# shellcheck shell=bash
# Sourced by the scripts that test the Windows installers under Wine
# (test-windows-installer, test-windows-msi), after `cd` to the repository.
#
# installer_test_begin NAME BUILD_SCRIPT ARGS...: outside the test's network
# namespace, runs BUILD_SCRIPT and runs the calling script again ($0 with ARGS)
# inside a namespace of its own. Inside it, makes a fresh Wine prefix in a
# temporary folder ($work), keeps its services up, ends every Wine process of
# it on exit (all in scripts/lib/wine.sh), and sets install_dir_w /
# install_dir: the Windows and Linux paths of the service's folder under
# Program Files.
# shellcheck source=wine.sh
. scripts/lib/wine.sh

SERVICE=OrvaneHelperService
SERVICE_KEY='HKLM\System\CurrentControlSet\Services\OrvaneHelperService'
started=$SECONDS

installer_test_begin() {
  test_name=$1
  local build_script=$2
  shift 2
  if outside_wine_namespace; then
    "$build_script"
    wine_enter_namespace "$@"
  fi
  build=$PWD/build/windows
  make_wine_prefix "$test_name"

  log "preparing a Wine prefix"
  start_wine_keeper "$build/tests/orvane_test_core.exe" "$work/wine-stderr.log" || exit 1
  log "prefix ready in $((SECONDS - started)) s"
  local program_files
  program_files=$(wine cmd /c 'echo %ProgramW6432%' 2>/dev/null | tr -d '\r')
  install_dir_w="$program_files\\Orvane Helper Service"
  install_dir=$(winepath -u "$install_dir_w" 2>/dev/null)
}

# Closes with "N passed, N failed"; fails if any check failed.
installer_test_end() {
  log "done in $((SECONDS - started)) s"
  end_checks
}

# This prefix's service processes only: other Wine services of the machine may
# run at the same time, and Program Files' path is the same in every prefix.
service_pids() {
  local pid
  for pid in $(pgrep -f 'orvane-helper-service\.exe'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
    fi
  done
}
service_gone() { [ -z "$(service_pids)" ]; }
service_unregistered() { ! wine reg query "$SERVICE_KEY" >/dev/null 2>&1; }
uninstalled() { [ ! -e "$install_dir" ]; }
# The value of a registry entry, as `reg query` prints it (type and data).
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p"
}

# The service's failure actions, decoded from its FailureActions value: "reset
# after N s" and, for each action, "restart after N ms" (or its type number).
failure_actions() {
  local hex
  hex=$(reg_value "$SERVICE_KEY" FailureActions | sed -n 's/^REG_BINARY //p' | tr -d ' ,')
  [ -n "$hex" ] || { echo "no FailureActions value"; return; }
  word() {  # word N: the Nth little-endian 32-bit word of the value
    local w=${hex:$(($1 * 8)):8}
    echo $((16#${w:6:2}${w:4:2}${w:2:2}${w:0:2}))
  }
  local out i count offset type
  out="reset after $(word 0) s"
  count=$(word 3)
  offset=$(($(word 4) / 4))
  for ((i = 0; i < count; i++)); do
    type=$(word $((offset + 2 * i)))
    [ "$type" -eq 1 ] && type=restart
    out+="; $type after $(word $((offset + 2 * i + 1))) ms"
  done
  echo "$out"
}
WANTED_FAILURE_ACTIONS="reset after 86400 s; restart after 5000 ms; restart after 5000 ms; restart after 5000 ms"

# The checks of a fresh installation, common to both installers. The command
# line is the quoted path of the executable unless the caller sets
# image_path_form and image_path otherwise.
check_service_registered() {
  local image_path_form=${image_path_form:-the quoted path}
  local image_path=${image_path:-"\"$install_dir_w\\orvane-helper-service.exe\""}
  check "the service is in Program Files" yes \
    "$([ -f "$install_dir/orvane-helper-service.exe" ] && echo yes || echo "no: $install_dir")"
  check "registered as an own-process service" "REG_DWORD 0x10" "$(reg_value "$SERVICE_KEY" Type)"
  check "started automatically" "REG_DWORD 0x2" "$(reg_value "$SERVICE_KEY" Start)"
  # (Windows stores it as REG_EXPAND_SZ, Wine as REG_SZ.)
  check "its command line is $image_path_form" "$image_path" \
    "$(reg_value "$SERVICE_KEY" ImagePath | sed 's/^REG_[A-Z_]* //')"
  check "it has a display name" "REG_SZ Orvane Helper Service" "$(reg_value "$SERVICE_KEY" DisplayName)"
  local description
  description=$(reg_value "$SERVICE_KEY" Description)
  check "it has a description" yes "$([[ "$description" == "REG_SZ Starts and watches"* ]] && echo yes || echo "$description")"
  check "restarted on failure: 5 s, three times, reset after a day" "$WANTED_FAILURE_ACTIONS" "$(failure_actions)"
  check "the control API answers ping" ok "$(wait_until 30 ping_answers && echo ok)"
  check "the service manager shows it running" yes \
    "$(wine sc query "$SERVICE" 2>/dev/null | grep -q RUNNING && echo yes || echo no)"
}

# The checks after an uninstallation, common to both installers.
check_service_removed() {
  check "the service is unregistered" ok "$(wait_until 30 service_unregistered && echo ok)"
  check "its process has ended" ok "$(wait_until 20 service_gone && echo ok)"
  check "the port is free" ok "$(wait_until 10 port_free && echo ok)"
  check "its folder is removed" ok "$(wait_until 20 uninstalled && echo ok)"
}
