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
!include "FileFunc.nsh"

!define PRODUCT "eep25"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\eep25"
; The Start menu entry of the Japanese guide, the user's pages rendered as HTML.
!define GUIDE_LINK "$SMPROGRAMS\eep25 の使い方.lnk"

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
!define MUI_CUSTOMFUNCTION_UNGUIEND un.RemoveTempCopy
!define MUI_FINISHPAGE_RUN "$INSTDIR\eep25.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
; The uninstaller's button: the Japanese "アンインストール(&U)" is wider
; than NSIS's button and shows cut off; the confirm page's text says what the
; button says, in a sentence of its own (NSIS's own reads "…を…からアン
; インストールされます").
UninstallButtonText "削除(&U)"
!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} を次のフォルダーから削除します。「削除」を押すと始まります。"
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "削除するフォルダー:"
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

; The uninstaller runs from a copy of itself in %TEMP%\~nsuN.tmp, so that
; it can delete uninstall.exe; NSIS leaves that copy and its folder for the
; next reboot, which may be far off. Once this copy has ended, a hidden
; command prompt deletes it and then the folder, which rd removes only when
; it is empty. Nothing happens when the uninstaller runs where it lies.
Var TempCopyRemoval
Function un.RemoveTempCopy
  StrCmp $TempCopyRemoval "started" done
  ${GetFileName} "$EXEDIR" $0
  StrCpy $1 $0 4
  StrCmp $1 "~nsu" 0 done
  ${GetParent} "$EXEDIR" $1
  StrCmp $1 "$TEMP" 0 done
  StrCpy $TempCopyRemoval "started"
  ; Started in %TEMP%: a prompt whose folder is the copy's would keep it.
  SetOutPath "$TEMP"
  ExecShell "" "$SYSDIR\cmd.exe" '/C cd /D "$TEMP" & for /L %i in (1,1,30) do @(ping -n 2 127.0.0.1 >NUL & del /F /Q "$EXEPATH" 2>NUL & rd "$EXEDIR" 2>NUL & if not exist "$EXEDIR" exit)' SW_HIDE
done:
FunctionEnd

Function un.onUninstSuccess
  ; A silent uninstall shows no window, so it never reaches un.onGUIEnd.
  IfSilent 0 +2
  Call un.RemoveTempCopy
FunctionEnd

Section "eep25"
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\eep25.lnk" "$INSTDIR\eep25.exe" "" "$INSTDIR\eep25.exe" 0
  CreateShortCut "${GUIDE_LINK}" "$INSTDIR\docs\ja\guide.html"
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
  ; The size "アプリと機能" shows, in KiB, of what was installed.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\eep25.lnk"
  Delete "${GUIDE_LINK}"
  Delete "$SMPROGRAMS\eep25 量産.lnk"
  ; The Delete and RMDir lines of every installed file and folder, deepest
  ; first; RMDir leaves a folder that still holds something.
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
