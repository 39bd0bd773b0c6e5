# Sourced by the mouse-driven runs: the X side of pointer.js.
# Runs the calling script again under its own Xvfb, unless this is that run.
under_xvfb() {
  if [ -z "${KESTOVA_POINTER_XVFB:-}" ]; then
    exec env KESTOVA_POINTER_XVFB=1 xvfb-run -a -s "-screen 0 1280x860x24" bash "$0" "$@"
  fi
}

# A window manager for the run, stopped with the other `pids`.
start_wm() {
  openbox >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.5
}

# The launcher's window on the screen, as "X Y WIDTH HEIGHT".
window_place() {
  local id
  for _ in $(seq 50); do
    id="$(xdotool search --onlyvisible --name '^Kestova' 2>/dev/null | tail -1 || true)"
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "$X $Y $WIDTH $HEIGHT"
}

# follow LOG SHOTS: answers the page's "do:" titles in LOG until "at:done" (0) or "at:failed",
# or the launcher's end (1). Screenshots go to SHOTS/NAME.png; "run:NAME" calls the caller's on_NAME.
follow() {
  local log="$1" shots="$2" seen="" line ask x y rest wx wy ww wh
  for _ in $(seq 3000); do
    line="$(grep -a "^\[dev\] title: " "$log" | tail -1 || true)"
    line="${line#\[dev\] title: }"
    if [ "$line" != "$seen" ]; then
      seen="$line"
      case "$line" in
        at:done*) return 0 ;;
        at:failed*) echo "page: $line"; import -window root "$shots/failed.png"; return 1 ;;
        do:*:shot:*) sleep 1; import -window root "$shots/${line##*:shot:}.png"; echo "screenshot: $shots/${line##*:shot:}.png" ;;
        do:*:run:*) "on_${line##*:run:}" ;;
        do:*:click:* | do:*:type:*)
          IFS=: read -r _ _ ask x y rest <<<"$line"
          read -r wx wy ww wh <<<"$(window_place)" || true
          [ -n "${wh:-}" ] || { echo "no launcher window"; return 1; }
          xdotool mousemove --sync $((wx + x * ww / 10000)) $((wy + y * wh / 10000)) click 1
          if [ "$ask" = type ]; then
            sleep 0.2
            xdotool key --clearmodifiers ctrl+a BackSpace
            xdotool type --delay 30 -- "${line#*:type:*:*:}"
          fi ;;
      esac
    fi
    sleep 0.1
  done
  echo "timed out at: $seen"
  return 1
}
