# shellcheck shell=bash
# Sourced by the package's tests: their checks, and dpkg in a throwaway root.
# The caller sets test_name (for log lines) and work (its temporary folder).

# shellcheck source=../../scripts/lib/checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/checks.sh"

UNIT=orvane-helper-service.service
SERVICE_DIR=/usr/libexec/orvane-helper-service
EXECUTABLE=$SERVICE_DIR/orvane-helper-service

log() { printf '%s: %s\n' "$test_name" "$*"; }

# deb_version BUILD_DIR: the Debian version a package of that build carries:
# the project's, release 1.
deb_version() {
  printf '%s-1\n' "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$1/CMakeCache.txt")"
}

# build_package BUILD_DIR: makes the .deb with CPack into $work/out and sets
# deb to its path, and version to the Debian version it should carry.
build_package() {
  version=$(deb_version "$1")
  cpack --config "$1/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
  debs=("$work"/out/*.deb)
  deb=${debs[0]}
}

# new_root DIR: an empty dpkg database in DIR, the root for dpkg_root.
new_root() {
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  touch "$1/var/lib/dpkg/status"
}

# dpkg_root ROOT ARGS...: dpkg on the throwaway root ROOT. --force-depends: the
# root holds no libraries; --force-script-chrootless: the maintainer scripts
# run from the machine's tools with DPKG_ROOT set, as they do when a system is
# bootstrapped.
dpkg_root() {
  local root=$1
  shift
  dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends "$@"
}

# installed_version ROOT: the status and version dpkg records in ROOT.
installed_version() {
  dpkg-query --admindir="$1/var/lib/dpkg" -W -f='${Status} ${Version}' orvane-helper-service 2>&1
}
