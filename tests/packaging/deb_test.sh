#!/usr/bin/env bash
# Checks the Debian package that CPack builds from this build tree:
#   - its control fields, maintainer scripts and the exact list of its files;
#   - the systemd unit in it, with `systemd-analyze verify`;
#   - lintian, which must report no error and no warning;
#   - an installation into a throwaway root (dpkg --root), the enablement link
#     the postinst makes there, and the purge; the machine's own system and
#     dpkg database are left as they were;
#   - what the maintainer scripts do where systemd runs and where it does not
#     (in a mount namespace with /run/systemd/system present or absent, and
#     stand-ins for systemctl and the deb-systemd tools that record calls);
#   - `cmake --install` with another prefix writes a unit that starts what it
#     installed.
# Needs root or unprivileged user namespaces (for unshare). Takes about 15 s.
#
# usage: deb_test.sh BUILD_DIR
# Closes with "N passed, N failed".
set -euo pipefail

build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/orvane-deb-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
test_name=deb-test
. "$(dirname "$0")/lib.sh"

log "building the package"
build_package "$build"
check "one package" 1 "${#debs[@]}"
arch=$(dpkg --print-architecture)
check "file name" "orvane-helper-service_${version}_$arch.deb" "$(basename "$deb")"

log "control fields and maintainer scripts"
field() { dpkg-deb -f "$deb" "$1"; }
check "Package" orvane-helper-service "$(field Package)"
check "Version" "$version" "$(field Version)"
check "Architecture" "$arch" "$(field Architecture)"
check "Section" admin "$(field Section)"
check "Priority" optional "$(field Priority)"
depends=$(field Depends)
for library in libc6 libstdc++6 libsystemd0 libnghttp2-14; do
  named=$(printf '%s\n' "$depends" | tr ',' '\n' | awk -v l="$library" '$1 == l {print "yes"}')
  check "Depends names $library" yes "${named:-$depends}"
done
check "maintainer scripts, executable" \
  "-rwxr-xr-x ./postinst -rwxr-xr-x ./postrm -rwxr-xr-x ./prerm" \
  "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '$6 ~ /post|pre/ {print $1, $6}' | sort -k2 | xargs)"

log "files"
# Mode, owner and path of every entry: nothing more, nothing less.
want_files="drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/lib/
drwxr-xr-x root/root ./usr/lib/systemd/
drwxr-xr-x root/root ./usr/lib/systemd/system/
-rw-r--r-- root/root ./usr/lib/systemd/system/$UNIT
drwxr-xr-x root/root ./usr/libexec/
drwxr-xr-x root/root .$SERVICE_DIR/
-rwxr-xr-x root/root .$EXECUTABLE
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/orvane-helper-service/
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/clients.md
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/copyright
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/cores.md
drwxr-xr-x root/root ./usr/share/doc/orvane-helper-service/diagrams/
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/diagrams/service-and-core.svg
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/hardening.md
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/openapi.yaml
-rw-r--r-- root/root ./usr/share/doc/orvane-helper-service/operations.md
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/orvane-helper-service
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man8/
-rw-r--r-- root/root ./usr/share/man/man8/orvane-helper-service.8.gz"
check "the package's files" "$want_files" \
  "$(dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sort -k3)"

dpkg-deb -x "$deb" "$work/extracted"
unit_file=$work/extracted/usr/lib/systemd/system/$UNIT
unit_value() { sed -n "s/^$1=//p" "$unit_file"; }
check "ExecStart names the installed service" "$EXECUTABLE" "$(unit_value ExecStart)"
check "Type" notify "$(unit_value Type)"
check "KillMode leaves the core running" process "$(unit_value KillMode)"
check "Restart" on-failure "$(unit_value Restart)"
# The full-size load test's 4,800 connections at once need more than the
# default soft limit of 1,024 descriptors.
check "LimitNOFILE holds the load test's connections" 8192 "$(unit_value LimitNOFILE)"
check "WantedBy" multi-user.target "$(unit_value WantedBy)"
check "the executable is stripped" yes \
  "$(file -b "$work/extracted$EXECUTABLE" | grep -q ', stripped' && echo yes || echo no)"
man_page=$work/extracted/usr/share/man/man8/orvane-helper-service.8.gz
check "the unit names the man page first" "man:orvane-helper-service(8)" \
  "$(unit_value Documentation | head -n 1)"
check "the man page is orvane-helper-service(8)" '.TH "orvane-helper-service" "8"' \
  "$(zcat "$man_page" | grep -m 1 '^\.TH' | cut -d' ' -f1-3)"
check "the man page's footer carries the version" yes \
  "$(zcat "$man_page" | grep -m 1 '^\.TH' | grep -qF "Orvane Helper Service ${version%-*}" && echo yes || echo no)"
check "the man page names the executable the unit starts" yes \
  "$(zcat "$man_page" | grep -qF "$(unit_value ExecStart)" && echo yes || echo no)"
# Every page the man page sends a reader to is in the package: the man page
# names the first by its full path and the others as lying beside it.
doc_dir=/usr/share/doc/orvane-helper-service
man_text=$(zcat "$man_page" | sed 's/\\-/-/g; s/\\&//g; s/\\fB//g; s/\\fI//g; s/\\fR//g')
for page in $(printf '%s\n' "$man_text" | sed -n '/^\.SH "\{0,1\}SEE ALSO/,/^\.SH/p' |
              grep -oE '[a-z]+\.(md|yaml)' | sort -u); do
  check "the page the man page names, $doc_dir/$page, is in the package" yes \
    "$(test -f "$work/extracted$doc_dir/$page" && echo yes || echo no)"
done
check "the man page sends readers to the operations page by its installed path" yes \
  "$(printf '%s\n' "$man_text" | grep -qF "$doc_dir/operations.md" && echo yes || echo no)"
check "the changelog names this version" "orvane-helper-service ($version) unstable; urgency=medium" \
  "$(zcat "$work/extracted/usr/share/doc/orvane-helper-service/changelog.Debian.gz" | head -n 1)"

log "systemd-analyze verify"
# The unit is verified inside a root that holds the package's files and
# systemd's own units, so that ExecStart and the targets resolve as installed.
cp -a "$work/extracted" "$work/verify-root"
cp -an /lib/systemd/system/. "$work/verify-root/usr/lib/systemd/system/"
# The man page that Documentation= names is looked up in the root's pages.
verify_output=$(MANPATH="$work/verify-root/usr/share/man" \
  systemd-analyze verify --root="$work/verify-root" "/usr/lib/systemd/system/$UNIT" 2>&1) &&
  verify_status=0 || verify_status=$?
check "systemd-analyze verify: no complaint" "0 ''" "$verify_status '$verify_output'"
exposure=$(systemd-analyze security --offline=yes --root="$work/verify-root" "$UNIT" 2>/dev/null |
  sed -n 's/.*Overall exposure level for [^:]*: //p')
log "systemd-analyze security: exposure $exposure (a root service that launches any core)"

log "lintian"
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 &&
  lintian_status=0 || lintian_status=$?
lintian_output=$(grep -v 'running with root privileges' "$work/lintian.log" || true)
[ -z "$lintian_output" ] || printf '%s\n' "$lintian_output" | sed 's/^/lintian: /'
check "lintian: no error and no warning" 0 "$lintian_status"
check "lintian: no tag at all, info included" "" "$(printf '%s\n' "$lintian_output" | grep -E '^[EWIP]:' || true)"

log "installation into a throwaway root"
root=$work/root
new_root "$root"
# What the machine itself knows of the package: its dpkg status and any link
# or state file of the unit.
host_state() {
  {
    dpkg-query -W -f='${Status}\n' orvane-helper-service 2>&1 || true
    find /etc/systemd/system /var/lib/systemd/deb-systemd-helper-enabled -name '*orvane*' 2>/dev/null
  } | sort
}
host_before=$(host_state)
dpkg_root "$root" -i "$deb" >"$work/dpkg-install.log" 2>&1 && install_status=0 || install_status=$?
check "dpkg --root -i" 0 "$install_status"
[ "$install_status" -eq 0 ] || cat "$work/dpkg-install.log"
check "dpkg knows it as installed" "install ok installed" \
  "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' orvane-helper-service 2>&1)"
check_true "the service is in its own directory, executable" test -x "$root$EXECUTABLE"
check_true "the unit is where systemd looks" test -f "$root/usr/lib/systemd/system/$UNIT"
check_true "the copyright file is there" test -f "$root/usr/share/doc/orvane-helper-service/copyright"
check "the postinst enabled the unit inside the root" "/usr/lib/systemd/system/$UNIT" \
  "$(readlink "$root/etc/systemd/system/multi-user.target.wants/$UNIT" 2>&1)"
check "the machine's own system is untouched" "$host_before" "$(host_state)"

dpkg_root "$root" --purge orvane-helper-service >"$work/dpkg-purge.log" 2>&1 && purge_status=0 || purge_status=$?
check "dpkg --root --purge" 0 "$purge_status"
check "no file of the package is left" "" \
  "$(find "$root" -name '*orvane*' -not -path "$root/var/lib/dpkg/*" 2>&1)"
check "the machine's own system is still untouched" "$host_before" "$(host_state)"

log "maintainer scripts where systemd runs and where it does not"
dpkg-deb -e "$deb" "$work/control"
stubs=$work/stubs
mkdir -p "$stubs"
for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\nexit 0\n' "$tool" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
# run_script SYSTEMD(yes|no) SCRIPT ARGS...: prints the calls the script made,
# one per line, after running it in a mount namespace whose /run is empty but
# for /run/systemd/system when SYSTEMD is yes.
run_script() {
  local systemd=$1 script=$2
  shift 2
  local calls=$work/calls
  : >"$calls"
  local userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  unshare --mount "${userns[@]}" env -u DPKG_ROOT CALLS="$calls" PATH="$stubs:$PATH" \
    SYSTEMD="$systemd" SCRIPT="$work/control/$script" sh -c '
      mount -t tmpfs tmpfs /run
      [ "$SYSTEMD" = no ] || mkdir -p /run/systemd/system
      exec "$SCRIPT" "$@"' run_script "$@" >/dev/null 2>&1 || echo "exit status $?" >>"$calls"
  paste -sd ';' "$calls"
}
enable="deb-systemd-helper --quiet was-enabled $UNIT;deb-systemd-helper enable $UNIT"
reload="systemctl --system daemon-reload"
while IFS='|' read -r name systemd script args want; do
  # shellcheck disable=SC2086
  check "$name" "$want" "$(run_script "$systemd" "$script" $args)"
done <<EOF
install with systemd: enabled and started|yes|postinst|configure|$enable;$reload;deb-systemd-invoke start $UNIT
upgrade with systemd: restarted|yes|postinst|configure 0.0.9-1|$enable;$reload;deb-systemd-invoke restart $UNIT
install without systemd: enabled only|no|postinst|configure|$enable
upgrade without systemd: enabled only|no|postinst|configure 0.0.9-1|$enable
remove with systemd: stopped|yes|prerm|remove|deb-systemd-invoke stop $UNIT
upgrade: not stopped by the old prerm|yes|prerm|upgrade 0.1.0-1|
remove without systemd: nothing|no|prerm|remove|
after removal with systemd: reloaded|yes|postrm|remove|$reload
after removal without systemd: nothing|no|postrm|remove|
purge: enablement forgotten|yes|postrm|purge|deb-systemd-helper purge $UNIT
purge without systemd: enablement forgotten|no|postrm|purge|deb-systemd-helper purge $UNIT
EOF

log "cmake --install with another prefix"
DESTDIR="$work/staged" cmake --install "$build" --prefix /opt/elsewhere >/dev/null
check "the unit names the executable under that prefix" \
  "/opt/elsewhere/libexec/orvane-helper-service/orvane-helper-service" \
  "$(sed -n 's/^ExecStart=//p' "$work/staged/opt/elsewhere/lib/systemd/system/$UNIT")"
check_true "and the executable is there" \
  test -x "$work/staged/opt/elsewhere/libexec/orvane-helper-service/orvane-helper-service"

end_checks
