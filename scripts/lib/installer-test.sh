# shellcheck shell=bash
# Sourced by the scripts that test the Windows installers under Wine
# (test-windows-installer, test-windows-msi), after `cd` to the repository.
#
# installer_test_begin NAME BUILD_SCRIPT ARGS...: outside the test's network
# namespace, runs BUILD_SCRIPT and runs the calling script again ($0 with ARGS)
# inside a namespace of its own. Inside it, makes a fresh Wine prefix in a
# temporary folder ($work), keeps its services up, ends every Wine process of
# it on exit (all in scripts/lib/wine.sh), sets install_dir_w / install_dir:
# the Windows and Linux paths of the service's folder under Program Files, and
# release_version, release_msi and release_setup: the previous release and
# its packages (scripts/lib/previous-windows-release.sh), which BUILD_SCRIPT
# is to build.
# shellcheck source=wine.sh
. scripts/lib/wine.sh
# shellcheck source=previous-windows-release.sh
. scripts/lib/previous-windows-release.sh
# shellcheck source=windows-installer.sh
. scripts/lib/windows-installer.sh  # ORVANE_VERSION

SERVICE=OrvaneHelperService
SERVICE_KEY='HKLM\System\CurrentControlSet\Services\OrvaneHelperService'
EVENT_SOURCE_KEY='HKLM\System\CurrentControlSet\Services\EventLog\Application\OrvaneHelperService'
started=$SECONDS

installer_test_begin() {
  test_name=$1
  local build_script=$2
  shift 2
  if outside_wine_namespace; then
    sign_with_throwaway_certificate
    "$build_script"
    wine_enter_namespace "$@"
  fi
  build=$PWD/build/windows
  local release
  release=$(previous_windows_release) || exit 1
  read -r release_version release_msi release_setup <<<"$release"
  make_wine_prefix "$test_name"
  # icacls is Wine's stub, which does nothing: the recorder in its place
  # (tests/platform/win32/programs/record_command.cpp) notes what the
  # installers ask of it.
  export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;icacls.exe=n"

  log "preparing a Wine prefix"
  # Wine's service manager, started by the keeper, notes the recovery it is
  # given (and keeps none of it): its trace is the only record of it. Wine
  # keeps no event log either: the service's record is the eventlog trace
  # channel of the service, which inherits the manager's setting and standard
  # error (scripts/test-windows).
  WINEDEBUG=-all,fixme+service,+eventlog start_wine_keeper "$build/tests/orvane_test_core.exe" \
    "$work/wine-stderr.log" || exit 1
  log "prefix ready in $((SECONDS - started)) s"
  cp "$build/tests/orvane_record_command.exe" "$WINEPREFIX/drive_c/windows/system32/icacls.exe"
  recorded_commands=$WINEPREFIX/drive_c/orvane-recorded-commands.txt
  refuse_commands=$WINEPREFIX/drive_c/orvane-refuse-commands
  # Said when it fails (it once ended a run without a word), with what Wine
  # wrote on standard error.
  local program_files
  if ! program_files=$(wine cmd /c 'echo %ProgramW6432%' 2>"$work/program-files.log" | tr -d '\r') ||
     [ -z "$program_files" ]; then
    log "Wine's cmd did not say where Program Files is:"
    cat "$work/program-files.log" >&2
    exit 1
  fi
  install_dir_w="$program_files\\Orvane Helper Service"
  if ! install_dir=$(winepath -u "$install_dir_w" 2>"$work/program-files.log"); then
    log "winepath did not translate $install_dir_w:"
    cat "$work/program-files.log" >&2
    exit 1
  fi
}

# The packages under test are built signed, as a fleet builds them
# (scripts/sign-windows-file), with a certificate and key made for this run
# alone and thrown away with the build folder's next run: the key is no
# secret, and no key is kept in the repository.
sign_with_throwaway_certificate() {
  . scripts/lib/packages.sh
  install_missing openssl osslsigncode
  local dir=$PWD/build/windows/test-signing
  rm -rf "$dir"
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Orvane Helper Service test signing' \
    -addext extendedKeyUsage=codeSigning -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
  export ORVANE_SIGN_CERT=$dir/cert.pem ORVANE_SIGN_KEY=$dir/key.pem
}

# signed_for_this_run FILE: yes when FILE carries an Authenticode signature
# that the run's certificate verifies, with the file's digest matching it.
signed_for_this_run() {
  if osslsigncode verify -CAfile "$ORVANE_SIGN_CERT" -in "$1" >/dev/null 2>&1; then
    echo yes
  else
    echo no
  fi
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
event_source_removed() { ! wine reg query "$EVENT_SOURCE_KEY" >/dev/null 2>&1; }
# The value of a registry entry, as `reg query` prints it (type and data).
reg_value() {
  wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p"
}

# What the installers asked of icacls, one command a line: the folder given
# (a trailing "\." dropped), then the arguments.
folder_commands() {
  tr -d '\r' 2>/dev/null <"$recorded_commands" | sed 's/\\\. / /'
}
wanted_folder_commands() {
  printf '%s %s\n' "$install_dir_w" "$ORVANE_FOLDER_OWNER_ARGS" "$install_dir_w" "$ORVANE_FOLDER_RESET_ARGS" \
    "$install_dir_w" "$ORVANE_FOLDER_GRANT_ARGS"
}

# mark_wine_log: what Wine's processes write from now on is what
# wine_log_since_mark prints (all of it until the first mark).
mark_wine_log() { wine_log_mark=$(wc -l <"$work/wine-stderr.log"); }
wine_log_since_mark() { tail -n "+$((${wine_log_mark:-0} + 1))" "$work/wine-stderr.log" | tr -d '\r'; }

# Whether the service manager was given the recovery (ChangeServiceConfig2W)
# since the mark: Wine's notes it in its trace, with the reset period only (so
# the actions themselves are for a real machine: docs/hardening.md).
recovery_given() {
  wine_log_since_mark | grep -aq 'SERVICE_CONFIG_FAILURE_ACTIONS not implemented: period 86400 '
}
# Whether the service's record says since the mark that this tree's version
# started (Wine's trace quotes the event's text).
start_recorded() {
  wine_log_since_mark | grep -a ':eventlog:ReportEventW ' |
    grep -qF "\"Orvane Helper Service $ORVANE_VERSION started\""
}

# The DisplayVersion of every entry of Programs and Features named after the
# service, one a line.
listed_versions() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { name = ""; version = "" }
         $1 == "DisplayName" { $1 = ""; $2 = ""; name = substr($0, 3) }
         $1 == "DisplayVersion" { version = $3 }
         name == "Orvane Helper Service" && version != "" { print version; name = "" }' | sort
}
# How many services' command lines name the service's executable.
registered_services() {
  wine reg query 'HKLM\System\CurrentControlSet\Services' /s 2>/dev/null | tr -d '\r' |
    grep -c -i '^ *ImagePath .*orvane-helper-service\.exe' || true
}

# The checks of a fresh installation, common to both installers. The command
# line is the quoted path of the executable unless the caller sets
# image_path_form and image_path otherwise.
check_service_registered() {
  local image_path_form=${image_path_form:-the quoted path}
  local image_path=${image_path:-"\"$install_dir_w\\orvane-helper-service.exe\""}
  check "the service is in Program Files" yes \
    "$([ -f "$install_dir/orvane-helper-service.exe" ] && echo yes || echo "no: $install_dir")"
  # The pages for administrators, core authors and client authors; an
  # uninstallation removes them with the folder (check_service_removed).
  check "the pages are beside it, in docs" "operations.md hardening.md cores.md clients.md openapi.yaml" \
    "$(for page in operations.md hardening.md cores.md clients.md openapi.yaml; do
         [ -f "$install_dir/docs/$page" ] && printf '%s ' "$page"; done | sed 's/ $//')"
  check "registered as an own-process service" "REG_DWORD 0x10" "$(reg_value "$SERVICE_KEY" Type)"
  check "started automatically" "REG_DWORD 0x2" "$(reg_value "$SERVICE_KEY" Start)"
  # (Windows stores it as REG_EXPAND_SZ, Wine as REG_SZ.)
  check "its command line is $image_path_form" "$image_path" \
    "$(reg_value "$SERVICE_KEY" ImagePath | sed 's/^REG_[A-Z_]* //')"
  check "it has a display name" "REG_SZ Orvane Helper Service" "$(reg_value "$SERVICE_KEY" DisplayName)"
  local description
  description=$(reg_value "$SERVICE_KEY" Description)
  check "it has a description" yes "$([[ "$description" == "REG_SZ Starts and watches"* ]] && echo yes || echo "$description")"
  check "its folder is secured: owner, no explicit grant, then SYSTEM, Administrators, Users" \
    "$(wanted_folder_commands)" "$(folder_commands)"
  check "its recovery is given to the service manager" yes "$(recovery_given && echo yes || echo no)"
  check "no FailureActions value is written by hand" "" "$(reg_value "$SERVICE_KEY" FailureActions)"
  # The record's event source: its texts are in the executable's message table.
  # (The NSIS installer writes the path as REG_EXPAND_SZ, wixl as REG_SZ.)
  check "the event source's message file is the service" "$install_dir_w\\orvane-helper-service.exe" \
    "$(reg_value "$EVENT_SOURCE_KEY" EventMessageFile | sed 's/^REG_[A-Z_]* //')"
  check "the event source takes errors, warnings and information" "REG_DWORD 0x7" \
    "$(reg_value "$EVENT_SOURCE_KEY" TypesSupported)"
  check "the control API answers ping" ok "$(wait_until 30 ping_answers && echo ok)"
  check "the service manager shows it running" yes \
    "$(wine sc query "$SERVICE" 2>/dev/null | grep -q RUNNING && echo yes || echo no)"
}

# check_refused_folder NAME COMMAND...: with icacls failing, the installation
# (COMMAND) fails and leaves no service behind; the recorder is then reset.
check_refused_folder() {
  local name=$1 status=0
  shift
  touch "$refuse_commands"
  "$@" >"$work/refused.log" 2>&1 || status=$?
  rm -f "$refuse_commands" "$recorded_commands"
  check "$name fails when its folder cannot be secured" yes "$([ "$status" -ne 0 ] && echo yes || echo "no: $status")"
  check "and registers no service" ok "$(wait_until 20 service_unregistered && echo ok)"
  check "and leaves no service executable" no \
    "$([ -f "$install_dir/orvane-helper-service.exe" ] && echo yes || echo no)"
}

# check_foreign_folders_refused NAME STATUS: an install into a folder that already
# holds files and no earlier installation is refused before anything is
# changed. The caller defines install_into WINDOWS_FOLDER, which runs its
# installer silently into that folder. Each case plants files, runs it, and
# finds it failed with exit status STATUS (or, with STATUS "said", with any
# failure whose output gives the setup helper's reason), no service registered, icacls never asked to touch the
# folder, and the planted files and their modes as they were.
check_foreign_folders_refused() {
  local name=$1 want_status=$2 folder_w folder planted status before
  # Each case: the Windows folder, then the files planted there. A planted
  # copy of the service's executable does not make the folder an earlier
  # installation: no service runs it.
  local cases=(
    'C:\Data|notes.txt version.dll'
    "$install_dir_w|orvane-helper-service.exe version.dll"
  )
  for entry in "${cases[@]}"; do
    folder_w=${entry%%|*}
    planted=${entry#*|}
    folder=$(winepath -u "$folder_w" 2>/dev/null)
    mkdir -p "$folder"
    for file in $planted; do
      printf 'planted as %s\n' "$file" >"$folder/$file"
    done
    chmod 0644 "$folder"/*
    before=$(cd "$folder" && sha256sum -- * && stat -c '%n %a' -- *)
    rm -f "$recorded_commands"
    status=0
    install_into "$folder_w" >"$work/foreign-folder.log" 2>&1 || status=$?
    if [ "$want_status" = said ]; then
      check "$name into $folder_w holding $planted fails, saying why" yes \
        "$([ "$status" -ne 0 ] && grep -q 'already holds files' "$work/foreign-folder.log" &&
          echo yes || echo "no: $status")"
    else
      check "$name into $folder_w holding $planted fails" "$want_status" "$status"
    fi
    check "and registers no service" ok "$(wait_until 20 service_unregistered && echo ok)"
    check "and never asks icacls to touch the folder" "" "$(folder_commands)"
    check "and leaves the planted files as they were" "$before" \
      "$(cd "$folder" && sha256sum -- * && stat -c '%n %a' -- *)"
    rm -rf "$folder"
  done
}

# The checks after an uninstallation, common to both installers.
check_service_removed() {
  check "the service is unregistered" ok "$(wait_until 30 service_unregistered && echo ok)"
  check "its process has ended" ok "$(wait_until 20 service_gone && echo ok)"
  check "the port is free" ok "$(wait_until 10 port_free && echo ok)"
  check "its folder is removed" ok "$(wait_until 20 uninstalled && echo ok)"
  check "the event source is removed" ok "$(wait_until 10 event_source_removed && echo ok)"
}

# check_new_process OLD_PID: one service process runs, and not OLD_PID.
check_new_process() {
  local pid
  pid=$(service_pids)
  check "one service process, a new one" "1 new" \
    "$(printf '%s\n' "$pid" | grep -c .) $([ "$pid" != "$1" ] && echo new || echo same)"
}

# check_release_installed: the previous release, just installed, runs.
check_release_installed() {
  check "the control API answers ping" ok "$(wait_until 30 ping_answers && echo ok)"
  check "one service registered" 1 "$(registered_services)"
  check "Programs and Features lists $release_version" "$release_version" "$(listed_versions)"
}

# check_upgraded OLD_PID: after this tree's package was installed over the
# previous release's service (OLD_PID) with the Wine log marked before, it is
# installed as on a fresh machine (the release's own settings, such as its
# hand-written FailureActions value, gone) and the only one.
check_upgraded() {
  check_service_registered
  check_new_process "$1"
  check "one service registered" 1 "$(registered_services)"
  # The packages carry the staged copy, signed (stage_windows_programs).
  check "the executable is this tree's" yes \
    "$(cmp -s "$install_dir/orvane-helper-service.exe" "$build/package/orvane-helper-service.exe" && echo yes || echo no)"
  check "Programs and Features lists $ORVANE_VERSION only" "$ORVANE_VERSION" "$(listed_versions)"
  check "the record says $ORVANE_VERSION started" ok "$(wait_until 10 start_recorded && echo ok)"
}
