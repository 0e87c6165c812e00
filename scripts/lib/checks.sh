# shellcheck shell=bash
# Sourced by the shell tests (scripts/test-windows, the installers' under Wine,
# the package's) and bench/wine: the checks they count, the wait for an event
# with a deadline, and a line of progress named after the script.

passed=0
failed=0

check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
    printf 'ok     %s\n' "$1"
  else
    failed=$((failed + 1))
    # Quoted so that stray spaces and carriage returns show, but for lists of
    # lines, which read better as they are.
    if [[ "$2$3" == *$'\n'* ]]; then
      printf 'FAILED %s\n       want: %s\n       got:  %s\n' "$1" "$2" "$3"
    else
      printf 'FAILED %s\n       want: %q\n       got:  %q\n' "$1" "$2" "$3"
    fi
  fi
}

check_contains() {  # check_contains NAME NEEDLE TEXT
  if [[ "$3" == *"$2"* ]]; then
    check "$1" ok ok
  else
    check "$1" "text containing $2" "$3"
  fi
}

check_true() {  # check_true NAME COMMAND...
  local name=$1
  shift
  if "$@"; then check "$name" ok ok; else check "$name" ok "not so: $*"; fi
}

wait_until() {  # wait_until SECONDS COMMAND...: polls until the command succeeds
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

log() { printf '%s: %s\n' "${0##*/}" "$*"; }

# Closes with "N passed, N failed"; fails if any check failed.
end_checks() {
  printf '%d passed, %d failed\n' "$passed" "$failed"
  [ "$failed" -eq 0 ]
}
