# Sourced by the mouse-driven runs: the X side of pointer.js.
# Runs the calling script again under its own Xvfb, unless this is that run.
under_xvfb() {
  if [ -z "${KESTOVA_POINTER_XVFB:-}" ]; then
    exec env KESTOVA_POINTER_XVFB=1 xvfb-run -a -s "-screen 0 ${KESTOVA_XVFB_SCREEN:-1280x860x24}" bash "$0" "$@"
  fi
}

# A window manager for the run, stopped with the other `pids`; returns once it has taken the
# screen.
start_wm() {
  openbox >/dev/null 2>&1 &
  pids+=($!)
  local ready=
  for _ in $(seq 300); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && { ready=1; break; }
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "the window manager did not start"
    return 1
  fi
}

# The launcher's window on the screen, as "X Y WIDTH HEIGHT"; its id in `window_id`.
window_place() {
  local id
  for _ in $(seq 50); do
    id="$(timeout 5 xdotool search --onlyvisible --name '^Kestova' 2>/dev/null | tail -1 || true)"
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || return 1
  window_id="$id"
  eval "$(timeout 5 xdotool getwindowgeometry --shell "$id")"
  echo "$X $Y $WIDTH $HEIGHT"
}

# follow LOG SHOTS [END [FIRST]]: answers the page's "do:" titles in LOG, from its FIRST title
# (0 unless given), until "at:done" (0), a title matching the regular expression END after the
# first "do:" (0), or "at:failed", or 420 s (1). Screenshots go to SHOTS/NAME.png, answered by a
# move of the pointer to the middle of the window's top, below its resize band; "run:NAME"
# calls the caller's on_NAME. Sets `followed` to the number of titles read, the one it stopped at
# included, for a later walk in the same LOG (a second process writing there) to start after.
follow() {
  local log="$1" shots="$2" end="${3:-}" handled="${4:-0}" acted=0 line ask x y rest wx wy ww wh titles k
  local until=$((SECONDS + 420))
  while [ $SECONDS -lt $until ]; do
    # every title in its turn: a later process's title may follow the last one quickly
    mapfile -t titles < <(grep -a "^\[dev\] title: " "$log" || true)
    for ((k = handled; k < ${#titles[@]}; k++)); do
      line="${titles[k]#\[dev\] title: }"
      followed=$((k + 1))
      [ -n "$end" ] && [ $acted = 1 ] && [[ "$line" =~ $end ]] && return 0
      [[ "$line" == do:* ]] && acted=1
      case "$line" in
        at:done*) return 0 ;;
        at:failed*) echo "page: $line"; timeout 20 import -window root "$shots/failed.png"; timeout 10 xwininfo -root -tree >"$shots/windows.txt" 2>&1; return 1 ;;
        do:*:shot:*)
          timeout 20 import -window root "$shots/${line##*:shot:}.png"
          echo "screenshot: $shots/${line##*:shot:}.png"
          # tells the page: two moves, as the pointer may already stand on one of them
          window_place >"$tmp/place" && read -r wx wy ww wh <"$tmp/place" &&
            timeout 10 xdotool mousemove $((wx + ww / 2)) $((wy + 10)) mousemove $((wx + ww / 2)) $((wy + 12)) ;;
        do:*:run:*) "on_${line##*:run:}" ;;
        do:*:click:* | do:*:type:*)
          # the page has asked again or moved on meanwhile: keys of a stale ask would land elsewhere
          [ "$(grep -ac "^\[dev\] title: " "$log")" -gt $((k + 1)) ] && continue
          IFS=: read -r _ _ ask x y rest <<<"$line"
          window_place >"$tmp/place" || true
          read -r wx wy ww wh <"$tmp/place" || true
          [ -n "${wh:-}" ] || { echo "no launcher window"; return 1; }
          # a window that another program started may open without the keyboard
          [ "$ask" = type ] && timeout 10 xdotool windowactivate --sync "$window_id" 2>/dev/null
          timeout 10 xdotool mousemove $((wx + x * ww / 10000)) $((wy + y * wh / 10000)) sleep 0.1 click 1
          { echo "$line -> win $window_id $wx $wy $ww $wh at $((wx + x * ww / 10000)) $((wy + y * wh / 10000))"; timeout 5 xdotool getmouselocation --shell | tr '\n' ' '; echo "focus $(timeout 5 xdotool getwindowfocus)"; } >>"$shots/clicks.log" 2>&1 || true
          if [ "$ask" = type ]; then
            sleep 0.2
            timeout 10 xdotool key --clearmodifiers ctrl+a BackSpace
            timeout 20 xdotool type --delay 120 -- "${line#*:type:*:*:}"
          fi ;;
      esac
    done
    handled=${#titles[@]}
    sleep 0.1
  done
  echo "timed out after: ${titles[-1]:-no title}"
  return 1
}

# The common start of a run, sourced at the top of each script after `here` is set and with the
# script's arguments: its own Xvfb, the window-run set-up, a window manager, an empty ARTEFACTS.
begin_run() {
  local artefacts="$1"
  shift
  under_xvfb "$@"
  source "$here/../support/window-run.sh"
  start_wm
  mkdir -p "$artefacts"
  rm -f "$artefacts"/*.png "$artefacts/clicks.log" "$artefacts/windows.txt"
}

# The demo server on 127.0.0.1, with any further arguments (--fixtures DIR): sets `url`.
start_demo_server() {
  "$fake" --demo "$@" --state "$tmp/state" --ready-file "$tmp/ready" --quiet >"$tmp/fake.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$tmp/ready" ] && break; sleep 0.1; done
  url="$(sed -n 1p "$tmp/ready")"
  [ -n "$url" ] || { echo "fake server did not start"; cat "$tmp/fake.log"; exit 1; }
}

# close_game DIR: ends the processes that run in DIR, as a player closes the game, and waits
# until they are gone.
close_game() {
  local p closed=()
  for p in /proc/[0-9]*; do
    # a test, not readlink: one process less per entry matters on a busy machine
    [ "$p/cwd" -ef "$1" ] && kill "${p#/proc/}" 2>/dev/null && closed+=("${p#/proc/}") && echo "closed the game (pid ${p#/proc/})"
  done
  for p in ${closed[@]+"${closed[@]}"}; do
    for _ in $(seq 300); do [ -d "/proc/$p" ] || break; sleep 0.1; done
  done
  return 0
}

# file_sums DIR: the checksum of every file below DIR, by path.
file_sums() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }

# shots_drawn FILES...: every screenshot shows more than a blank screen; names the first that
# does not and answers 1.
shots_drawn() {
  local shot spread
  for shot in "$@"; do
    spread="$(convert "$shot" -colorspace gray -format '%[fx:standard_deviation]' info:)"
    python3 -c "import sys; sys.exit(0 if float('$spread') > 0.05 else 1)" || { echo "screenshot $shot looks blank ($spread)"; return 1; }
  done
}

# start_window_run PAGE_SCRIPT [ARGS...]: the installed copy of `launcher` against the demo
# server, signed in by tests/ui/window/common.js and then driven by PAGE_SCRIPT, with ARGS; its
# output in $tmp/out.log and $tmp/err.log, its process in `app`. Words in the array `launch_env`
# go before it (env -u DISPLAY ...).
start_window_run() {
  local script="$1" installed
  shift
  installed="$(installed_copy "$launcher")"
  : >"$tmp/out.log"
  ${launch_env[@]+"${launch_env[@]}"} "$installed" --base-url "$url" --ca-file "$tmp/state/ca.pem" \
    --dev-paint-probe .lg-form --dev-eval-after-paint "$(cat "$here/../ui/window/common.js" "$script")" \
    "$@" >"$tmp/out.log" 2>"$tmp/err.log" &
  app=$!
  pids+=($app)
}
