# shellcheck shell=bash
# Sourced by every script that installs Debian packages it needs: which of
# them the machine lacks, and their installation with apt-get (as root, or
# through sudo).

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# missing_packages PACKAGE...: prints those not installed, one a line.
missing_packages() {
  local p
  for p in "$@"; do
    if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != 'install ok installed' ]; then
      printf '%s\n' "$p"
    fi
  done
}

# install_packages PACKAGE...: installs them, after refreshing the package lists.
install_packages() {
  printf '%s: installing %s\n' "${0##*/}" "$*"
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update -qq || true
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$@"
}

# install_missing PACKAGE...: installs those the machine lacks.
install_missing() {
  local missing
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] || install_packages "${missing[@]}"
}
