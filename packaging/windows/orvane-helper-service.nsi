; The Windows installer of the Orvane Helper Service, built on Linux with
; Debian's NSIS by scripts/build-windows-installer:
;
;   makensis -DSERVICE_EXE=<built .exe> -DOUTFILE=<setup .exe> -DVERSION=<x.y.z>
;            -DDESCRIPTION=<text> -DFOLDER_OWNER_ARGS=<icacls arguments>
;            -DFOLDER_RESET_ARGS=<...> -DFOLDER_GRANT_ARGS=<...>
;            -DSETUP_HELPER=<built orvane-setup-helper.exe>
;            [-DSIGN_FILE=<signing command>] this file
;
; It copies the service to "Program Files\Orvane Helper Service", registers the
; Windows service OrvaneHelperService (own process, started automatically at
; boot, with a description, restarted by the service manager when it fails:
; three times, then it stays down), registers the event source
; OrvaneHelperService of the Application log (the service's record), starts
; it, and records an uninstaller in Programs and Features. The uninstaller
; stops the service, deletes it and the event source, and removes what the
; installer copied. Both run silently with /S.
;
; The service's directory is where its cores go; the uninstaller leaves the
; directory in place when someone put other files (cores) in it, and a running
; core keeps running, as on every stop of the service. A folder that already
; holds files other than an earlier installation of the service is refused
; (exit status 6) before anything is changed.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef SERVICE_EXE
  !error "define SERVICE_EXE, the path of the built orvane-helper-service.exe"
!endif
!ifndef DESCRIPTION
  !error "define DESCRIPTION, the service's description (scripts/lib/windows-installer.sh)"
!endif
!ifndef SETUP_HELPER
  !error "define SETUP_HELPER, the path of the built orvane-setup-helper.exe (packaging/windows/setup_helper.cpp)"
!endif
!ifndef FOLDER_GRANT_ARGS
  !error "define FOLDER_OWNER_ARGS, FOLDER_RESET_ARGS and FOLDER_GRANT_ARGS, icacls's arguments (scripts/lib/windows-installer.sh)"
!endif
!ifndef OUTFILE
  !define OUTFILE "orvane-helper-service-setup.exe"
!endif
!ifndef VERSION
  !error "define VERSION, the project's version (CMakeLists.txt; scripts/build-windows-installer passes it)"
!endif

!define PRODUCT "Orvane Helper Service"
!define SERVICE "OrvaneHelperService"
!define EXE "orvane-helper-service.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${SERVICE}"
!define EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICE}"

!include LogicLib.nsh
!include WordFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; The uninstaller is made while the setup program is built; it is signed there
; by the same command as the other files (which signs nothing when the build
; has no certificate).
!ifdef SIGN_FILE
  !uninstfinalize '"${SIGN_FILE}" "%1"' = 0
!endif
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "The Orvane Helper Service authors"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Runs sc.exe with the given arguments; leaves its exit status in $0 and its
; output in the details.
!macro SC ARGS
  nsExec::ExecToLog '"$SYSDIR\sc.exe" ${ARGS}'
  Pop $0
!macroend

; Runs the setup helper with the given arguments; leaves its exit status in $0
; and what it says in the details.
!macro SETUP_HELPER ARGS
  nsExec::ExecToLog '"$PLUGINSDIR\orvane-setup-helper.exe" ${ARGS}'
  Pop $0
!macroend

; Stops the service if it is registered, waits for its process to end (it ends
; at once on Stop; the wait is bounded at 15 s), then deletes its registration.
; Waiting on the process rather than on the service's state also works where
; the service manager is slow to notice an ended process. Nothing happens when
; no such service exists.
!define SC_MANAGER_CONNECT 0x0001
!define SERVICE_STOP_QUERY_DELETE 0x10024 ; SERVICE_QUERY_STATUS | SERVICE_STOP | DELETE
!define SYNCHRONIZE 0x00100000
!macro STOP_AND_DELETE_SERVICE UN
Function ${UN}stop_and_delete_service
  ; $R0 manager, $R1 service, $R2 status buffer, $R3 process id, $R4 process
  System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i ${SC_MANAGER_CONNECT}) p.R0'
  ${If} $R0 == 0
    Return
  ${EndIf}
  System::Call 'advapi32::OpenServiceW(p R0, w "${SERVICE}", i ${SERVICE_STOP_QUERY_DELETE}) p.R1'
  ${If} $R1 != 0
    DetailPrint "Stopping and deleting the service ${SERVICE}"
    StrCpy $R3 0
    StrCpy $R4 0
    ; SERVICE_STATUS_PROCESS: nine 32-bit fields, the process id the eighth.
    System::Call '*(i, i, i, i, i, i, i, i, i) p.R2'
    System::Call 'advapi32::QueryServiceStatusEx(p R1, i 0, p R2, i 36, *i .R5) i.R6'
    ${If} $R6 != 0
      System::Call '*$R2(i, i, i, i, i, i, i, i .R3)'
    ${EndIf}
    ${If} $R3 != 0
      System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i R3) p.R4'
    ${EndIf}
    System::Call 'advapi32::ControlService(p R1, i 1, p R2) i'
    System::Free $R2
    ${If} $R4 != 0
      System::Call 'kernel32::WaitForSingleObject(p R4, i 15000) i'
      System::Call 'kernel32::CloseHandle(p R4)'
    ${EndIf}
    System::Call 'advapi32::DeleteService(p R1) i'
    System::Call 'advapi32::CloseServiceHandle(p R1)'
  ${EndIf}
  System::Call 'advapi32::CloseServiceHandle(p R0)'
FunctionEnd
!macroend
!insertmacro STOP_AND_DELETE_SERVICE ""
!insertmacro STOP_AND_DELETE_SERVICE "un."

; Deletes a file, retrying for up to 10 s while the ended service's process
; still holds it.
!macro DELETE_WITH_RETRY FILE
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "${FILE}"
    ${IfNot} ${Errors}
    ${OrIf} $1 >= 40
      ${ExitDo}
    ${EndIf}
    IntOp $1 $1 + 1
    Sleep 250
  ${Loop}
!macroend

; Runs icacls on the install folder with the given arguments; refuses the
; folder (the installation fails) if icacls does.
!macro SECURE_FOLDER ARGS
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" ${ARGS}'
  Pop $0
  ${If} $0 != 0
    SetErrorLevel 4
    Abort "the folder $INSTDIR cannot be secured (icacls exit status $0); choose another"
  ${EndIf}
!macroend

Section "Install"
  SetShellVarContext all
  ; An older setup program run over a newer installation would put the older
  ; service in its place; the MSI refuses that too.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} "$0" "${VERSION}" $1
    ${If} $1 == 1
      SetErrorLevel 5
      Abort "version $0 is installed, newer than this setup program's ${VERSION}; uninstall it first"
    ${EndIf}
  ${EndIf}
  ; The folder check and the recovery are a small program of the installers'
  ; own (packaging/windows/setup_helper.cpp), unpacked beside the setup
  ; program's plug-ins and never installed.
  InitPluginsDir
  File "/oname=$PLUGINSDIR\orvane-setup-helper.exe" "${SETUP_HELPER}"
  ; The installation takes over the folder's owner and permissions and
  ; everything in it, and whatever lies beside the service may run as
  ; LocalSystem: a folder that already holds files is refused unless they are
  ; an earlier installation of this service, before anything is changed.
  !insertmacro SETUP_HELPER 'check-folder "$INSTDIR\."'
  ${If} $0 != 0
    SetErrorLevel 6
    Abort "the folder $INSTDIR already holds files and no earlier installation of ${PRODUCT}; choose an empty or a new folder"
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; The folder is the trust boundary: whatever lies in it may run as
  ; LocalSystem, and a folder made outside Program Files inherits its parent's
  ; permissions, where users may be able to write. Before anything is copied,
  ; Administrators take ownership, every explicit grant is dropped, and SYSTEM
  ; and Administrators get full control, Users read and execute, with nothing
  ; inherited.
  DetailPrint "Securing the folder $INSTDIR"
  !insertmacro SECURE_FOLDER "${FOLDER_OWNER_ARGS}"
  !insertmacro SECURE_FOLDER "${FOLDER_RESET_ARGS}"
  !insertmacro SECURE_FOLDER "${FOLDER_GRANT_ARGS}"
  ; An earlier installation is stopped and unregistered first, so that its
  ; executable can be replaced.
  Call stop_and_delete_service
  !insertmacro DELETE_WITH_RETRY "$INSTDIR\${EXE}"
  File "/oname=${EXE}" "${SERVICE_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The administrators', core authors' and client authors' pages, beside the
  ; service, from the source tree this script lies in.
  SetOutPath "$INSTDIR\docs"
  File "${__FILEDIR__}\..\..\docs\operations.md"
  File "${__FILEDIR__}\..\..\docs\hardening.md"
  File "${__FILEDIR__}\..\..\docs\cores.md"
  File "${__FILEDIR__}\..\..\docs\clients.md"
  File "${__FILEDIR__}\..\..\docs\openapi.yaml"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Orvane Helper Service authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The event source of the service's record in the Application log: Event
  ; Viewer finds the events' texts in the message table of the executable.
  ; TypesSupported: error, warning and information events.
  WriteRegExpandStr HKLM "${EVENTLOG_KEY}" "EventMessageFile" "$INSTDIR\${EXE}"
  WriteRegDWORD HKLM "${EVENTLOG_KEY}" "TypesSupported" 7

  ; The inner quotes keep the path whole in the service's command line, so
  ; that Windows never tries "C:\Program.exe" first.
  DetailPrint "Registering the service ${SERVICE}"
  !insertmacro SC 'create ${SERVICE} binPath= "\"$INSTDIR\${EXE}\"" start= auto DisplayName= "${PRODUCT}"'
  ${If} $0 != 0
    SetErrorLevel 2
    Abort "sc.exe could not register the service ${SERVICE} (exit status $0)"
  ${EndIf}
  !insertmacro SC 'description ${SERVICE} "${DESCRIPTION}"'
  ; Recovery, through the service manager's documented interface
  ; (ChangeServiceConfig2W with SERVICE_FAILURE_ACTIONSW): restart 5 s after
  ; each of the first three failures, then no action; counted afresh after a
  ; day without one.
  !insertmacro SETUP_HELPER "recovery"
  ${If} $0 != 0
    SetErrorLevel 2
    Abort "the recovery of the service ${SERVICE} could not be set (exit status $0)"
  ${EndIf}
  DetailPrint "Starting the service ${SERVICE}"
  !insertmacro SC "start ${SERVICE}"
  ${If} $0 != 0
    SetErrorLevel 3
    Abort "the service ${SERVICE} did not start (sc.exe exit status $0)"
  ${EndIf}
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.stop_and_delete_service
  !insertmacro DELETE_WITH_RETRY "$INSTDIR\${EXE}"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\docs\operations.md"
  Delete "$INSTDIR\docs\hardening.md"
  Delete "$INSTDIR\docs\cores.md"
  Delete "$INSTDIR\docs\clients.md"
  Delete "$INSTDIR\docs\openapi.yaml"
  RMDir "$INSTDIR\docs"
  ; Only when empty: cores that were put beside the service stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${EVENTLOG_KEY}"
SectionEnd
