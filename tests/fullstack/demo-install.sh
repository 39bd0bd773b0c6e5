#!/usr/bin/env bash
# The README's run command (tools/run-demo.sh) under Xvfb and openbox, driven with the mouse: its
# installer screen, a click on "شروع نصب", then the installed copy's sign-in screen against the
# demo server. The user's HOME (here a stand-in with files of its own) is the same afterwards,
# file for file, and the demo's temporary folders are gone. Screenshots of each step.
#   demo-install.sh ARTEFACT_DIR      (the tree must be built: build/dev)
set -euo pipefail
artefacts="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$here/pointer.sh"
begin_run "$artefacts" "$@"

# The user's own HOME, with what a desktop user has in it.
user="$tmp/user-home"
mkdir -p "$user/Desktop" "$user/.config/autostart" "$user/.local/share/applications" "$user/Games/Old"
printf 'XDG_DESKTOP_DIR="$HOME/Desktop"\n' >"$user/.config/user-dirs.dirs"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true\n' >"$user/.local/share/applications/other.desktop"
echo "save" >"$user/Games/Old/save.dat"
listing() { (cd "$1" && find . -printf '%y %m %p\n' | sort && find . -type f -exec sha256sum {} + | sort); }
listing "$user" >"$tmp/home.before"
mkdir -p "$tmp/demo-tmp"

steps='__drive([
  { name: "installer", at: ".setup-cta", shot: "installer" },
  { name: "install", at: ".setup-cta", click: true },
]);'
env HOME="$user" TMPDIR="$tmp/demo-tmp" KESTOVA_DEMO_PREBUILT=1 \
  bash "$repo/tools/run-demo.sh" --dev-paint-probe .setup-cta \
  --dev-eval-after-paint "$(cat "$here/pointer.js")$steps" >"$tmp/out.log" 2>"$tmp/err.log" &
demo=$!
pids+=($demo)

fail() { echo "$1"; echo "--- stdout"; tail -20 "$tmp/out.log"; echo "--- stderr"; tail -20 "$tmp/err.log"; exit 1; }
# the click ends this window: the installed copy's first title ends the walk too
follow "$tmp/out.log" "$artefacts" '^Kestova$' || fail "the installer walk did not finish"

# The installed copy takes over: its own window, its sign-in form drawn.
state="$(find "$tmp/demo-tmp" -mindepth 1 -maxdepth 1 -type d | head -1)"
installed="$state/home/.local/share/KestovaLauncher/KestovaLauncher"
for _ in $(seq 300); do
  [ "$(grep -c '^\[shell\] window shown' "$tmp/out.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c '^\[shell\] window shown' "$tmp/out.log")" -ge 2 ] || fail "the installed copy showed no window"
copy=""
for p in /proc/[0-9]*; do [ "$(readlink "$p/exe" 2>/dev/null)" = "$installed" ] && copy="${p#/proc/}"; done
[ -n "$copy" ] || fail "nothing runs from $installed"
sleep 4
timeout 20 import -window root "$artefacts/installed-sign-in.png" || fail "no screenshot"
echo "screenshot: $artefacts/installed-sign-in.png"
url="$(sed -n 's/^demo server: //p' "$tmp/out.log")"
# the copy was started with the demo's environment, so it talks to the demo server
tr '\0' '\n' <"/proc/$copy/environ" | grep -qxF "KESTOVA_BASE_URL=$url" || fail "the installed copy does not point at $url"
tr '\0' '\n' <"/proc/$copy/environ" | grep -qxF "HOME=$state/home" || fail "the installed copy runs outside the demo's HOME"

# The user closes the installed copy with its close button; the demo ends and tidies up.
read -r wx wy ww wh <<<"$(window_place)"
timeout 10 xdotool mousemove $((wx + ww - 18)) $((wy + 14)) sleep 0.1 click 1
for _ in $(seq 150); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end when its window was closed"
[ -z "$(ls -A "$tmp/demo-tmp")" ] || fail "the demo left $(ls "$tmp/demo-tmp") behind"
listing "$user" >"$tmp/home.after"
diff "$tmp/home.before" "$tmp/home.after" || fail "the user's HOME changed"
for shot in installer installed-sign-in; do
  spread="$(convert "$artefacts/$shot.png" -colorspace gray -format '%[fx:standard_deviation]' info:)"
  python3 -c "import sys; sys.exit(0 if float('$spread') > 0.05 else 1)" || fail "screenshot $shot looks blank ($spread)"
done
echo "ok"
