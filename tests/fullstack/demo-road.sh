#!/usr/bin/env bash
# The demo account's road in the real window, driven with the mouse under Xvfb and openbox,
# against the demo server: sign in, the library, a patch installed through the install-path
# wizard with live progress, play (the demo games are native stand-ins), uninstall, and a device
# signed out in the settings (the native yes/no answered from a file). Screenshots of each step.
#   demo-road.sh LAUNCHER FAKE_SERVER ARTEFACT_DIR
set -euo pipefail
launcher="$1" fake="$2" artefacts="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$here/pointer.sh"
begin_run "$artefacts" "$@"

start_demo_server
control() { curl -sf --cacert "$tmp/state/ca.pem" "$url/__control/$1" "${@:2}"; }
# a slow download keeps the progress on the screen long enough to be seen
control script -H 'content-type: application/json' \
  -d '{"path": "/api/launcher/patch/blob", "match": "prefix", "times": 0, "trickleMs": 40, "trickleBytes": 64}' >/dev/null

game="$tmp/games/SilentIsland"
mkdir -p "$tmp/games" && cp -r "$repo/tests/fixtures/demo/game-folders/SilentIsland" "$game"
cp -r "$game" "$tmp/SilentIsland.before"
echo "$game" >"$tmp/picks"
echo yes >"$tmp/asks"

# The stand-in game plays until it is closed: close it as its player would.
on_quit_game() { close_game "$game"; }

road="$(cat "$here/pointer.js" "$here/road.js")"'
__drive(__road("sign-in", "library", "install", "play", "uninstall", "devices"), __roadInterrupts);'
installed="$(installed_copy "$launcher")"
"$installed" --base-url "$url" --ca-file "$tmp/state/ca.pem" \
  --dev-paint-probe .lg-form --dev-eval-after-paint "$road" \
  --dev-pick-answers "$tmp/picks" --dev-ask-answers "$tmp/asks" --dev-shell-log "$tmp/shell.log" \
  >"$tmp/out.log" 2>"$tmp/err.log" &
app=$!
pids+=($app)

fail() { echo "$1"; echo "--- titles"; grep -a "^\[dev\]" "$tmp/out.log" | tail -15; echo "--- stderr"; tail -30 "$tmp/err.log"; echo "--- shell"; cat "$tmp/shell.log" 2>/dev/null; grep -av "^\[dev\]" "$tmp/out.log" | tail; exit 1; }
follow "$tmp/out.log" "$artefacts" || fail "the road did not finish"

# What the road left behind: the patch came and went, the game's files are as they were (the
# folders the patch made stay, empty).
diff <(file_sums "$tmp/SilentIsland.before") <(file_sums "$game") >"$tmp/game.diff" 2>&1 ||
  fail "the uninstall left the game's files changed: $(cat "$tmp/game.diff")"
grep -q "^ask" "$tmp/shell.log" || fail "no yes/no question was answered"
control requests >"$tmp/requests.json"
python3 - "$tmp/requests.json" <<'PY' || fail "request log checks failed"
import json, sys
log = json.load(open(sys.argv[1]))["requests"]
def seen(method, path, query=None):
    return any(r["method"] == method and r["path"] == path and (query is None or r["query"] == query) for r in log)
assert seen("POST", "/api/launcher/auth/login"), "no sign-in"
assert any(r["path"].startswith("/api/launcher/patch/blob/") for r in log), "no patch download"
deletes = [r["query"] for r in log if r["method"] == "DELETE" and r["path"] == "/api/launcher/devices"]
assert deletes and all(q.startswith("id=") and q[3:].isdigit() for q in deletes), deletes
PY
shots_drawn "$artefacts"/*.png || fail "a screenshot is blank"
echo "ok"
