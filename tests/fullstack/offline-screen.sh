#!/usr/bin/env bash
# The offline screen in the real window, driven with the mouse under Xvfb and openbox: a first
# start signs the demo account in and installs a patch; a second start whose start-up report
# fails shows the splash's error, and "continue offline" opens the offline screen with that patch.
#   offline-screen.sh LAUNCHER FAKE_SERVER ARTEFACT_DIR
set -euo pipefail
launcher="$1" fake="$2" artefacts="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
source "$here/pointer.sh"
begin_run "$artefacts" "$@"

start_demo_server

game="$tmp/games/SilentIsland"
mkdir -p "$tmp/games" && cp -r "$repo/tests/fixtures/demo/game-folders/SilentIsland" "$game"
echo "$game" >"$tmp/picks"

installed="$(installed_copy "$launcher")"
start() {
  local log="$1" script="$2" probe="$3"
  shift 3
  "$installed" --base-url "$url" --ca-file "$tmp/state/ca.pem" --dev-paint-probe "$probe" \
    --dev-eval-after-paint "$(cat "$here/pointer.js" "$here/$script")" --dev-pick-answers "$tmp/picks" "$@" \
    >"$tmp/$log.out" 2>"$tmp/$log.err" &
  app=$!
  pids+=($app)
}
fail() { echo "$1"; grep -a "^\[dev\]" "$tmp"/*.out | tail -15; tail -20 "$tmp"/*.err; exit 1; }

start first install-only.js .lg-form
follow "$tmp/first.out" "$artefacts" || fail "the install did not finish"
kill "$app"; wait "$app" 2>/dev/null || true

start second offline.js .splash-redesigned --startup-report-error "the data folder could not be read"
follow "$tmp/second.out" "$artefacts" || fail "the offline screen did not show"
kill "$app"; wait "$app" 2>/dev/null || true
echo "ok"
