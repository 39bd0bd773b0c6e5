#!/usr/bin/env bash
# The real native dialogs under Xvfb and openbox, without the answering seams: the custom-game
# picker opened from the library carries the page's title and executable filter; it, the folder
# picker, the yes/no question and the message box are right to left with Persian buttons; a picker
# opens in the folder it is given, else in the home folder; each closes on Escape with nothing on
# standard error. Screenshots of the four.
#   native-dialogs.sh LAUNCHER FAKE_SERVER ARTEFACT_DIR
set -euo pipefail
launcher="$1" fake="$2" artefacts="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$here/pointer.sh"
begin_run "$artefacts" "$@"

# no session bus here: the chooser keeps its settings in memory instead of failing to reach dconf
export GSETTINGS_BACKEND=memory
start_demo_server --fixtures "$repo/tests/fixtures/views"
# what the executable filter keeps (any letter case) and what it hides
mkdir -p "$HOME/Games"
touch "$HOME/Game.exe" "$HOME/SETUP.EXE" "$HOME/start.bat" "$HOME/notes.txt" "$HOME/cover.png"

start_window_run "$here/dialogs.js" --dev-shell-log "$tmp/shell.log"

fail() {  # on standard error, so that it shows from inside $(...) too
  {
    echo "$1"; echo "--- shell log"; cat "$tmp/shell.log" 2>/dev/null || true
    grep -a "^\[dev\]" "$tmp/out.log" | tail -8 || true; echo "--- stderr"; tail -20 "$tmp/err.log"
  } >&2
  exit 1
}
# dialog_line KIND: the shell's record of the native dialog of that kind, once it is shown
dialog_line() {
  local end=$((SECONDS + 120))
  while [ $SECONDS -lt $end ]; do
    line="$(grep -a "^dialog	$1	" "$tmp/shell.log" 2>/dev/null | tail -1 || true)"
    [ -n "$line" ] && { echo "$line"; return 0; }
    kill -0 "$app" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# windows NAME: the visible windows so named (a search fails when a window goes while it looks)
windows() { timeout 5 xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true; }
main_window=""
end=$((SECONDS + 120))
while [ -z "$main_window" ] && [ $SECONDS -lt $end ]; do main_window="$(windows Kestova | head -1)"; sleep 0.1; done
# dialog_window NAME SECONDS: the visible window so named other than the launcher's
dialog_window() {
  local id="" end=$((SECONDS + $2))
  while [ -z "$id" ] && [ $SECONDS -lt $end ]; do
    id="$(windows "$1" | grep -vx "$main_window" | tail -1 || true)"
    [ -n "$id" ] || sleep 0.1
  done
  [ -n "$id" ] || fail "no dialog window named \"$1\" (windows: $(windows '.*' | while read -r w; do
    xdotool getwindowname "$w" 2>/dev/null || true; done | grep -v '^$' | tr '\n' '|'))"
  echo "$id"
}
# escape_from ID SHOT: screenshots the screen, then presses Escape in that window
escape_from() {
  sleep 1  # the dialog draws its folder listing after it is mapped
  timeout 20 import -window root "$artefacts/$2.png"
  echo "screenshot: $artefacts/$2.png"
  # a key sent to a window is marked as sent and GTK ignores it: type it into the focused one
  timeout 10 xdotool windowactivate --sync "$1" 2>/dev/null || true
  timeout 10 xdotool key --clearmodifiers Escape
}
expect() {  # expect LINE FIELD VALUE: the tab-separated FIELD (1-based after "dialog") is VALUE
  local got; got="$(cut -f $(($2 + 1)) <<<"$1")"
  [ "$got" = "$3" ] || fail "dialog field $2: expected \"$3\", got \"$got\""
}

title="فایل اجرایی سایه‌های شهر را انتخاب کنید"
id="$(dialog_window "$title" 180)"
line="$(dialog_line file)" || fail "the custom-game picker left no record"
expect "$line" 2 "$title"
expect "$line" 3 rtl
expect "$line" 4 "انصراف|انتخاب"
expect "$line" 5 "$HOME"
expect "$line" 6 "فایل اجرایی:*.[eE][xX][eE],*.[bB][aA][tT],*.[cC][mM][dD],*.[lL][nN][kK],*.[uU][rR][lL]"
escape_from "$id" custom-game-picker

line="$(dialog_line folder)" || fail "the folder picker did not open"
expect "$line" 2 Kestova
expect "$line" 3 rtl
expect "$line" 4 "انصراف|انتخاب"
expect "$line" 5 /usr
expect "$line" 6 ""
id="$(dialog_window Kestova 30)"
escape_from "$id" folder-picker

line="$(dialog_line question)" || fail "the yes/no question did not open"
expect "$line" 3 rtl
expect "$line" 4 "خیر|بله"
id="$(dialog_window Kestova 30)"
escape_from "$id" question

line="$(dialog_line message)" || fail "the message box did not open"
expect "$line" 3 rtl
expect "$line" 4 "باشه"
id="$(dialog_window Kestova 30)"
escape_from "$id" message

end=$((SECONDS + 60))
while [ $SECONDS -lt $end ]; do
  grep -aq "^\[dev\] title: at:\(done\|failed\)" "$tmp/out.log" && break
  sleep 0.1
done
grep -aq "^\[dev\] title: at:done" "$tmp/out.log" || fail "the page did not get its four answers"
answers="$(grep -a "^\[dev\] title: at:done" "$tmp/out.log" | sed 's/.*at:done //')"
[ "$answers" = '{"ok":null} {"ok":null} {"ok":false} {"ok":null}' ] || fail "answers after Escape: $answers"
if grep -aE "(CRITICAL|WARNING) \*\*" "$tmp/err.log"; then fail "GLib warnings on standard error"; fi
echo "ok"
