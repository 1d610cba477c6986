; The installer of eep25 for 64-bit Windows, in Japanese (NSIS 3, makensis).
; tools/package --windows passes the version, the folder to install (the
; contents of the zip), the file list for the uninstaller and the output:
;   makensis -DVERSION=0.1.0 -DSOURCE=dir -DFILES=files.nsh -DOUTFILE=setup.exe eep25.nsi
; Installs into Program Files for all users, with a Start menu entry and an
; entry in the list of installed programs; /S installs and uninstalls
; without a question. The uninstaller removes the files it installed and
; nothing else: a folder the user chose keeps whatever else was in it.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "eep25"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\eep25"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\eep25"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1041 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "FileDescription" "${PRODUCT} ${VERSION} セットアップ"
VIAddVersionKey /LANG=1041 "CompanyName" "eep25 authors"
VIAddVersionKey /LANG=1041 "LegalCopyright" "eep25 authors"

!define MUI_ICON "${SOURCE}\eep25.ico"
!define MUI_UNICON "${SOURCE}\eep25.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\eep25.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Function .onInit
  ; A 64-bit program: the 64-bit view of the registry and Program Files.
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "eep25 を使うには 64 ビット版の Windows が必要です。" /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "eep25"
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\eep25.lnk" "$INSTDIR\eep25.exe" "" "$INSTDIR\eep25.exe" 0
  ; The production window for operators: asks for the job file first.
  CreateShortCut "$SMPROGRAMS\eep25 量産.lnk" "$INSTDIR\eep25.exe" "--job" "$INSTDIR\eep25.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "eep25 authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\eep25.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\eep25.lnk"
  Delete "$SMPROGRAMS\eep25 量産.lnk"
  ; The Delete and RMDir lines of every installed file and folder, deepest
  ; first; RMDir leaves a folder that still holds something.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
