# shellcheck shell=bash
# Sourced, after `cd` to the repository, by the scripts that run the Windows
# build under Wine (scripts/test-windows, the installers' tests, bench/wine):
# the network namespace they run in, the fresh prefix, the process that keeps
# its services up, and the service's registration.
# shellcheck source=checks.sh
. scripts/lib/checks.sh  # wait_until

# outside_wine_namespace: true until wine_enter_namespace has run this script
# again inside a namespace of its own.
outside_wine_namespace() { [ -z "${ORVANE_WINE_NAMESPACE:-}" ]; }

# wine_enter_namespace ARGS...: installs what the run needs from Linux (curl,
# ss and ip) and runs the calling script again ($0 ARGS) in a new network
# namespace, so that the fixed port never meets a service another test or
# developer runs. Does not return.
wine_enter_namespace() {
  # shellcheck source=packages.sh
  . scripts/lib/packages.sh
  install_missing curl iproute2
  local as_user=()
  [ "$(id -u)" -eq 0 ] || as_user=(--map-root-user)
  exec unshare --net "${as_user[@]}" env ORVANE_WINE_NAMESPACE=1 "$0" "$@"
}

# make_wine_prefix NAME: inside the namespace, brings loopback up and makes a
# temporary folder ($work, /tmp/orvane-NAME.*) for a fresh prefix
# ($WINEPREFIX); on exit every process of the prefix is ended and the folder
# removed.
make_wine_prefix() {
  unset ORVANE_WINE_NAMESPACE  # not inherited by what runs from here
  ip link set lo up
  work=$(mktemp -d "/tmp/orvane-$1.XXXXXX")
  export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
  unset DISPLAY WAYLAND_DISPLAY
  trap remove_wine_prefix EXIT
}

remove_wine_prefix() {
  wineserver -k 2>/dev/null || true  # every process of this prefix: the service, cores, the keeper
  rm -rf "$work"
}

# start_wine_keeper TEST_CORE_EXE LOG_FILE: makes the Wine prefix ($WINEPREFIX)
# and keeps it up. Wine ends its services when its last ordinary process
# exits, and a service manager still shutting down meets the next one
# started, so one process (the test core, running on) keeps them up from the
# prefix's first boot to the end; $wine_keeper is its pid. It makes the prefix
# alone: a second Wine program started while the first creates it can fail.
# It says its argument on standard error once it runs; that standard error,
# LOG_FILE, is also the service manager's and so the services', where Wine
# reports a service that crashed. Any Wine program waits for the prefix's
# boot, so the last one here (the core, exiting at once) returns when it is
# done. If Wine starts nothing within 180 s, prints LOG_FILE and returns 1.
start_wine_keeper() {
  local core=$1 log_file=$2
  local deadline=$((SECONDS + 180))
  wine_keeper=
  until grep -q 'arg=\[mode:sleep\]' "$log_file" 2>/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "Wine did not start a program within 180 s:" >&2
      cat "$log_file" >&2 2>/dev/null || true
      return 1
    fi
    # Started again if it ended before it ran.
    if [ -z "$wine_keeper" ] || ! kill -0 "$wine_keeper" 2>/dev/null; then
      wine "$core" mode:sleep >/dev/null 2>>"$log_file" &
      wine_keeper=$!
    fi
    sleep 0.2
  done
  wine "$core" ready >/dev/null 2>&1
}

ping_answers() { [ "$(curl -s -m 2 http://127.0.0.1:47890/ping 2>/dev/null)" == pong ]; }
port_free() { ! ss -Hltn 'sport = :47890' | grep -q .; }
service_known() { wine sc query OrvaneHelperService >/dev/null 2>&1; }

# register_wine_service EXE_W: registers the service with Wine's service
# manager by the Windows path of its executable (quoted, as an installer
# writes it), starts it and waits up to 30 s for its answer to ping.
register_wine_service() {
  wine sc create OrvaneHelperService binPath= "\"$1\"" >/dev/null
  # Wine's service manager can answer "does not exist" for a moment after create.
  wait_until 20 service_known || true
  wine sc start OrvaneHelperService >/dev/null
  wait_until 30 ping_answers
}
