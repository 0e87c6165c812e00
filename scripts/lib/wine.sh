# Sourced by the scripts that run the Windows build under Wine.
#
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
