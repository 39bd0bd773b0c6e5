#!/usr/bin/env bash
# The README's run command (tools/run-demo.sh) under Xvfb and openbox, driven with the mouse: its
# installer screen and a click on "شروع نصب"; then the copy it installed and started, which gets
# no arguments and learns everything from its environment: the demo account signs in, the signed
# update offer shows, a game is added by hand and started, a patch is installed through the
# wizard, the game (its trailer on its page) is played and the patch uninstalled; the window's
# close button ends the demo. The demo server also signs the administrator in and serves an
# update package that verifies with the key the copy was given. No warning reaches standard error,
# the user's HOME (a stand-in with files of its own) is the same afterwards, file for file, and
# the demo's temporary folders are gone. Screenshots of each step.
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

pointer="$(cat "$here/pointer.js")"
installer='__drive([
  { name: "installer", at: ".setup-cta", shot: "installer" },
  { name: "install", at: ".setup-cta", click: true },
]);'
road="$(cat "$here/road.js")"'
__drive([].concat(__road("sign-in"), [{ name: "update offer", at: ".update-banner", shot: "update-offer", alone: true }],
  __road("library", "custom game", "install", "play", "uninstall")), [".update-banner-close"].concat(__roadInterrupts));'
: >"$tmp/picks"
# The flags drive the installer's window; the environment, which the copy inherits, drives the copy.
env HOME="$user" TMPDIR="$tmp/demo-tmp" KESTOVA_DEMO_PREBUILT=1 \
  KESTOVA_DEV_PAINT_PROBE=.lg-form KESTOVA_DEV_EVAL_AFTER_PAINT="$pointer$road" KESTOVA_DEV_PICK_ANSWERS="$tmp/picks" \
  bash "$repo/tools/run-demo.sh" --dev-paint-probe .setup-cta --dev-eval-after-paint "$pointer$installer" \
  >"$tmp/out.log" 2>"$tmp/err.log" &
demo=$!
pids+=($demo)

fail() {
  echo "$1"
  echo "--- titles"; grep -a "^\[dev\] title: " "$tmp/out.log" | tail -12
  echo "--- stdout"; grep -av "^\[dev\]" "$tmp/out.log" | tail -20
  echo "--- stderr"; grep -av "^\[fake-server\]\|^GET \|^POST \|^DELETE \|^PUT " "$tmp/err.log" | tail -30
  exit 1
}
for _ in $(seq 600); do
  grep -q "^demo server: " "$tmp/out.log" && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.1
done
url="$(sed -n 's/^demo server: //p' "$tmp/out.log")"
[ -n "$url" ] || fail "the demo server did not start"
state="$(find "$tmp/demo-tmp" -mindepth 1 -maxdepth 1 -type d | head -1)"
games="$state/home/Games"
control() { curl -sf --cacert "$state/server/ca.pem" "$url/__control/$1" "${@:2}"; }
# a slow download keeps the progress on the screen long enough to be seen
control script -H 'content-type: application/json' \
  -d '{"path": "/api/launcher/patch/blob", "match": "prefix", "times": 0, "trickleMs": 40, "trickleBytes": 64}' >/dev/null
# the file picker answers the game added by hand, the folder picker the game to patch
printf '%s\n%s\n' "$games/MoonHarbor/MoonHarbor.exe" "$games/SilentIsland" >"$tmp/picks"
on_quit_game() { close_game "$games/SilentIsland"; }

# the click ends this window: the installed copy's first title ends the walk too
follow "$tmp/out.log" "$artefacts" '^Kestova$' || fail "the installer walk did not finish"

# The installed copy takes over: its own window, started with the demo's environment.
installed="$state/home/.local/share/KestovaLauncher/KestovaLauncher"
# a generous bound: the copy starts slowly on a busy machine
for _ in $(seq 1200); do
  [ "$(grep -c '^\[shell\] window shown' "$tmp/out.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c '^\[shell\] window shown' "$tmp/out.log")" -ge 2 ] || fail "the installed copy showed no window"
copy=""
for p in /proc/[0-9]*; do [ "$p/exe" -ef "$installed" ] && copy="${p#/proc/}"; done
[ -n "$copy" ] || fail "nothing runs from $installed"
tr '\0' '\n' <"/proc/$copy/environ" >"$tmp/copy.env"
grep -qxF "KESTOVA_BASE_URL=$url" "$tmp/copy.env" || fail "the installed copy does not point at $url"
grep -qxF "HOME=$state/home" "$tmp/copy.env" || fail "the installed copy runs outside the demo's HOME"
pubkey="$(sed -n 's/^KESTOVA_UPDATE_PUBKEY=//p' "$tmp/copy.env")"

follow "$tmp/out.log" "$artefacts" "" "$followed" || fail "the road through the installed copy did not finish"
close_game "$games/MoonHarbor" >/dev/null

control requests >"$tmp/requests.json"

# What the road left behind: the patch came and went, the game's files are as they were.
diff <(file_sums "$repo/tests/fixtures/demo/game-folders/SilentIsland") <(file_sums "$games/SilentIsland") \
  >"$tmp/game.diff" 2>&1 || fail "the uninstall left the game's files changed: $(cat "$tmp/game.diff")"
if grep -a "^\[deploy\]\|^\[install\]\|^\[update\]" "$tmp/err.log"; then fail "a warning on standard error"; fi

# What the demo server holds beside the road: the administrator, and an update package that is a
# Linux x86-64 program verifying with the key the copy was given.
curl -sf --cacert "$state/server/ca.pem" -H 'content-type: application/json' "$url/api/launcher/auth/login" \
  -d '{"email": "admin@kestova.test", "password": "admin-pass-2024"}' >"$tmp/admin.json" || fail "the administrator cannot sign in"
curl -sf --cacert "$state/server/ca.pem" "$url/api/launcher/update/check?currentVersion=0.9.8&target=linux&arch=x86_64" \
  >"$tmp/release.json" || fail "no update offer"
python3 - "$tmp" "$url" <<'PY' || fail "the demo server's checks failed"
import base64, json, sys
tmp, url = sys.argv[1], sys.argv[2]
assert json.load(open(tmp + "/admin.json"))["user"]["is_admin"] == 1, "the administrator is no administrator"
entry = json.load(open(tmp + "/release.json"))["platforms"]["linux-x86_64"]
assert entry["url"].startswith(url + "/"), entry["url"]
open(tmp + "/package.url", "w").write(entry["url"])
open(tmp + "/package.minisig", "wb").write(base64.b64decode(entry["signature"]))
log = json.load(open(tmp + "/requests.json"))["requests"]
def seen(method, path, status=200):
    return any(r["method"] == method and r["path"] == path and r["status"] == status for r in log)
assert seen("POST", "/api/launcher/auth/login"), "no sign-in"
assert seen("GET", "/api/launcher/quick-games"), "no games to add offered"
assert seen("GET", "/api/launcher/update/check"), "the copy did not look for an update"
assert seen("GET", "/media/trailer.webm"), "no trailer was fetched"
assert any(r["path"].startswith("/api/launcher/patch/blob/") for r in log), "no patch download"
PY
curl -sf --cacert "$state/server/ca.pem" -o "$tmp/package" "$(cat "$tmp/package.url")" || fail "the update package cannot be fetched"
python3 -c 'import sys; h = open(sys.argv[1], "rb").read(20)
sys.exit(h[:5] != b"\x7fELF\x02" or int.from_bytes(h[18:20], "little") != 62)' "$tmp/package" ||
  fail "the update package is no Linux x86-64 program"
minisign -V -H -P "$pubkey" -m "$tmp/package" -x "$tmp/package.minisig" -q || fail "the update package does not verify"

# The user closes the installed copy with its close button; the demo ends and tidies up.
read -r wx wy ww wh <<<"$(window_place)"
timeout 10 xdotool mousemove $((wx + ww - 18)) $((wy + 14)) sleep 0.1 click 1
for _ in $(seq 150); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
kill -0 "$demo" 2>/dev/null && fail "the demo did not end when its window was closed"
[ -z "$(ls -A "$tmp/demo-tmp")" ] || fail "the demo left $(ls "$tmp/demo-tmp") behind"
listing "$user" >"$tmp/home.after"
diff "$tmp/home.before" "$tmp/home.after" || fail "the user's HOME changed"
shots_drawn "$artefacts"/*.png || fail "a screenshot is blank"
echo "ok"
