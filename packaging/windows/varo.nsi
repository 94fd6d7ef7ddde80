; The Windows installer: varo.exe and its guide into Program Files, a Start-menu
; shortcut, Explorer's Split, Join and Verify and Send To for the installing user, an
; uninstaller and its entry among the installed programs. /S installs
; silently. Russian and English, chosen by the system's language.
;   makensis -DVERSION=2.1.0.1 -DSTAGE=<folder with varo.exe, README.txt and the guide>
;            -DICON=<ui/icons/mainframe.ico> -DOUTFILE=<setup.exe> varo.nsi
Unicode true
SetCompressor /SOLID lzma
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Varo"
; The program's own icon for the installer and the uninstaller.
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

Name "Varo ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Varo"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
; No line naming the tool that made the installer.
BrandingText " "

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
; Chosen by the system's language, silent or not; the first where it is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString SHORTCUT_DESCRIPTION ${LANG_ENGLISH} "Cut a file into numbered fragments and join them back"
LangString SHORTCUT_DESCRIPTION ${LANG_RUSSIAN} "Разрезать файл на пронумерованные части и собрать их обратно"
LangString VERB_SPLIT ${LANG_ENGLISH} "Split with Varo..."
LangString VERB_SPLIT ${LANG_RUSSIAN} "Разрезать в Varo..."
LangString VERB_JOIN ${LANG_ENGLISH} "Join with Varo"
LangString VERB_JOIN ${LANG_RUSSIAN} "Собрать в Varo"
LangString VERB_VERIFY ${LANG_ENGLISH} "Verify with Varo"
LangString VERB_VERIFY ${LANG_RUSSIAN} "Проверить в Varo"

; Explorer's menu for the current user: static verbs, no shell extension, under keys of
; Varo's own so that no association of the user's is touched.
!define VERBS "Software\Classes\*\shell"
; A fragment, a checksum list or recovery file of a set (NAME.@...), the first volume of
; a set cut by another tool, or the checksum file that travels with such a set.
!define OWN_FILES 'System.FileName:"*.@*"'
!define CHECKSUM_FILES 'System.FileExtension:=.sfv OR System.FileExtension:=.md5 OR System.FileExtension:=.sha1 OR System.FileExtension:=.sha256 OR System.FileExtension:=.sha512'
!define SET_FILES '${OWN_FILES} OR System.FileExtension:=.000 OR System.FileExtension:=.001 OR System.FileExtension:=.00 OR System.FileExtension:=.aa OR ${CHECKSUM_FILES}'

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "Varo"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "Varo setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Varo project"

Section "Varo"
  SetOutPath "$INSTDIR"
  File "${STAGE}/varo.exe"
  File "${STAGE}/README.txt"
  ; F1's guide beside the program: the compiled help, or the HTML guide where it could
  ; not be made.
  !if /FileExists "${STAGE}/help.chm"
    File "${STAGE}/help.chm"
  !else
    File "${STAGE}/varo.html"
    File "${STAGE}/varo-dialog.png"
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\Varo.lnk" "$INSTDIR\varo.exe" "" "$INSTDIR\varo.exe" 0 SW_SHOWNORMAL "" \
    "$(SHORTCUT_DESCRIPTION)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Varo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\varo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  WriteRegStr HKCU "${VERBS}\Varo.Split" "MUIVerb" "$(VERB_SPLIT)"
  WriteRegStr HKCU "${VERBS}\Varo.Split" "Icon" "$INSTDIR\varo.exe,0"
  WriteRegStr HKCU "${VERBS}\Varo.Split" "MultiSelectModel" "Single"
  WriteRegStr HKCU "${VERBS}\Varo.Split\command" "" '"$INSTDIR\varo.exe" --open -- "%1"'
  ; On any number of selected files: Explorer starts one process per file, and all but
  ; the first of those on one set end at once, leaving the set to the first.
  WriteRegStr HKCU "${VERBS}\Varo.Join" "MUIVerb" "$(VERB_JOIN)"
  WriteRegStr HKCU "${VERBS}\Varo.Join" "Icon" "$INSTDIR\varo.exe,0"
  WriteRegStr HKCU "${VERBS}\Varo.Join" "AppliesTo" '${SET_FILES}'
  WriteRegStr HKCU "${VERBS}\Varo.Join" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${VERBS}\Varo.Join\command" "" '"$INSTDIR\varo.exe" --in-window -- "%1"'
  WriteRegStr HKCU "${VERBS}\Varo.Verify" "MUIVerb" "$(VERB_VERIFY)"
  WriteRegStr HKCU "${VERBS}\Varo.Verify" "Icon" "$INSTDIR\varo.exe,0"
  WriteRegStr HKCU "${VERBS}\Varo.Verify" "AppliesTo" '${OWN_FILES} OR ${CHECKSUM_FILES}'
  WriteRegStr HKCU "${VERBS}\Varo.Verify" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${VERBS}\Varo.Verify\command" "" '"$INSTDIR\varo.exe" --in-window --verify -- "%1"'
  ; Send To opens the window with the file, as Split does; it is the user's own folder.
  SetShellVarContext current
  CreateShortcut "$SENDTO\Varo.lnk" "$INSTDIR\varo.exe" "--open" "$INSTDIR\varo.exe" 0 SW_SHOWNORMAL "" \
    "$(SHORTCUT_DESCRIPTION)"
SectionEnd

; What the installer put there goes, and what the program wrote beside itself (its
; folder history and settings); anything else of the user's stays, and the folder with it.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\Varo.lnk"
  Delete "$INSTDIR\varo.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\help.chm"
  Delete "$INSTDIR\varo.html"
  Delete "$INSTDIR\varo-dialog.png"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$INSTDIR\varo.mru"
  Delete "$INSTDIR\varo.ini"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${VERBS}\Varo.Split"
  DeleteRegKey HKCU "${VERBS}\Varo.Join"
  DeleteRegKey HKCU "${VERBS}\Varo.Verify"
  SetShellVarContext current
  Delete "$SENDTO\Varo.lnk"
SectionEnd
