#!/usr/bin/env bash
# Runs the Debian package under a real systemd: Debian 12 booted with
# systemd-nspawn in a network namespace of its own (its 127.0.0.1:47890 is
# its own), the package installed with apt inside, and the promises only the
# manager keeps checked from there:
#   - the install enables and starts the unit; READY (Type=notify), the status
#     text, MainPID; the service answers;
#   - a core started through the API keeps running and writing after
#     "systemctl stop" (KillMode=process), and systemd says so in the journal;
#   - a service killed with SIGKILL or SIGSEGV is started again (Restart=),
#     and the core lives on; with its port taken it is restarted every 2 s,
#     past the start limit's count, until an administrator's starts reach
#     the limit, which reset-failed clears;
#   - what a core gets: the open-file limit, /etc and /var writable and /usr
#     not, NoNewPrivileges and the capabilities the unit takes away;
#   - the journal: the record's lines and fields, and a core's standard output
#     (under the service's name, but not in the record);
#   - the status text after a stop, and the STOPPING=1 the manager got;
#   - the record's count of the lines its rate limit dropped;
#   - an upgrade with a running core, a reboot of the container with the unit
#     enabled, remove and purge;
#   - an upgrade from the previous release (its .deb built from its tag, once,
#     and cached: scripts/lib/previous-release.sh) to this tree's, with a core
#     the old release started; and apt's answer to a downgrade.
# The root file system is made once with mmdebstrap from the machine's apt
# sources and kept in a cache (ORVANE_TEST_CACHE, by default
# /var/cache/orvane-helper-service-tests); a change of the package's
# dependencies makes a new one. Needs root. Installs systemd-container and
# mmdebstrap if missing. About 45 s with the caches; without them two and a
# half minutes for the root and a few more for the previous release's build.
#
# usage: systemd_container_test.sh BUILD_DIR
# Closes with "N passed, N failed".
set -euo pipefail

build=$(cd "$1" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
test_name=systemd-container-test
if [ "$(id -u)" -ne 0 ]; then
  echo "$test_name: needs root (systemd-nspawn)" >&2
  exit 1
fi
work=$(mktemp -d /tmp/orvane-systemd-test.XXXXXX)
machine=orvane-test-$$
nspawn_pid=
leader=

# The container is always ended and its files removed, whatever failed.
stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  kill -TERM "$nspawn_pid" 2>/dev/null || true  # nspawn: a clean shutdown
  local _
  for _ in $(seq 150); do
    kill -0 "$nspawn_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
  leader=
}
cleanup() {
  stop_container
  rm -rf "$work"
}
trap cleanup EXIT
# A timeout's SIGTERM (ctest's, timeout's) ends the script through exit, so
# that the container is ended too.
trap 'exit 143' TERM INT HUP

# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=../../scripts/lib/packages.sh
. "$repo/scripts/lib/packages.sh"

install_missing systemd-container mmdebstrap

log "building the package"
build_package "$build"

# shellcheck source=../../scripts/lib/previous-release.sh
. "$repo/scripts/lib/previous-release.sh"
release=$(cd "$repo" && previous_release)
release_version=${release%% *}
log "the previous release, $release_version: its package"
release_deb=$(cd "$repo" && previous_release_deb)

# The root: systemd and the tools the test uses inside, with what the two
# packages depend on, so that apt installs them with no network.
include=$( (printf '%s\n' systemd systemd-sysv dbus curl procps
  for d in "$deb" "$release_deb"; do dpkg-deb -f "$d" Depends; done |
    tr ',' '\n' | sed 's/[(|].*//; s/ //g') | grep -v '^$' | sort -u | paste -sd,)
cache=${ORVANE_TEST_CACHE:-/var/cache/orvane-helper-service-tests}
tarball=$cache/bookworm-root-$(printf '%s' "$include" | sha256sum | cut -c1-12).tar
if [ ! -s "$tarball" ]; then
  log "making the Debian 12 root ($include)"
  mkdir -p "$cache"
  timeout 600 nice mmdebstrap --variant=minbase --format=tar --include="$include" \
    bookworm "$tarball.part" >"$work/mmdebstrap.log" 2>&1 || { cat "$work/mmdebstrap.log"; exit 1; }
  mv "$tarball.part" "$tarball"
fi
root=$work/root
mkdir "$root"
tar -C "$root" -xf "$tarball"
# The container's own name (without one systemd takes the host's).
echo "$machine" >"$root/etc/hostname"

# in_container COMMAND...: runs it inside the container, in all its
# namespaces. The host runs no machined to go through (systemctl -M).
in_container() {
  nsenter --target "$leader" --all \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 SYSTEMD_PAGER= "$@"
}

# boot: starts the container and waits until its systemd has finished starting.
boot() {
  systemd-nspawn --quiet --boot --private-network --register=no --keep-unit --console=read-only \
    --machine="$machine" --directory="$root" >>"$work/console.log" 2>&1 </dev/null &
  nspawn_pid=$!
  # No machined on the host to register with (--register=no), nor a manager
  # to make a scope for it (--keep-unit). nspawn stays the parent of the container's init (it reaps as a
  # subreaper), the one child it keeps.
  found_leader() {
    leader=$(pgrep -P "$nspawn_pid" | head -1)
    [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" == systemd ]
  }
  wait_until 30 found_leader || { cat "$work/console.log"; return 1; }
  system_running() {
    local state
    state=$(in_container systemctl is-system-running 2>/dev/null) || true
    [ "$state" == running ] || [ "$state" == degraded ]
  }
  wait_until 60 system_running || { cat "$work/console.log"; return 1; }
}

prop() {  # prop NAME: a property of the unit
  in_container systemctl show -P "$1" "$UNIT"
}
pid_alive() {  # pid_alive PID (as the container sees it): runs, not a zombie
  local state
  state=$(in_container sh -c "awk '{print \$3}' /proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [[ "$state" != [ZXx] ]]
}
ping_answers() {
  [ "$(in_container curl -s -m 2 http://127.0.0.1:47890/ping 2>/dev/null)" == pong ]
}
state_dir=/var/lib/orvane-helper-service
core_count() {  # 0 before the first count, and while the core rewrites it
  local count
  count=$(cat "$root$state_dir/core.count" 2>/dev/null) || true
  [[ "$count" =~ ^[0-9]+$ ]] || count=0
  echo "$count"
}
# core_writes_on: the core's count grows by more than five lines.
core_writes_on() {
  local from
  from=$(core_count)
  counted_on() { [ "$(core_count)" -gt "$((from + 5))" ]; }
  wait_until 10 counted_on
}
journal_has() {  # journal_has TEXT JOURNALCTL-ARGS...: a line of the unit's journal
  local text=$1 lines
  shift
  lines=$(in_container journalctl --no-pager -q "$@") || return 1
  [[ "$lines" == *"$text"* ]]
}

log "booting Debian 12 under systemd"
boot

# A core that says what it was given, then writes a line to its standard
# error every 100 ms and counts them in a file. An ordinary program: no signal
# handling, nothing done about a reader that goes away.
core=$SERVICE_DIR/probe-core
mkdir -p "$root$SERVICE_DIR"
cat >"$root$core" <<'EOF'
#!/bin/sh
echo $$ >core.pid
{
  touch /etc/orvane-core-probe && echo "etc writable" || echo "etc read-only"
  touch /var/tmp/orvane-core-probe && echo "var writable" || echo "var read-only"
  touch /usr/orvane-core-probe && echo "usr writable" || echo "usr read-only"
  grep -E '^(NoNewPrivs|CapBnd|CapEff):' /proc/self/status
  grep 'Max open files' /proc/self/limits | tr -s ' '
  echo "set-user-ID id -u: $(/usr/libexec/orvane-helper-service/setuid-id -u)"
} >core.facts 2>&1
echo "core standard output: started with $1"
i=0
while :; do
  i=$((i + 1))
  echo "core line $i" >&2
  echo "$i" >core.count
  sleep 0.1
done
EOF
chmod 755 "$root$core"
# A set-user-ID program of another user's (made from outside: the unit lets
# no core make one), for the core to run.
cp "$root/usr/bin/id" "$root$SERVICE_DIR/setuid-id"
chown 65534 "$root$SERVICE_DIR/setuid-id"
chmod 4755 "$root$SERVICE_DIR/setuid-id"

log "install"
cp "$deb" "$root/root/"
in_container apt-get install -y -q "/root/${deb##*/}" >"$work/apt-install.log" 2>&1 &&
  status=0 || status=$?
check "apt-get install of the package, with no network" 0 "$status"
[ "$status" -eq 0 ] || cat "$work/apt-install.log"
check "the unit is enabled" enabled "$(in_container systemctl is-enabled "$UNIT" 2>&1)"
check "and active" active "$(in_container systemctl is-active "$UNIT" 2>&1)"
# Type=notify: "active" means READY=1 came; the status text came with it.
check "the status text" "Serving the control API" "$(prop StatusText)"
main_pid=$(prop MainPID)
check "MainPID is the service's process" "$EXECUTABLE" \
  "$(in_container readlink "/proc/$main_pid/exe" 2>&1)"
check "the service answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"

log "a core, and what it was given"
reply=$(in_container curl -s -H 'Content-Type: application/json' \
  -d "{\"path\":\"$core\",\"arg\":\"under systemd\"}" http://127.0.0.1:47890/start || true)
check "the service starts the core" "" "$reply"
core_started() { [ -s "$root$state_dir/core.pid" ] && [ -s "$root$state_dir/core.count" ]; }
wait_until 10 core_started || true
core_pid=$(cat "$root$state_dir/core.pid" 2>/dev/null || echo none)
facts=$(cat "$root$state_dir/core.facts" 2>/dev/null || true)
check_contains "the core may write to /etc" "etc writable" "$facts"
check_contains "and to /var" "var writable" "$facts"
check_contains "not to /usr (ProtectSystem=yes)" "usr read-only" "$facts"
check "where a process outside the unit may" ok \
  "$(in_container sh -c 'touch /usr/orvane-outside-probe && rm /usr/orvane-outside-probe && echo ok' 2>&1)"
check_contains "it runs with NoNewPrivileges" "NoNewPrivs:"$'\t'"1" "$facts"
# NoNewPrivileges: the set-user-ID bit is ignored, the program runs as the
# core does, as root, and does not become the file's owner.
check_contains "a set-user-ID program it runs stays root" "set-user-ID id -u: 0" "$facts"
check_contains "its open-file limit is the unit's" "Max open files 8192 8192 files" "$facts"
# The capabilities the unit takes away are gone from the core's bounding set;
# the rest is the container's own (nspawn keeps fewer than a host has).
core_bound=$(sed -n 's/^CapBnd:\t//p' <<<"$facts")
init_bound=$(in_container sed -n 's/^CapBnd:\t//p' /proc/1/status)
taken=0
for bit in 22 25 35 33 32 30; do  # SYS_BOOT SYS_TIME WAKE_ALARM MAC_ADMIN MAC_OVERRIDE AUDIT_CONTROL
  taken=$((taken | (1 << bit)))
done
check "its bounding set is the container's less the unit's list" \
  "$(printf '%016x' $((16#${init_bound:-0} & ~taken)))" "${core_bound:-none}"
check "it keeps CAP_NET_ADMIN (network devices, routes)" 1 \
  "$(( (16#${core_bound:-0} >> 12) & 1 ))"
check "the core writes on" ok "$(core_writes_on && echo ok || echo no)"

log "the journal"
# The service's own record: lines of its identifier, with their fields.
record_has() { journal_has "$1" -t orvane-helper-service -o verbose; }
check "the record says it listens" ok \
  "$(wait_until 10 record_has 'MESSAGE=Orvane Helper Service is listening on 127.0.0.1:47890' && echo ok || echo no)"
check "and that it started the core" ok \
  "$(wait_until 10 record_has "ORVANE_CORE_PATH=$core" && echo ok || echo no)"
record=$(in_container journalctl --no-pager -q -t orvane-helper-service -o verbose ORVANE_EVENT_ID=10)
check_contains "with the core's process" "ORVANE_CORE_PID=$core_pid" "$record"
check_contains "and its argument's length" "ORVANE_ARG_LENGTH=13" "$record"
check_contains "event 10 is an information" "PRIORITY=6" "$record"
# A core's standard output is the service's: a stream to the journal, under
# the unit.
unit_has() { journal_has "$1" -u "$UNIT" -o cat; }
check "the core's standard output is in the unit's journal" ok \
  "$(wait_until 10 unit_has 'core standard output: started with under systemd' && echo ok || echo no)"
# It comes under the service's name, from the core's process; the record
# alone is the lines the service sent to the journal itself.
core_output=$(in_container journalctl --no-pager -q -u "$UNIT" -o verbose _TRANSPORT=stdout)
check_contains "it carries the service's name" "SYSLOG_IDENTIFIER=orvane-helper-service" "$core_output"
check_contains "and the core's process" "_PID=$core_pid" "$core_output"
check "the record alone holds none of it" "" \
  "$(in_container journalctl --no-pager -q -t orvane-helper-service _TRANSPORT=journal -o cat |
    grep -F 'core standard output' || true)"

log "stop"
# STOPPING=1 changes nothing that can be seen while systemctl stop runs (the
# unit is deactivating from the SIGTERM on, with or without it), so it is read
# where the manager notes each notification it gets: its debug log, on for the
# stop alone.
stopping_pid=$(prop MainPID)
log_level=$(in_container systemd-analyze log-level)
in_container systemd-analyze log-level debug
in_container systemctl stop "$UNIT" && status=0 || status=$?
in_container systemd-analyze log-level "$log_level"
check "systemctl stop" 0 "$status"
check "the service told the manager it is stopping" ok \
  "$(wait_until 10 unit_has "Got notification message from PID $stopping_pid (STOPPING=1" && echo ok || echo no)"
check "the unit is inactive" inactive "$(in_container systemctl is-active "$UNIT" 2>&1)"
check "its status text says it stopped" \
  "Stopped at the service manager's request; a running core keeps running" "$(prop StatusText)"
check "the core still runs (KillMode=process)" yes "$(pid_alive "$core_pid" && echo yes || echo no)"
check "and goes on writing" ok "$(core_writes_on && echo ok || echo no)"
check "the record says why the service stopped" ok \
  "$(wait_until 10 record_has 'is stopping at the service manager' && echo ok || echo no)"
check "systemd says the core remains" ok \
  "$(wait_until 10 unit_has "Unit process $core_pid (probe-core) remains running after unit stopped." &&
    echo ok || echo no)"
check_contains "the inactive unit's group still lists it" "$core_pid /bin/sh $core" \
  "$(in_container systemctl status --no-pager "$UNIT" 2>&1)"
in_container systemctl start "$UNIT" && status=0 || status=$?
check "systemctl start" 0 "$status"
check "and notes the left-over process" ok \
  "$(wait_until 10 unit_has "Found left-over process $core_pid (probe-core) in control group while starting unit. Ignoring."$'\n''This usually indicates unclean termination of a previous run, or service implementation deficiencies.' &&
    echo ok || echo no)"
check "the new service answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
check "and does not know the old core" "" "$(in_container curl -s http://127.0.0.1:47890/logs)"

log "the record's rate limit"
# The lines that requests cause pass a rate limit: a burst past it drops
# lines, and the next line written follows one that counts them (event 90).
# Each burst is stops with no core known (the old one runs on); the first
# stop of the next burst, with the limit refilled, writes the count.
stop_burst() {
  in_container sh -c 'set --; for _ in $(seq 300); do set -- "$@" http://127.0.0.1:47890/stop; done
    curl -s -o /dev/null -d "" "$@"' || true
}
dropped_counted() {
  stop_burst
  [ -n "$(in_container journalctl --no-pager -q -t orvane-helper-service ORVANE_EVENT_ID=90 -o cat)" ]
}
check "a burst of requests: the record says how many lines it dropped" ok \
  "$(wait_until 30 dropped_counted && echo ok || echo no)"
dropped=$(in_container journalctl --no-pager -q -t orvane-helper-service -o verbose ORVANE_EVENT_ID=90 -n 1)
count=$(sed -n 's/^ *ORVANE_DROPPED=//p' <<<"$dropped")
check "the count is a number of lines" yes "$([[ "$count" =~ ^[1-9][0-9]*$ ]] && echo yes || echo "no: $count")"
check_contains "which its text gives" "MESSAGE=$count record line(s) dropped" "$dropped"
check_contains "event 90 is a warning" "PRIORITY=4" "$dropped"
check "the core lives on" yes "$(pid_alive "$core_pid" && echo yes || echo no)"

log "killed services are started again"
for sig in KILL SEGV; do
  before=$(prop MainPID)
  restarts=$(prop NRestarts)
  in_container kill -s "$sig" "$before"
  restarted() {
    local now
    now=$(prop MainPID)
    [ "$now" != 0 ] && [ "$now" != "$before" ] && [ "$(prop ActiveState)" == active ]
  }
  check "SIG$sig: the service is started again" ok "$(wait_until 30 restarted && echo ok || echo no)"
  check "SIG$sig: counted as a restart" "$((restarts + 1))" "$(prop NRestarts)"
  check "SIG$sig: the service answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
  check "SIG$sig: the core lives on" yes "$(pid_alive "$core_pid" && echo yes || echo no)"
done

log "a port taken: restarts and the start limit"
# Another program on the port (the service's executable, in a transient unit
# of its own): the service ends with status 1 and the unit restarts it every
# 2 s. systemd's start limit (5 starts within 10 s) counts from a
# reset-failed; restarts alone, each more than 2 s after the start before,
# never reach it, so they go on until the port is free and the service
# serves again by itself.
in_container systemctl stop "$UNIT"
in_container systemctl reset-failed "$UNIT" 2>/dev/null || true
in_container systemd-run --quiet --unit=orvane-port-holder --service-type=notify "$EXECUTABLE"
check "another program holds the port" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
in_container systemctl start "$UNIT" || true
unit_failed() { [ "$(prop ActiveState)" == failed ]; }
past_limit_or_failed() { [ "$(prop NRestarts)" -ge 6 ] || unit_failed; }
wait_until 60 past_limit_or_failed || true
restarts=$(prop NRestarts)
check "six restarts or more, past the limit's five starts, and the unit not failed" "yes not failed" \
  "$([ "$restarts" -ge 6 ] && echo yes || echo "no: $restarts") $(unit_failed && echo failed || echo not failed)"
check "the status text says it ended" "Ended with status 1; the journal says why" "$(prop StatusText)"
check_contains "the record says why the service ended" \
  "Orvane Helper Service cannot serve: error binding to 127.0.0.1:47890" \
  "$(in_container journalctl --no-pager -q -t orvane-helper-service _TRANSPORT=journal -o cat)"
in_container systemctl stop orvane-port-holder
serving() { [ "$(prop ActiveState)" == active ] && ping_answers; }
check "with the port free a restart serves" ok "$(wait_until 20 serving && echo ok || echo no)"
# Starts of an administrator's beside the restarts do reach the limit, and
# leave the unit failed until reset-failed.
in_container systemctl stop "$UNIT"
in_container systemd-run --quiet --unit=orvane-port-holder-2 --service-type=notify "$EXECUTABLE"
check "another program holds the port again" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
restart_until_failed() {
  in_container systemctl restart "$UNIT" 2>/dev/null || true
  unit_failed
}
check "with starts beside the restarts the limit leaves the unit failed" ok \
  "$(wait_until 60 restart_until_failed && echo ok || echo no)"
check "systemd says why" ok "$(unit_has 'Start request repeated too quickly.' && echo ok || echo no)"
in_container systemctl stop orvane-port-holder-2
in_container systemctl reset-failed "$UNIT"
in_container systemctl start "$UNIT" && status=0 || status=$?
check "reset-failed and a start" 0 "$status"
check "the service answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
check "the core lives on" yes "$(pid_alive "$core_pid" && echo yes || echo no)"

log "upgrade with a running core"
# The same package relabelled one version up.
dpkg-deb -R "$deb" "$work/next"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version+1/" "$work/next/DEBIAN/control"
next_deb=$root/root/orvane-helper-service_next.deb
dpkg-deb --root-owner-group -Zxz -b "$work/next" "$next_deb" >/dev/null
before=$(prop MainPID)
in_container apt-get install -y -q /root/orvane-helper-service_next.deb \
  >"$work/apt-upgrade.log" 2>&1 && status=0 || status=$?
check "apt-get install of the next version" 0 "$status"
[ "$status" -eq 0 ] || cat "$work/apt-upgrade.log"
check "it is installed" "install ok installed $version+1" \
  "$(in_container dpkg-query -W -f='${Status} ${Version}' orvane-helper-service 2>&1)"
after=$(prop MainPID)
check "the service was restarted" yes "$([ "$after" != 0 ] && [ "$after" != "$before" ] && echo yes || echo no)"
check "the new service answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
check "the core lives on" yes "$(pid_alive "$core_pid" && echo yes || echo no)"
check "and goes on writing" ok "$(core_writes_on && echo ok || echo no)"

log "reboot"
# A reboot ends every process, the core too; the enabled unit starts again.
in_container systemctl reboot || true
wait "$nspawn_pid" && status=0 || status=$?
# nspawn ends with status 133 when its container asks for a reboot.
check "the container asks for a reboot" 133 "$status"
nspawn_pid=
rm -f "$root$state_dir/core.pid" "$root$state_dir/core.count"
boot
check "after the reboot the service is active" active "$(in_container systemctl is-active "$UNIT" 2>&1)"
check "and answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"

log "a core's output is not the record"
# A core's standard output is a journal stream of its own, under an identifier
# of its own: a core that echoes its argument cannot make a client's text read
# as the record, not even under the record's identifier alone.
echo_core=$SERVICE_DIR/echo-core
printf '#!/bin/sh\necho "$1"\n' >"$root$echo_core"
chmod 755 "$root$echo_core"
forged='Core stopped: process 4242, "/forged"'
reply=$(in_container curl -s -H 'Content-Type: application/json' \
  -d "{\"path\":\"$echo_core\",\"arg\":\"Core stopped: process 4242, \\\"/forged\\\"\"}" \
  http://127.0.0.1:47890/start || true)
check "a core that echoes its argument starts" "" "$reply"
core_output_has() { journal_has "$1" -t orvane-helper-service-core -o cat; }
check "its line is under the cores' identifier" ok \
  "$(wait_until 10 core_output_has "$forged" && echo ok || echo no)"
check "and not under the record's" "" \
  "$(in_container journalctl --no-pager -q -t orvane-helper-service -o cat | grep -F "$forged" || true)"
check "the record has the start" ok \
  "$(wait_until 10 record_has "ORVANE_CORE_PATH=$echo_core" && echo ok || echo no)"
# A path holding a line feed: escaped in the message, its bytes in the field.
reply=$(in_container curl -s -H 'Content-Type: application/json' \
  -d '{"path":"/x\ny","arg":""}' http://127.0.0.1:47890/start || true)
check_contains "a path with a line feed is refused" "Path validation error" "$reply"
check "the message shows it escaped" ok \
  "$(wait_until 10 journal_has 'Core start refused: "/x\x0ay"' -t orvane-helper-service -o cat && echo ok || echo no)"
check_contains "the field holds its bytes" '"ORVANE_CORE_PATH":"/x\ny"' \
  "$(in_container journalctl --no-pager -q -t orvane-helper-service -o json ORVANE_EVENT_ID=11)"

log "who asked"
# An ordinary user's process starts a core and holds its connection until the
# record has the line: the line names that process and its user. It starts no
# other process meanwhile: one that holds a copy of the connection, even for
# the moment between a fork and an exec, is as much the requester as the one
# that opened it (docs/hardening.md, "Who asked").
body="{\"path\":\"$echo_core\",\"arg\":\"asked by nobody\"}"
in_container setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '
  mkfifo /tmp/asker.release
  exec 4<>/tmp/asker.release
  exec 3<>/dev/tcp/127.0.0.1/47890
  printf "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n%s" "${#1}" "$1" >&3
  echo $$ >/tmp/asker.pid
  read -r -t 30 -u 4 _' asker "$body" &
asker=$!
asker_known() { in_container test -s /tmp/asker.pid; }
wait_until 10 asker_known || true
asker_pid=$(in_container cat /tmp/asker.pid 2>/dev/null || echo none)
asked_by() { journal_has "; requested by process $asker_pid, user nobody (65534)" -t orvane-helper-service -o cat; }
wait_until 10 asked_by || true
check_contains "the start's line names the process and user that asked" \
  "; requested by process $asker_pid, user nobody (65534)" \
  "$(in_container journalctl --no-pager -q -t orvane-helper-service -o cat ORVANE_EVENT_ID=10 | tail -n 1)"
start_fields=$(in_container journalctl --no-pager -q -t orvane-helper-service -o json \
  ORVANE_EVENT_ID=10 ORVANE_REQUESTER_PID="$asker_pid" 2>/dev/null | tail -n 1)
check_contains "its fields: the user's id" '"ORVANE_REQUESTER_USER_ID":"65534"' "$start_fields"
check_contains "and name" '"ORVANE_REQUESTER_USER":"nobody"' "$start_fields"
in_container sh -c 'echo done >/tmp/asker.release' || true
wait "$asker" || true

log "remove and purge"
reply=$(in_container curl -s -H 'Content-Type: application/json' \
  -d "{\"path\":\"$core\",\"arg\":\"before the removal\"}" http://127.0.0.1:47890/start || true)
check "a core started before the removal" "" "$reply"
wait_until 10 core_started || true
core_pid=$(cat "$root$state_dir/core.pid" 2>/dev/null || echo none)
in_container apt-get remove -y -q orvane-helper-service >"$work/apt-remove.log" 2>&1 && status=0 || status=$?
check "apt-get remove" 0 "$status"
check "the service is stopped" inactive "$(in_container systemctl is-active "$UNIT" 2>&1)"
check "its executable is gone" no "$([ -e "$root$EXECUTABLE" ] && echo yes || echo no)"
check "the core still runs" yes "$(pid_alive "$core_pid" && echo yes || echo no)"
wants=/etc/systemd/system/multi-user.target.wants/$UNIT
check "remove keeps the unit's enablement" yes "$([ -L "$root$wants" ] && echo yes || echo no)"
in_container apt-get purge -y -q orvane-helper-service >"$work/apt-purge.log" 2>&1 && status=0 || status=$?
check "apt-get purge" 0 "$status"
check "purge forgets the enablement" no "$([ -L "$root$wants" ] && echo yes || echo no)"
check "dpkg knows the package no more" "" \
  "$(in_container dpkg-query -W -f='${Status}' orvane-helper-service 2>/dev/null || true)"

log "upgrade from the previous release, $release_version"
# From the purged state: what a machine with that release has, upgraded to
# this tree's package as an administrator does it.
in_container kill "$core_pid" 2>/dev/null || true
core_ended() { ! pid_alive "$core_pid"; }
wait_until 10 core_ended || true
rm -f "$root$state_dir"/core.*
installed() { in_container dpkg-query -W -f='${Status} ${Version}' orvane-helper-service 2>&1; }
# version_below A B: A is a lower version than B.
version_below() { [ "$1" != "$2" ] && [ "$(printf '%s\n%s\n' "$1" "$2" | sort -V | head -n1)" == "$1" ]; }
tree_version=${version%-*}
cp "$release_deb" "$root/root/"
in_container apt-get install -y -q "/root/${release_deb##*/}" >"$work/apt-release.log" 2>&1 &&
  status=0 || status=$?
check "apt-get install of $release_version" 0 "$status"
[ "$status" -eq 0 ] || cat "$work/apt-release.log"
check "it is installed" "install ok installed $release_version-1" "$(installed)"
check "the unit is enabled again" enabled "$(in_container systemctl is-enabled "$UNIT" 2>&1)"
check "and active" active "$(in_container systemctl is-active "$UNIT" 2>&1)"
check "the old service answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
release_pid=$(prop MainPID)
# record_of PID [MATCH...]: the record's lines from that process.
# This boot's only: the journal is kept across the reboot above, and process
# ids start again with each boot.
record_of() {
  in_container journalctl --no-pager -q -b -t orvane-helper-service "_PID=$1" _TRANSPORT=journal \
    "${@:2}" -o cat
}
start_line() { record_of "$1" ORVANE_EVENT_ID=1; }
if version_below "$release_version" 0.2.0; then
  # The record came with 0.2.0.
  check "$release_version keeps no record" "" "$(record_of "$release_pid")"
else
  release_started() { [ -n "$(start_line "$release_pid")" ]; }
  wait_until 10 release_started || true
  check "its record's start line" "Orvane Helper Service $release_version started" \
    "$(start_line "$release_pid")"
fi

# A core that writes nothing once started, and a child of it that writes a
# line to standard error every 100 ms, whose end the core notes. Both share
# the old service's pipe.
release_core=$SERVICE_DIR/release-core
cat >"$root$release_core" <<'EOF'
#!/bin/sh
echo $$ >release-core.pid
sh -c 'echo $$ >release-writer.pid; i=0
  while :; do i=$((i + 1)); echo "writer line $i" >&2; echo "$i" >release-writer.count; sleep 0.1; done'
echo "$?" >release-writer.status
exec sleep infinity
EOF
chmod 755 "$root$release_core"
reply=$(in_container curl -s -H 'Content-Type: application/json' \
  -d "{\"path\":\"$release_core\",\"arg\":\"\"}" http://127.0.0.1:47890/start || true)
check "$release_version starts a core" "" "$reply"
release_core_started() {
  [ -s "$root$state_dir/release-core.pid" ] && [ -s "$root$state_dir/release-writer.count" ]
}
wait_until 10 release_core_started || true
release_core_pid=$(cat "$root$state_dir/release-core.pid" 2>/dev/null || echo none)
writer_pid=$(cat "$root$state_dir/release-writer.pid" 2>/dev/null || echo none)
writer_logged() { [[ "$(in_container curl -s http://127.0.0.1:47890/logs)" == *"writer line"* ]]; }
check "whose lines it reads" ok "$(wait_until 10 writer_logged && echo ok || echo no)"

cp "$deb" "$root/root/"
in_container apt-get install -y -q "/root/${deb##*/}" >"$work/apt-from-release.log" 2>&1 &&
  status=0 || status=$?
check "apt-get install of this tree's package over it" 0 "$status"
[ "$status" -eq 0 ] || cat "$work/apt-from-release.log"
check "dpkg upgraded it, not reinstalled it" \
  "upgrade orvane-helper-service:amd64 $release_version-1 $version" \
  "$(in_container sh -c 'grep " upgrade orvane-helper-service:" /var/log/dpkg.log | tail -n1 | cut -d" " -f3-')"
check "it is installed" "install ok installed $version" "$(installed)"
after=$(prop MainPID)
check "the service was restarted" yes \
  "$([ "$after" != 0 ] && [ "$after" != "$release_pid" ] && echo yes || echo no)"
check "the new service answers" ok "$(wait_until 20 ping_answers && echo ok || echo no)"
tree_started() { [ -n "$(start_line "$after")" ]; }
wait_until 10 tree_started || true
check "its record's start line names $tree_version" "Orvane Helper Service $tree_version started" \
  "$(start_line "$after")"
check "the core that writes nothing lives on" yes \
  "$(pid_alive "$release_core_pid" && echo yes || echo no)"
check "and the new service does not know it" "" "$(in_container curl -s http://127.0.0.1:47890/logs)"
in_container curl -s -o /dev/null -d '' http://127.0.0.1:47890/stop || true
check "its stop leaves it running" yes "$(pid_alive "$release_core_pid" && echo yes || echo no)"
writer_ended() { [ -s "$root$state_dir/release-writer.status" ]; }
if version_below "$release_version" 0.2.0; then
  # Before 0.2.0 a core started with SIGPIPE at its default (CHANGELOG): once
  # the old service has ended, a core's next line to standard error kills it.
  check "$release_version's fault: the writer is killed by SIGPIPE (status 128 + 13) at its next line" 141 \
    "$(wait_until 10 writer_ended || true; cat "$root$state_dir/release-writer.status" 2>/dev/null || echo none)"
else
  check "the writer lives on" yes "$(pid_alive "$writer_pid" && echo yes || echo no)"
  writer_count() { cat "$root$state_dir/release-writer.count" 2>/dev/null || echo 0; }
  from=$(writer_count)
  writer_writes_on() { [ "$(writer_count)" -gt "$((from + 5))" ]; }
  check "and goes on writing" ok "$(wait_until 10 writer_writes_on && echo ok || echo no)"
fi

# Back to the old release: apt takes no lower version unasked.
in_container apt-get install -y -q "/root/${release_deb##*/}" >"$work/apt-downgrade.log" 2>&1 &&
  status=0 || status=$?
check "apt-get install -y of $release_version over it is refused" "refused" \
  "$([ "$status" -ne 0 ] && echo refused || echo "status $status")"
check_contains "apt says why" "Packages were downgraded and -y was used without --allow-downgrades" \
  "$(cat "$work/apt-downgrade.log")"
# Without -y it says so and asks; no answer is a no.
in_container sh -c "apt-get install -q '/root/${release_deb##*/}' </dev/null" \
  >"$work/apt-downgrade-asked.log" 2>&1 && status=0 || status=$?
asked=$(cat "$work/apt-downgrade-asked.log")
check_contains "apt-get install of it without -y names the downgrade" \
  "The following packages will be DOWNGRADED:"$'\n'"  orvane-helper-service" "$asked"
check "asks, and takes no answer for a no" "asked, refused" \
  "$([[ "$asked" == *"Do you want to continue? [Y/n] Abort."* ]] && echo asked || echo "not asked"), $(
    [ "$status" -ne 0 ] && echo refused || echo "status $status")"
check "$tree_version stays installed" "install ok installed $version" "$(installed)"
check "and its service untouched" "$after" "$(prop MainPID)"

end_checks
