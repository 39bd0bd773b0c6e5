#!/usr/bin/env bash
# Screenshots of the real window under Xvfb with a window manager, against the fake server:
#   window-shots.sh LAUNCHER FAKE_SERVER ARTEFACT_DIR
# library.png, wizard.png (the mod step) and install.png (a real install_patch mid-download);
# after that install the modal is finished, the game folder holds the patch and the card offers play.
# gamepage.png: that game's page in a fresh data folder, where play installs first, mid-download.
set -euo pipefail
launcher="$1" fake="$2" artefacts="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
mkdir -p "$artefacts"
source "$here/../support/window-run.sh"

"$fake" --demo --fixtures "$repo/tests/fixtures/views" --state "$tmp/state" --ready-file "$tmp/ready" --quiet >"$tmp/fake.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
url="$(sed -n 1p "$tmp/ready")"
[ -n "$url" ] || { echo "fake server did not start"; cat "$tmp/fake.log"; exit 1; }
control() { curl -sf --cacert "$tmp/state/ca.pem" -X POST "$url/__control/$1" -H 'content-type: application/json' -d "${2:-{\}}" >/dev/null; }

cp -r "$repo/tests/fixtures/demo/game-folders/SilentIsland" "$tmp/SilentIsland"
cp -r "$tmp/SilentIsland" "$tmp/SilentIsland.before"

run() {  # run NAME WAIT_FOR: one launcher run driven by window/NAME.js, screenshot at "at:shot"
  local name="$1" until="$2" out="$tmp/$1.out"
  # a fresh data folder each run: a saved sign-in would skip the sign-in form
  export LOCALAPPDATA="$tmp/appdata-$name" && mkdir -p "$LOCALAPPDATA"
  local installed; installed="$(installed_copy "$launcher")"
  : >"$tmp/picks"
  [ "$name" = install ] && echo "$tmp/SilentIsland" >"$tmp/picks"
  local script; script="$(cat "$here/window/common.js" "$here/window/$name.js")"
  xvfb-run -a -s "-screen 0 1280x860x24" bash -c '
    out="$1" shot="$2" until="$3"; shift 3
    openbox >/dev/null 2>&1 & wm=$!
    sleep 0.5
    "$@" >"$out" 2>"$out.err" & app=$!
    shot_taken=0
    for _ in $(seq 1800); do
      # the end is read first: a shot asked for just before it is still taken
      reached=0; grep -q "^\[dev\] title: at:\(failed\|$until\)" "$out" && reached=1
      if [ $shot_taken = 0 ] && grep -q "^\[dev\] title: at:shot" "$out"; then import -window root "$shot"; shot_taken=1; fi
      [ $reached = 1 ] && break
      kill -0 $app 2>/dev/null || break
      sleep 0.1
    done
    kill $app $wm 2>/dev/null; wait $app 2>/dev/null; true
   ' _ "$out" "$artefacts/$name.png" "$until" "$installed" --base-url "$url" --ca-file "$tmp/state/ca.pem" \
    --dev-paint-probe .lg-form --dev-eval-after-paint "$script" --dev-pick-answers "$tmp/picks" \
    --dev-shell-log "$tmp/shell.log" --dev-opener-log "$tmp/opened.txt"
  if grep -q "^\[dev\] title: at:failed" "$out" || ! grep -q "^\[dev\] title: at:$until" "$out"; then
    echo "$name: did not reach $until"; grep "^\[dev\]" "$out"; tail -20 "$out.err"; return 1
  fi
  [ -s "$artefacts/$name.png" ] || { echo "$name: no screenshot"; return 1; }
  echo "screenshot: $artefacts/$name.png"
}

run library shot
run wizard shot
# slow blob downloads keep the install on its download stage long enough to be seen
control script '{"path": "/api/launcher/patch/blob", "match": "prefix", "times": 0, "trickleMs": 60, "trickleBytes": 48}'
run install "offers play"
grep -q "^\[dev\] title: at:finished فارسی‌ساز نصب شد" "$tmp/install.out" || { echo "install did not finish"; exit 1; }
if diff -rq "$tmp/SilentIsland.before" "$tmp/SilentIsland" >/dev/null; then echo "the game folder holds no patch"; exit 1; fi
run gamepage shot
grep -q "^\[dev\] title: at:inline در حال دریافت فارسی‌ساز… | [^|]*٪ | " "$tmp/gamepage.out" || { echo "no running install on the game page"; exit 1; }
echo "ok"
