# shellcheck shell=bash
# Sourced by the scripts that build the Windows installers (NSIS and MSI):
# what both put into the package.

# The version of the project, from CMakeLists.txt.
ORVANE_VERSION=$(sed -n 's/^project(orvane_helper_service VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# The service's description in the service manager.
ORVANE_SERVICE_DESCRIPTION="Starts and watches one core program for programs on this computer; control API on 127.0.0.1:47890."

# The service's failure actions, as the service manager keeps them in the
# FailureActions value of the service's registry key: restart 5 s after each
# of the first three failures, counted afresh after a day without one (as
# systemd's Restart=on-failure on Linux). The installers write the value
# beside the registration rather than calling ChangeServiceConfig2 (sc.exe
# failure): Windows Installer has no table for it, and Wine's service manager
# accepts that call but keeps nothing, so only the value can be checked under
# Wine. Layout (SERVICE_FAILURE_ACTIONS with its pointers as offsets, every
# field a little-endian 32-bit word): reset period in seconds, reboot message
# (none), command (none), number of actions, offset of the actions (20), then
# each action's type (1, restart) and delay in milliseconds.
ORVANE_FAILURE_ACTIONS=8051010000000000000000000300000014000000010000008813000001000000881300000100000088130000
