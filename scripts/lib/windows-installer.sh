# shellcheck shell=bash
# Sourced by the scripts that build the Windows installers (NSIS and MSI):
# what both put into the package.

# The version of the project, from CMakeLists.txt.
# shellcheck source=version.sh
. scripts/lib/version.sh
ORVANE_VERSION=$(orvane_tree_version)

# The service's description in the service manager.
ORVANE_SERVICE_DESCRIPTION="Starts and watches one core program for programs on this computer; control API on 127.0.0.1:47890."

# The commands both installers run, as icacls and sc.exe take them.
#
# The install folder's permissions, set before any file is copied into it:
# whatever lies in the folder may run as LocalSystem, and a folder made outside
# Program Files inherits its parent's permissions, where users may be able to
# write. Administrators own it (an owner may always change the permissions);
# every explicit grant is dropped; then SYSTEM and Administrators get full
# control, Users read and execute, and nothing is inherited. The installers
# refuse a folder where one of these fails.
ORVANE_FOLDER_OWNER_ARGS='/setowner *S-1-5-32-544 /T /Q'
ORVANE_FOLDER_RESET_ARGS='/reset /T /Q'
ORVANE_FOLDER_GRANT_ARGS='/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'

# Recovery, through sc failure (ChangeServiceConfig2, the documented
# interface): restart 5 s after each of the first three failures, then stay
# down (the service manager repeats the last action once the list is used up,
# so the fourth is "none"), counted afresh after a day without a failure. A
# service that keeps failing is then left stopped for an administrator to look
# at, as systemd's start limit does on Linux, rather than restarted without
# end. A stop that was asked for is no failure (the service reports it), and
# neither is a stop the service reports with an error: that needs sc
# failureflag, which is left off.
ORVANE_FAILURE_ARGS='reset= 86400 actions= restart/5000/restart/5000/restart/5000//5000'

# stage_service_exe: copies the built executable to build/windows/package/,
# where the installers take it from, signed when the build is given a
# certificate (scripts/sign-windows-file); prints the copy's path. The build's
# own executable stays unsigned, so that a build with a certificate and one
# without never sign a file twice.
stage_service_exe() {
  local staged=build/windows/package/orvane-helper-service.exe
  mkdir -p "${staged%/*}"
  cp -f build/windows/orvane-helper-service.exe "$staged"
  scripts/sign-windows-file "$staged"
  printf '%s\n' "$PWD/$staged"
}
