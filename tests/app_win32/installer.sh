#!/bin/sh
# The installer as a user runs it silently: varo.exe in Program Files that works, with its
# guide, which F1 opens; the Start-menu shortcut with its description; the uninstaller and
# its entry; the uninstaller takes it all away, with the history and settings the program
# kept beside itself. And what the installer shows: Varo's icon
# on it and on the uninstaller, English and Russian texts, no stock branding line.
#   installer.sh SETUP_EXE HELP_PROBE_EXE ICON
# Exits 77 (skipped) when scripts/build-windows.sh has not made the installer.
set -eu
setup=$1 probe=$2 icon=$3
[ -f "$setup" ] || { echo "no installer at $setup: scripts/build-windows.sh makes it"; exit 77; }
here=$(dirname "$0")
drive=$WINEPREFIX/drive_c
folder="$drive/Program Files/Varo"
shortcut="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Varo.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Varo'
fail() { echo "$*"; exit 1; }
. "$here/opener.sh"

# Texts of both languages, and none naming the tool that made it.
python3 "$here/inspect.py" installer-texts "$setup" > "$work/texts"
for text in "Cut a file into numbered fragments and join them back" \
  "Разрезать файл на пронумерованные части и собрать их обратно" \
  "Installation Complete" "Установка завершена"; do
  grep -qF "$text" "$work/texts" || fail "the installer lacks the text \"$text\""
done
if grep -qi 'nullsoft' "$work/texts"; then fail "the installer shows the stock branding line"; fi
# Each program's icon images, as the system shows them.
icons_of() { # PE_EXE
  rm -rf "$work/icons"
  7z x -tPE -y -o"$work/icons" "$1" '.rsrc/ICON/*' >/dev/null || fail "7z cannot read $1"
  python3 "$here/inspect.py" same-icons "$icon" "$work/icons/.rsrc/ICON/"*.ico || fail "$1 does not show Varo's icon"
}
icons_of "$setup"

# An association of the user's own, which neither install nor uninstall may touch.
mine='HKCU\Software\Classes\*\shell\Mine'
wine reg add "$mine\command" /ve /d 'notepad.exe "%1"' /f </dev/null >/dev/null

timeout 120 wine "$setup" /S </dev/null
for f in varo.exe README.txt help.chm uninstall.exe; do [ -f "$folder/$f" ] || fail "not installed: $f"; done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
description=$(python3 "$here/inspect.py" shortcut-description "$shortcut")
[ "$description" = "Cut a file into numbered fragments and join them back" ] ||
  fail "the shortcut's description: \"$description\""
wine reg query "$key" /v UninstallString </dev/null | grep -q 'uninstall.exe' || fail "no uninstall entry"
timeout 60 wine 'C:\Program Files\Varo\varo.exe' --version </dev/null | head -1 | grep -qx 'Varo 2.1.0.1' \
  || fail "the installed program does not run"
icons_of "$folder/uninstall.exe"

# Explorer's verbs for the current user, each running the installed program.
verbs='HKCU\Software\Classes\*\shell'
command_of() { # VERB: the command Explorer runs, as stored
  wine reg query "$verbs\\$1\\command" /ve </dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
}
[ "$(command_of Varo.Split)" = '"C:\Program Files\Varo\varo.exe" --open -- "%1"' ] ||
  fail "Split's command: $(command_of Varo.Split)"
[ "$(command_of Varo.Verify)" = '"C:\Program Files\Varo\varo.exe" --in-window --verify -- "%1"' ] ||
  fail "Verify's command: $(command_of Varo.Verify)"
# Split opens one file; Join and Verify take any number, one process each.
for verb in Varo.Split:Single Varo.Join:Player Varo.Verify:Player; do
  model=${verb#*:} verb=${verb%:*}
  wine reg query "$verbs\\$verb" /v Icon </dev/null | grep -qF 'Varo\varo.exe,0' || fail "$verb has no icon"
  wine reg query "$verbs\\$verb" /v MultiSelectModel </dev/null | grep -q "$model" || fail "$verb is not $model"
done
for verb in Varo.Join Varo.Verify; do
  applies=$(wine reg query "$verbs\\$verb" /v AppliesTo </dev/null)
  for kind in 'System.FileName:"*.@*"' 'System.FileExtension:=.sfv' 'System.FileExtension:=.sha256'; do
    printf '%s' "$applies" | grep -qF "$kind" || fail "$verb does not apply to $kind: $applies"
  done
done
[ -n "$(find "$drive/users" -path '*SendTo/Varo.lnk' 2>/dev/null)" ] || fail "no Send To entry"
# Join run as Explorer runs it, %1 the fragment: the set joins beside it and the window
# closes at the end.
mkdir -p "$drive/parts"
head -c 3000000 /dev/urandom > "$work/whole.bin"
cp "$work/whole.bin" "$drive/parts/whole.bin"
timeout 120 wine 'C:\Program Files\Varo\varo.exe' 'C:\parts\whole.bin' 'C:\parts' 1m </dev/null >/dev/null
rm "$drive/parts/whole.bin"
join=$(command_of Varo.Join | sed 's/"%1"/"C:\\parts\\whole.bin.@1"/')
[ "$join" = '"C:\Program Files\Varo\varo.exe" --in-window -- "C:\parts\whole.bin.@1"' ] || fail "Join's command: $join"
# Its words as the system separates a command line: by blanks, quotes enclosing them.
eval "set -- $join"
timeout 120 wine "$@" </dev/null >/dev/null 2>&1 || fail "Join's command failed"
cmp "$work/whole.bin" "$drive/parts/whole.bin" || fail "Join's command did not rebuild the file"
# Three fragments selected: Explorer starts the command three times at once. One joins,
# the others leave the set to it: one join, one result.
rm "$drive/parts/whole.bin"
for i in 0 1 2; do
  eval "set -- $(command_of Varo.Join | sed "s/\"%1\"/\"C:\\\\parts\\\\whole.bin.@$i\"/")"
  timeout 120 wine "$@" </dev/null >"$work/start$i.out" 2>&1 &
  eval "start$i=\$!"
done
for i in 0 1 2; do eval "wait \$start$i" || fail "start $i of three failed: $(cat "$work/start$i.out")"; done
cmp "$work/whole.bin" "$drive/parts/whole.bin" || fail "three starts did not rebuild the file"
joins=$(cat "$work"/start?.out | grep -c 'Operation complete' || true)
[ "$joins" = 1 ] || fail "three starts on one set joined $joins times: $(cat "$work"/start?.out)"
rm -rf "$drive/parts"
# What these runs kept beside the program, and the recovery choice as the window menu
# writes it: the uninstaller takes both away.
[ -f "$folder/varo.mru" ] || fail "the runs kept no folder history beside the program"
printf 'recovery=2\n' > "$folder/varo.ini"
# The README there is the user's, not the developers' build notes.
readme=$here/../../packaging/windows/README.txt
tr -d '\r' < "$folder/README.txt" | cmp -s - "$readme" || fail "the installed README.txt is not the user's README"

# F1 opens the installed guide; without a program for it the status line says where it is.
seen=$(press_f1 'C:\Program Files\Varo\varo.exe')
[ "$seen" = 'opened: C:\Program Files\Varo\help.chm' ] || fail "F1 in the installed program: $seen"
no_opener
seen=$(press_f1 'C:\Program Files\Varo\varo.exe')
[ "$seen" = 'status: User guide: C:\Program Files\Varo\help.chm' ] ||
  fail "F1 without a program for help files: $seen"
# A program for it that starts and gives up at once, as a browser launcher without a
# browser does: the status line says where the guide is too.
refusing_opener
seen=$(press_f1 'C:\Program Files\Varo\varo.exe')
[ -s "$log.refused" ] || fail "F1 did not start the help file's program: $seen"
[ "$seen" = 'status: User guide: C:\Program Files\Varo\help.chm' ] ||
  fail "F1 with a program that gives up at once: $seen"

# The uninstaller runs on from a copy of itself: wait for what it removes.
timeout 60 wine 'C:\Program Files\Varo\uninstall.exe' /S </dev/null
deadline=$(($(date +%s) + 60))
while [ -e "$folder" ] || [ -e "$shortcut" ]; do
  [ "$(date +%s)" -lt "$deadline" ] || fail "the uninstaller left $(ls "$folder" 2>/dev/null) within 60 s"
  sleep 0.2
done
if wine reg query "$key" </dev/null >/dev/null 2>&1; then fail "the uninstall entry stays"; fi
for verb in Varo.Split Varo.Join Varo.Verify; do
  if wine reg query "$verbs\\$verb" </dev/null >/dev/null 2>&1; then fail "the uninstaller left $verb"; fi
done
[ -z "$(find "$drive/users" -path '*SendTo/Varo.lnk' 2>/dev/null)" ] || fail "the uninstaller left Send To's entry"
wine reg query "$mine\command" /ve </dev/null | grep -qF 'notepad.exe' || fail "the user's own verb went"
wine reg delete "$mine" /f </dev/null >/dev/null
echo "installed, F1 opened its guide, uninstalled"
