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

# Two things both installers leave to the setup helper
# (packaging/windows/setup_helper.cpp), which they run from the package:
#
# The install folder: one that already exists and holds files is refused
# unless the registered service OrvaneHelperService runs that folder's
# orvane-helper-service.exe, which is there (an earlier installation, to be
# upgraded); an absent or empty folder is taken. The installation rewrites the
# owner and permissions of the folder and everything in it (icacls /T above),
# and a program planted beside the service (a DLL it would load) would run as
# LocalSystem; registering a service takes an administrator, so planted files
# alone never pass. The NSIS installer then exits with status 6, msiexec with
# 1603.
#
# Recovery, through ChangeServiceConfig2W (SERVICE_FAILURE_ACTIONSW):
# restart 5 s after each of the first three failures, then no action (the
# service manager repeats the last action once the list is used up), counted
# afresh after a day without a failure. A service that keeps failing is then
# left stopped for an administrator to look at, as systemd's start limit does
# on Linux, rather than restarted without end. A stop that was asked for is
# no failure (the service reports it), and neither is a stop the service
# reports with an error: that needs SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, which
# is left off.
#
# The MSI's two actions that run the helper from its Binary table (type 2;
# 3074 is type 2 deferred, not impersonated), as rows of its CustomAction
# table, which wixl does not write. The trailing "." keeps INSTALLDIR's final
# backslash from escaping the closing quote.
ORVANE_MSI_HELPER_ACTIONS=(
  "CheckInstallFolder	2	SetupHelper	check-folder \"[INSTALLDIR].\""
  "SetServiceRecovery	3074	SetupHelper	recovery"
)

# stage_windows_programs: copies the built service and setup helper to
# build/windows/package/, where the installers take them from, signed when the
# build is given a certificate (scripts/sign-windows-file); prints that
# folder's path. The build's own files stay unsigned, so that a build with a
# certificate and one without never sign a file twice.
stage_windows_programs() {
  local staged=build/windows/package program
  mkdir -p "$staged"
  for program in orvane-helper-service.exe orvane-setup-helper.exe; do
    cp -f "build/windows/$program" "$staged/$program"
    scripts/sign-windows-file "$staged/$program"
  done
  printf '%s\n' "$PWD/$staged"
}
