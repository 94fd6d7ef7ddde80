# Sourced by the installer's and the zip's tests: F1 in a real varo.exe, with the help
# file's association pointing at a recorder, so that what the system was asked to open
# can be read back. The association is put back on exit.
#   press_f1 VARO_EXE    prints what help_probe saw: "opened: DOCUMENT" or "status: TEXT"
#   no_opener            the help file's kind has no program any more
#   refusing_opener      its program starts and gives up at once (notes the document in
#                        $log.refused), as a browser launcher without a browser does
probe_win=$(winepath -w "$probe" 2>/dev/null)
work=$(mktemp -d "${TMPDIR:-/tmp}/varo-help-XXXXXX")
log=$work/opened.log
log_win=$(winepath -w "$log" 2>/dev/null)
chm_kind=$(wine reg query 'HKCR\.chm' /ve </dev/null 2>/dev/null | sed -n 's/.*REG_SZ *//p' | tr -d '\r')
restore_opener() {
  wine reg add 'HKCR\.chm' /ve /d "${chm_kind:-chm.file}" /f </dev/null >/dev/null 2>&1 || true
  wine reg delete 'HKCR\varo.test.chm' /f </dev/null >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap restore_opener EXIT
wine reg add 'HKCR\varo.test.chm\shell\open\command' /ve /d "\"$probe_win\" record \"$log_win\" \"%1\"" /f \
  </dev/null >/dev/null 2>&1
wine reg add 'HKCR\.chm' /ve /d varo.test.chm /f </dev/null >/dev/null 2>&1

no_opener() { wine reg add 'HKCR\.chm' /ve /d varo.nothing /f </dev/null >/dev/null 2>&1; }
refusing_opener() {
  wine reg add 'HKCR\varo.test.chm\shell\open\command' /ve /d "\"$probe_win\" refuse \"$log_win\" \"%1\"" /f \
    </dev/null >/dev/null 2>&1
  wine reg add 'HKCR\.chm' /ve /d varo.test.chm /f </dev/null >/dev/null 2>&1
}

# Started in a folder without help.chm, as from the Start menu.
press_f1() {
  rm -f "$log" "$log.refused"
  (cd "$work" && timeout 90 wine "$probe" f1 "$1" "$log_win" </dev/null 2>/dev/null | tr -d '\r')
}
