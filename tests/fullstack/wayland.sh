#!/usr/bin/env bash
# The window under Wayland (GDK_BACKEND=wayland, the launcher without an X display), on a weston
# of its own with its own runtime folder and socket:
#   wayland.sh headless LAUNCHER FAKE_SERVER ARTEFACT_DIR: weston's headless compositor, which
#     offers no seat (no pointer, no keyboard): the page's own press on its title bar moves nothing
#     and breaks nothing
#   wayland.sh seat LAUNCHER FAKE_SERVER ARTEFACT_DIR: weston in a window of its own Xvfb, with
#     the seat that gives; xdotool drags the window by its title bar
#   wayland.sh all ...: headless, then seat where xvfb-run and xdotool are installed
# Either way the window opens dark at its size, signs the demo account in, maximises, and closes
# through the shutdown (exit 0); standard error holds no GLib critical or warning of the
# launcher's. Screenshots through weston's screenshooter: wayland-MODE-first.png, -signed-in.png,
# (seat) -moved.png and -maximised.png.
set -euo pipefail
mode="$1" launcher="$2" fake="$3" artefacts="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for tool in weston weston-screenshooter; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (tools/setup.sh installs weston)"; exit 77; }
done
if [ "$mode" = all ]; then
  bash "$0" headless "${@:2}" || exit
  if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then exec bash "$0" seat "${@:2}"; fi
  exit 0
fi
source "$here/pointer.sh"
[ "$mode" = seat ] && KESTOVA_XVFB_SCREEN=1400x1000x24 under_xvfb "$@"
source "$here/../support/window-run.sh"
mkdir -p "$artefacts" "$tmp/shots"
rm -f "$artefacts"/wayland-"$mode"-*.png
export WAYLAND_DISPLAY=kestova-wayland-test

# A plain background and no panel, so the window is the only thing on the screen that is not
# background green and a maximised window fills the output.
bg="#00c000"
printf '[core]\nidle-time=0\n[shell]\nbackground-image=%s\nbackground-color=0xff00c000\npanel-position=none\nlocking=false\n' \
  "$tmp/none.png" >"$tmp/weston.ini"
# The seat's weston window lies at 0,0 of a larger Xvfb screen: the pointer comes in from outside
# it, since weston takes pointer input only after the pointer entered its window.
screen_w=1280 screen_h=860
backend=headless-backend.so
[ "$mode" = seat ] && backend=x11-backend.so
weston --backend=$backend --use-pixman --width=$screen_w --height=$screen_h \
  --socket="$WAYLAND_DISPLAY" --config="$tmp/weston.ini" --debug --log="$tmp/weston.log" >/dev/null 2>&1 &
pids+=($!)
end=$((SECONDS + 20))
while [ $SECONDS -lt $end ] && [ ! -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; do sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] || { echo "weston did not start"; cat "$tmp/weston.log"; exit 1; }

start_demo_server
: >"$tmp/words"
launch_env=(env -u DISPLAY GDK_BACKEND=wayland)
start_window_run "$here/wayland.js" --dev-pick-answers "$tmp/words"

fail() {
  echo "$1"; grep -a "^\[dev\]\|^\[shell\]" "$tmp/out.log" | tail -10 || true
  echo "--- stderr"; tail -20 "$tmp/err.log"; echo "--- weston"; tail -5 "$tmp/weston.log"; exit 1
}
wait_out() {  # wait_out PATTERN: a line of the launcher's standard output matching it
  local end=$((SECONDS + 180))
  while [ $SECONDS -lt $end ]; do
    grep -aq -- "$1" "$tmp/out.log" && return 0
    grep -aq "^\[dev\] title: at:failed" "$tmp/out.log" && fail "the page failed"
    kill -0 "$app" 2>/dev/null || fail "the launcher ended while waiting for: $1"
    sleep 0.1
  done
  fail "timed out waiting for: $1"
}
shot() {  # shot NAME: the compositor's screen into ARTEFACTS/wayland-NAME.png
  rm -f "$tmp/shots"/*.png
  (cd "$tmp/shots" && env -u DISPLAY timeout 30 weston-screenshooter) || fail "weston-screenshooter failed"
  mv "$tmp/shots"/*.png "$artefacts/wayland-$mode-$1.png"
  echo "screenshot: $artefacts/wayland-$mode-$1.png"
}
window_box() {  # window_box NAME: "WIDTH HEIGHT X Y" of what is not background in that screenshot
  # The openings drop whatever is under 31 px across or high: the seat's pointer, wherever it is.
  local w h x y
  read -r w h x y <<<"$(convert "$artefacts/wayland-$mode-$1.png" -fuzz 3% -fill white +opaque "$bg" \
    -fill black -opaque "$bg" -morphology Open Rectangle:31x1 -morphology Open Rectangle:1x31 \
    -negate -bordercolor white -border 1 -trim -format '%w %h %X %Y' info: | tr -d '+')"
  echo "$w $h $((x - 1)) $((y - 1))"
}
dark() {  # dark NAME: the window's part of that screenshot is dark on average
  local w h x y mean
  read -r w h x y <<<"$(window_box "$1")"
  mean="$(convert "$artefacts/wayland-$mode-$1.png" -crop "${w}x${h}+${x}+${y}" -colorspace gray -format '%[fx:mean]' info:)"
  python3 -c "import sys; sys.exit(0 if $mean < 0.3 else 1)" || fail "$1: the window is not dark ($mean)"
}
say_go() {  # say_go WORD NEXT: hands WORD to the page until its title moves on to NEXT
  local end=$((SECONDS + 60))
  while [ $SECONDS -lt $end ]; do
    grep -aq "^\[dev\] title: at:$2" "$tmp/out.log" && return 0
    echo "$1" >>"$tmp/words"
    kill -0 "$app" 2>/dev/null || return 0
    sleep 0.5
  done
  fail "the page did not take \"$1\""
}

wait_out "^\[shell\] window shown at "
shown="$(grep -a "^\[shell\] window shown at " "$tmp/out.log" | sed 's/.* at //')"
# Until the window's first frame is on the screen, and the shell's background beside it: on a
# loaded machine the launcher can draw before weston's shell has, and a screen without its green
# background measures as one window the size of the screen.
for _ in $(seq 50); do
  shot first
  read -r w h _ _ <<<"$(window_box first)"
  [ "$w" -gt 100 ] && [ "${w}x${h}" != "${screen_w}x${screen_h}" ] && break
done
[ "${w}x${h}" = "$shown" ] || fail "first shown at ${w}x${h}, not at $shown"
dark first

wait_out "^\[dev\] title: at:signed-in "
grep -aq "^\[dev\] title: at:signed-in .* maximised:false" "$tmp/out.log" || fail "signed in maximised"
shot signed-in
read -r w h x y <<<"$(window_box signed-in)"
[ "${w}x${h}" = 1100x700 ] || fail "signed-in window is ${w}x${h} on the screen"
if [ "$mode" = seat ]; then
  # press on the title bar's free space, move with the button held, let go
  moves="$(grep -ac "^\[shell\] window move started" "$tmp/out.log" || true)"
  timeout 10 xdotool mousemove $((screen_w + 50)) $((screen_h + 50)) sleep 0.2 mousemove $((x + 600)) $((y + 14)) sleep 0.2 mousedown 1 sleep 0.2
  # the page asks for the move at the first motion; the button stays down until it has
  timeout 5 xdotool mousemove_relative -- -15 12
  end=$((SECONDS + 60))
  while [ "$(grep -ac "^\[shell\] window move started" "$tmp/out.log" || true)" -le "$moves" ]; do
    [ $SECONDS -lt $end ] || fail "the press on the title bar started no move"
    sleep 0.1
  done
  for _ in $(seq 9); do timeout 5 xdotool mousemove_relative -- -15 12 sleep 0.05; done
  timeout 10 xdotool sleep 0.2 mouseup 1
  moved=""
  for _ in $(seq 20); do  # until the compositor has drawn the window where it was let go
    shot moved
    moved="$(window_box moved)"
    [ "$moved" = "1100 700 $((x - 150)) $((y + 120))" ] && break
  done
  [ "$moved" = "1100 700 $((x - 150)) $((y + 120))" ] || fail "dragged from $x,$y: the window is at $moved"
fi
say_go go1 maximised

wait_out "^\[dev\] title: at:maximised "
shot maximised
read -r w h x y <<<"$(window_box maximised)"
[ "$w $h $x $y" = "$screen_w $screen_h 0 0" ] || fail "maximised window is ${w}x${h}+${x}+${y}"
say_go go2 "never"

# ✕ starts the orderly shutdown: the process ends by itself with 0
end=$((SECONDS + 60))
while [ $SECONDS -lt $end ] && kill -0 "$app" 2>/dev/null; do sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the launcher did not end after ✕"
rc=0; wait "$app" || rc=$?
[ "$rc" = 0 ] || fail "the launcher ended with $rc"
# GTK asks for the seat's keyboard while it starts, in this process and in WebKit's web process:
# on a compositor that offers no seat at all (weston's headless one) that assertion inside GTK
# fails whatever the program does. Every other line counts, and with a seat every line.
seatless="gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"
[ "$mode" = seat ] && seatless="no line is exempt"
ours="$(grep -aE "(CRITICAL|WARNING) \*\*" "$tmp/err.log" | grep -avF "$seatless" || true)"
[ -z "$ours" ] || fail "GLib warnings on standard error: $ours"
echo "ok"
