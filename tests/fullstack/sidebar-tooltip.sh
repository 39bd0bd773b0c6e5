#!/usr/bin/env bash
# The sidebar's tooltips in the real window under Xvfb and openbox: the pointer is moved onto
# icons of the icon-only sidebar with xdotool, a few small moves as a hand makes, and each icon's
# tooltip must be drawn on the screen (its dark box where the page says it is), not only be in the
# page. Screenshots of each tooltip, the first as tooltip.png.
#   sidebar-tooltip.sh LAUNCHER FAKE_SERVER ARTEFACT_DIR
set -euo pipefail
launcher="$1" fake="$2" artefacts="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/pointer.sh"
begin_run "$artefacts" "$@"
start_demo_server
start_window_run "$here/tooltip.js"

fail() { echo "$1"; grep -a "^\[dev\] title:" "$tmp/out.log" | tail -6 | cut -c1-300; tail -10 "$tmp/err.log"; exit 1; }
# title PATTERN: the page's last title matching "at:PATTERN", once it is there
title() {
  local end=$((SECONDS + 180)) line
  while [ $SECONDS -lt $end ]; do
    line="$(grep -a "^\[dev\] title: at:\($1\|failed\)" "$tmp/out.log" | tail -1 || true)"
    [[ "$line" == *"at:failed"* ]] && fail "page: ${line#*title: }"
    [ -n "$line" ] && { echo "${line#*title: at:}"; return 0; }
    kill -0 "$app" 2>/dev/null || fail "the launcher ended"
    sleep 0.1
  done
  fail "no title at:$1"
}
# drawn SHOT X Y W H: most of that box of the screenshot is the tooltip's own dark colour
drawn() {
  local share
  share="$(convert "$1" -crop "$4x$5+$2+$3" +repage -fuzz 4% -fill white -opaque '#0c0d11' -fill black +opaque white \
    -colorspace gray -format '%[fx:mean]' info:)"
  python3 -c "import sys; sys.exit(0 if float('$share') > 0.4 else 1)"
}

for k in 0 1 2 3; do
  read -r _ n x y w h <<<"$(title "hover $k ")"
  window_place >"$tmp/place" || fail "no launcher window"
  read -r wx wy ww wh <"$tmp/place"
  # the page is zoomed: its pixels are ww/w of the screen's
  sx=$((wx + x * ww / w)) sy=$((wy + y * wh / h))
  timeout 10 xdotool mousemove $((sx - 3)) "$sy" sleep 0.1 mousemove $((sx - 1)) "$sy" sleep 0.1 mousemove "$sx" $((sy + 1))
  read -r _ _ left top right bottom text <<<"$(title "tip $k ")"
  # the tooltip's inside, clear of its rounded corners and its text's middle
  bx=$((wx + (left + 3) * ww / w)) by=$((wy + (top + 3) * wh / h)) bw=$(((right - left - 6) * ww / w)) bh=$(((bottom - top) * wh / h / 4))
  end=$((SECONDS + 20)) ok=
  while [ $SECONDS -lt $end ]; do
    timeout 20 import -window root "$artefacts/tooltip-$k.png"
    if drawn "$artefacts/tooltip-$k.png" "$bx" "$by" "$bw" "$bh"; then ok=1; break; fi
  done
  [ -n "$ok" ] || fail "the tooltip \"$text\" is in the page but not on the screen (box $bx,$by ${bw}x$bh)"
  echo "tooltip \"$text\" drawn: $artefacts/tooltip-$k.png"
  # on to the next icon: the pointer to the middle of the view's top hides this tooltip
  timeout 10 xdotool mousemove $((wx + ww / 2)) $((wy + 10)) mousemove $((wx + ww / 2)) $((wy + 12))
done
title done >/dev/null
cp "$artefacts/tooltip-0.png" "$artefacts/tooltip.png"
echo "ok"
