#!/usr/bin/env bash
# Checks an upgrade of the Debian package over an older version (the same
# package relabelled 0.0.9-1), in throwaway roots (dpkg --root); the machine's
# own system and dpkg database are left as they were:
#   - dpkg upgrades it: the old prerm and the new postinst run, the new files
#     replace the old, the unit stays enabled, and an administrator's
#     "systemctl disable" is kept across a later upgrade;
#   - where systemd runs, the upgrade restarts a running service: the older
#     service runs from the root under a stand-in for systemd that restarts
#     the way systemd does with KillMode=process (SIGTERM to the service
#     process only, then ExecStart again), with a core it started; the
#     package is unpacked over it and the new postinst configures it as dpkg
#     would outside a throwaway root. Afterwards the core, which writes a line
#     to its standard error every 100 ms, still runs and goes on writing, and
#     the new service, from the new file, answers.
# The service part runs in namespaces of its own (mount, network, process), so
# that it meets no other service on 127.0.0.1:47890 and leaves no process
# behind. Needs root or unprivileged user namespaces. Takes about 15 s.
#
# usage: deb_upgrade_test.sh BUILD_DIR
# Closes with "N passed, N failed".
set -euo pipefail

if [ -n "${ORVANE_DEB_UPGRADE_INSIDE:-}" ]; then
  # Inside the namespaces: the service part, with the package and the older
  # one already made by the part below.
  build=$1 work=$2 deb=$3 old_deb=$4
  test_name=deb-upgrade-test
  . "$(dirname "$0")/lib.sh"
  repo=$(cd "$(dirname "$0")/../.." && pwd)
  version=$(deb_version "$build")
  ip link set lo up
  mount -t tmpfs tmpfs /run
  mkdir -p /run/systemd/system

  root=$work/running-root
  new_root "$root"
  dpkg_root "$root" -i "$old_deb" >"$work/dpkg-old.log" 2>&1 || { cat "$work/dpkg-old.log"; exit 1; }
  # A core beside the service that logs a line to its standard error every
  # 100 ms until it is ended, and counts its lines in a file. An ordinary
  # program: it does nothing about a reader that goes away.
  core=$root$SERVICE_DIR/logging-core
  cat >"$core" <<EOF
#!/bin/sh
echo \$\$ >"$work/core.pid"
i=0
while :; do
  i=\$((i + 1))
  echo "core line \$i (started with \$1)" >&2
  echo "\$i" >"$work/core.count"
  sleep 0.1
done
EOF
  chmod +x "$core"

  service_pid() { pgrep -xf "$root$EXECUTABLE" || true; }
  ping_answers() { [ "$(curl -s -m 2 http://127.0.0.1:47890/ping 2>/dev/null)" == pong ]; }

  # Stand-ins for systemd's tools: they record their calls; a restart ends the
  # service process alone (KillMode=process) and starts the unit's ExecStart,
  # as found in the root, under the local stand-in service manager.
  stubs=$work/stubs
  mkdir -p "$stubs"
  for tool in systemctl deb-systemd-helper; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\nexit 0\n' "$tool" >"$stubs/$tool"
  done
  cat >"$stubs/deb-systemd-invoke" <<'EOF'
#!/bin/bash
echo "deb-systemd-invoke $*" >>"$CALLS"
[ "$1" = restart ] || exit 0
pid=$(pgrep -xf "$ROOT$EXECUTABLE")
kill -TERM "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
exec_start=$(sed -n 's/^ExecStart=//p' "$ROOT/usr/lib/systemd/system/$UNIT")
setsid "$SERVICE_MANAGER" "$ROOT$exec_start" >>"$SERVICE_LOG" 2>&1 </dev/null &
EOF
  chmod +x "$stubs"/*

  log "the older service, running a core"
  "$repo/scripts/service-manager" "$root$EXECUTABLE" >>"$work/service.log" 2>&1 </dev/null &
  check "the older service answers" ok "$(wait_until 20 ping_answers && echo ok)"
  old_pid=$(service_pid)
  reply=$(curl -s -H 'Content-Type: application/json' \
    -d "{\"path\":\"$core\",\"arg\":\"before the upgrade\"}" http://127.0.0.1:47890/start)
  check "it starts the core" "" "$reply"
  core_running() { [ -s "$work/core.pid" ]; }
  wait_until 10 core_running || true
  core_pid=$(cat "$work/core.pid" 2>/dev/null || echo none)
  old_logs_have_lines() { [[ "$(curl -s http://127.0.0.1:47890/logs)" == *"core line 2 "* ]]; }
  check "its lines reach the older service" ok "$(wait_until 10 old_logs_have_lines && echo ok)"

  log "upgrade to the package under test"
  dpkg_root "$root" --unpack "$deb" >"$work/dpkg-unpack.log" 2>&1 && status=0 || status=$?
  check "dpkg --unpack over the running service" 0 "$status"
  check "the running service's file was replaced" "$root$EXECUTABLE (deleted)" \
    "$(readlink "/proc/$old_pid/exe")"
  calls=$work/calls
  : >"$calls"
  env -u DPKG_ROOT PATH="$stubs:$PATH" CALLS="$calls" ROOT="$root" EXECUTABLE="$EXECUTABLE" UNIT="$UNIT" \
    SERVICE_MANAGER="$repo/scripts/service-manager" SERVICE_LOG="$work/service.log" \
    "$root/var/lib/dpkg/info/orvane-helper-service.postinst" configure 0.0.9-1 >/dev/null 2>&1 &&
    status=0 || status=$?
  check "the new postinst, configure 0.0.9-1" 0 "$status"
  check "it restarts the service" "deb-systemd-invoke restart $UNIT" \
    "$(grep deb-systemd-invoke "$calls" || true)"
  dpkg_root "$root" --configure orvane-helper-service >"$work/dpkg-configure.log" 2>&1 && status=0 || status=$?
  check "dpkg records the new version" "0 install ok installed $version" "$status $(installed_version "$root")"

  check "the new service answers" ok "$(wait_until 20 ping_answers && echo ok)"
  new_pid=$(service_pid)
  check "it is a new process" yes "$([ -n "$new_pid" ] && [ "$new_pid" != "$old_pid" ] && echo yes || echo no)"
  check "running the new file" "$root$EXECUTABLE" "$(readlink "/proc/$new_pid/exe" 2>&1)"
  # Alive: not a zombie left to this namespace's first process, nor gone. Any
  # other state counts, since a busy machine can catch the shell in a short
  # uninterruptible wait (D) while it writes its count file.
  core_alive() {
    local state
    [ "$core_pid" != none ] || return 1
    state=$(awk '{print $3}' "/proc/$core_pid/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [[ "$state" != [ZXx] ]]
  }
  check "the core the older service started still runs" yes "$(core_alive && echo yes || echo no)"
  # It went on writing to its standard error with the old service gone: a
  # write with no reader fails, and does not end it.
  count_now=$(cat "$work/core.count" 2>/dev/null || echo 0)
  core_logs_on() { [ "$(cat "$work/core.count" 2>/dev/null || echo 0)" -gt "$((count_now + 5))" ]; }
  check "and goes on logging" yes "$(wait_until 10 core_logs_on && echo yes || echo no)"
  # The new service knows nothing of it: its log is empty and a stop leaves it
  # (watched for a second, longer than a stop of its own core takes).
  check "the new service's log is empty" "" "$(curl -s http://127.0.0.1:47890/logs)"
  curl -s -X POST http://127.0.0.1:47890/stop >/dev/null
  core_ended() { ! core_alive; }
  check "and a stop leaves the core running" yes "$(wait_until 1 core_ended && echo no || echo yes)"
  end_checks
  exit
fi

build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/orvane-deb-upgrade-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
test_name=deb-upgrade-test
. "$(dirname "$0")/lib.sh"

log "building the package and an older one"
build_package "$build"
# The same package as version 0.0.9-1.
dpkg-deb -R "$deb" "$work/old"
sed -i 's/^Version: .*/Version: 0.0.9-1/' "$work/old/DEBIAN/control"
old_deb=$work/orvane-helper-service_0.0.9-1.deb
dpkg-deb --root-owner-group -Zxz -b "$work/old" "$old_deb" >/dev/null

log "upgrade in a throwaway root"
root=$work/root
new_root "$root"
dpkg_root "$root" -i "$old_deb" >"$work/dpkg-old.log" 2>&1 && status=0 || status=$?
check "dpkg --root -i of 0.0.9-1" "0 install ok installed 0.0.9-1" "$status $(installed_version "$root")"
dpkg_root "$root" -i "$deb" >"$work/dpkg-upgrade.log" 2>&1 && status=0 || status=$?
check "dpkg --root -i of the package over it" "0 install ok installed $version" \
  "$status $(installed_version "$root")"
[ "$status" -eq 0 ] || cat "$work/dpkg-upgrade.log"
check "the new executable is in place" "" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ".$EXECUTABLE" | cmp - "$root$EXECUTABLE" 2>&1)"
wants_link=$root/etc/systemd/system/multi-user.target.wants/$UNIT
check "the unit is still enabled" "/usr/lib/systemd/system/$UNIT" "$(readlink "$wants_link" 2>&1)"
rm "$wants_link"  # what "systemctl disable" does
dpkg_root "$root" -i "$deb" >"$work/dpkg-again.log" 2>&1 && status=0 || status=$?
check "after a disable, another upgrade" 0 "$status"
check "keeps the unit disabled" no "$([ -e "$wants_link" ] || [ -L "$wants_link" ] && echo yes || echo no)"

log "upgrade of a running service where systemd runs"
userns=()
[ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
inside=$(unshare --mount --net --pid --fork --mount-proc "${userns[@]}" \
  env ORVANE_DEB_UPGRADE_INSIDE=1 "$0" "$build" "$work" "$deb" "$old_deb" 2>&1) && status=0 || status=$?
printf '%s\n' "$inside" | grep -v -E '^[0-9]+ passed, [0-9]+ failed$' || true
inside_counts=$(printf '%s\n' "$inside" | sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p')
[ -n "$inside_counts" ] || check "the service part ran to its end" 0 "$status"
inside_counts=${inside_counts:-0 0}
passed=$((passed + ${inside_counts% *}))
failed=$((failed + ${inside_counts#* }))
[ "$status" -eq 0 ] || [ "$failed" -gt 0 ] || check "the service part" 0 "$status"

end_checks
