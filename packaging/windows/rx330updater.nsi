; The Windows installer: both programs per machine into Program Files, a
; Start-menu entry for the window, rx330ctl on the system PATH on request, and
; an uninstaller registered in "Apps & features" that removes all of it.
;
; packaging/windows/build-installer.sh builds it; it passes
;   VERSION    the project's version (CMake's project(... VERSION))
;   VIVERSION  the same as four numbers, for the file's version resource
;   APP_EXE, CTL_EXE, LICENSE_TXT  the files to install; OUTFILE  the setup.exe
;   ICON       the window's icon file, for setup.exe and the uninstaller too
;   MAKER_URL  the maker's web address (ui/texts.h), linked from "Apps & features"
;   SETUP_HELPER  rxsetup.exe (rxsetup.c), which edits the PATH and makes the
;              lock folder; carried by setup.exe and uninstall.exe, never installed
;   SIGN       (optional) sign.sh, which signs the uninstaller and setup.exe as
;              they are written, with the certificate it finds in the environment
;
; Silent: setup.exe /S installs the programs only; /S /PATH=1 also puts rx330ctl
; on the PATH (/PATH=1 also ticks the box in the dialogs). /D=FOLDER, last,
; picks another folder. The uninstaller: uninstall.exe /S.

!ifndef VERSION | VIVERSION | APP_EXE | CTL_EXE | LICENSE_TXT | OUTFILE | ICON | SETUP_HELPER | MAKER_URL
  !error "VERSION, VIVERSION, APP_EXE, CTL_EXE, LICENSE_TXT, OUTFILE, ICON, SETUP_HELPER and MAKER_URL are passed with -D (build-installer.sh does)"
!endif

; A 64-bit installer: the default 32-bit one needs a 32-bit Windows layer,
; which a 64-bit-only Wine lacks (it then does nothing and still exits 0).
Target amd64-unicode

; Authenticode: the uninstaller is signed before it goes into setup.exe
; (which writes it at install time), setup.exe once it is written.
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\RX330Updater"
!define PUBLISHER "TORVANE Imaging Co., Ltd."
; The machine-wide PATH, as Windows keeps it for every new process.
!define PATH_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
; The value of the uninstall key that records the PATH entry this installer
; added; the uninstaller takes out that entry and no other.
!define PATH_ENTRY_VALUE "PathEntry"
; The folder of the programs' unit locks, shared by every user ($APPDATA is
; %ProgramData% for all users): made with its rights
; (device/lockfolder_windows.h), or given them when a program made it first;
; a link in its place is refused and left alone, with a warning.
!define LOCK_FOLDER "$APPDATA\RX330"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Sections.nsh

Name "$(AppName)"
Caption "$(AppName) ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\RX330 Updater"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "$(AppName) ${VERSION}"

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${LICENSE_TXT}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the fallback; otherwise the one of the system's language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"
!include /CHARSET=UTF8 strings.nsh

VIProductVersion "${VIVERSION}"
VIFileVersion "${VIVERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "RX330A/B Firmware Updater"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "RX330A/B Firmware Updater setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "MIT License"

; rxsetup.exe COMMAND FOLDER from the temporary folder, without a console
; window: $R0 the command line after rxsetup.exe; $R1 its exit code (0 done,
; 1 nothing to do, 2 and 3 failed; "error" when it could not be started).
!macro SETUP_HELPER_FUNCTION prefix
Function ${prefix}SetupHelper
  InitPluginsDir
  ${IfNot} ${FileExists} "$PLUGINSDIR\rxsetup.exe"
    File "/oname=$PLUGINSDIR\rxsetup.exe" "${SETUP_HELPER}"
  ${EndIf}
  nsExec::ExecToLog '"$PLUGINSDIR\rxsetup.exe" $R0'
  Pop $R1
FunctionEnd
!macroend
!insertmacro SETUP_HELPER_FUNCTION ""
!insertmacro SETUP_HELPER_FUNCTION "un."


; Windows refuses to replace or delete the file of a running program: the
; window, or rx330ctl in a bench loop. Both checks come before anything is
; changed, so that an install or an uninstall is never left half done. Asks to
; close the program and retry; a silent run gives up (exit code 2).
!macro PROGRAMS_CLOSED_FUNCTION prefix
Function ${prefix}ProgramFree  ; $R0 the program's file name; $R1 "1" when in use
  StrCpy $R1 0
  ${If} ${FileExists} "$INSTDIR\$R0"
    ClearErrors
    FileOpen $R2 "$INSTDIR\$R0" a
    ${If} ${Errors}
      StrCpy $R1 1
    ${Else}
      FileClose $R2
    ${EndIf}
  ${EndIf}
FunctionEnd

Function ${prefix}ProgramsClosed
  ${ForEach} $R3 0 1 + 1
    ${Do}
      ${If} $R3 == 0
        StrCpy $R0 rx330updater.exe
      ${Else}
        StrCpy $R0 rx330ctl.exe
      ${EndIf}
      Call ${prefix}ProgramFree
      ${If} $R1 == 0
        ${Break}
      ${EndIf}
      DetailPrint "$(ProgramRunning)"
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramRunning)" /SD IDCANCEL IDRETRY +2
      Abort "$(ProgramRunning)"
    ${Loop}
  ${Next}
FunctionEnd
!macroend
!insertmacro PROGRAMS_CLOSED_FUNCTION ""
!insertmacro PROGRAMS_CLOSED_FUNCTION "un."

Section "$(SecProgramsName)" SecPrograms
  SectionIn RO
  SetShellVarContext all
  SetRegView 64
  Call ProgramsClosed
  SetOutPath "$INSTDIR"
  File "/oname=rx330updater.exe" "${APP_EXE}"
  File "/oname=rx330ctl.exe" "${CTL_EXE}"
  File "/oname=LICENSE.txt" "${LICENSE_TXT}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; A language change between installs must not leave the other name behind.
  Delete "$SMPROGRAMS\${LINK_NAME_EN}.lnk"
  Delete "$SMPROGRAMS\${LINK_NAME_ZH}.lnk"
  CreateShortcut "$SMPROGRAMS\$(LinkName).lnk" "$INSTDIR\rx330updater.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "$(AppName)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rx330updater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${MAKER_URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "${MAKER_URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  StrCpy $R0 'lock-folder "${LOCK_FOLDER}"'
  Call SetupHelper
  ${If} $R1 != 0
    DetailPrint "$(LockFolderFailed)"
  ${EndIf}
SectionEnd

Section /o "$(SecPathName)" SecPath
  SetRegView 64
  ; The helper reads and writes the PATH whole, whatever its length, and adds
  ; the folder only when no entry names it. Only what it added is recorded,
  ; so that the uninstaller never takes out an entry that was there before.
  StrCpy $R0 'path-add "$INSTDIR"'
  Call SetupHelper
  ${If} $R1 == 0
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${PATH_ENTRY_VALUE}" "$INSTDIR"
    DetailPrint "$(PathAdded)"
  ${ElseIf} $R1 == 1
    DetailPrint "$(PathPresent)"
  ${Else}
    DetailPrint "$(PathFailed)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(PathFailed)" /SD IDOK
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} "$(SecProgramsDesc)"
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "$(SecPathDesc)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; /PATH=1 selects the PATH section, /PATH=0 clears it; any other value is a
; usage error (exit code 2) rather than a silent install without the PATH.
Function .onInit
  SetRegView 64
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH=" $R1
  ${IfNot} ${Errors}
    ${If} $R1 == "1"
      !insertmacro SelectSection ${SecPath}
    ${ElseIf} $R1 == "0"
      !insertmacro UnselectSection ${SecPath}
    ${Else}
      MessageBox MB_OK|MB_ICONSTOP "/PATH=$R1: use /PATH=1 or /PATH=0" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  Call un.ProgramsClosed
  Delete "$INSTDIR\rx330updater.exe"
  Delete "$INSTDIR\rx330ctl.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Not /r: whatever else someone put into the folder stays, and so does it.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${LINK_NAME_EN}.lnk"
  Delete "$SMPROGRAMS\${LINK_NAME_ZH}.lnk"
  ; The PATH entry that the installer added, if it added one; before the
  ; key that records it goes.
  ClearErrors
  ReadRegStr $R2 HKLM "${UNINSTALL_KEY}" "${PATH_ENTRY_VALUE}"
  ${IfNot} ${Errors}
  ${AndIf} $R2 != ""
    StrCpy $R0 'path-remove "$R2"'
    Call un.SetupHelper
    ${If} $R1 != 0
    ${AndIf} $R1 != 1
      DetailPrint "$(UnPathFailed)"
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(UnPathFailed)" /SD IDOK
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The lock folder goes with its free lock files; a lock that a program (a
  ; portable copy) holds stays, and the folder with it.
  StrCpy $R0 'lock-folder-remove "${LOCK_FOLDER}"'
  Call un.SetupHelper
SectionEnd
