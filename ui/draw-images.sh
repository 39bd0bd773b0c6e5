#!/usr/bin/env bash
# Redraws the page's images in public/ and the splash's shade (our own drawings, made with ImageMagick).
set -euo pipefail
cd "$(dirname "$0")/public"
convert -size 256x256 xc:none -fill "gradient:#4f7dff-#1445d8" \
  \( -size 256x256 gradient:"#4f7dff"-"#1445d8" \) -delete 0 \
  \( -size 256x256 xc:black -fill white -draw "roundrectangle 0,0 255,255 64,64" \) -alpha off -compose CopyOpacity -composite \
  -fill white -draw "polygon 80,56 112,56 112,116 164,56 204,56 144,124 208,200 164,200 112,136 112,200 80,200" \
  -depth 8 -strip logo.png
convert -size 1280x800 radial-gradient:"#1b2350"-"#07080d" \
  \( -size 1280x800 xc:black +noise Random -channel G -separate +channel -threshold 99.6% -blur 0x0.6 \) \
  -compose Screen -composite \
  \( -size 1280x800 radial-gradient:"#3b1f6a"-none -roll +400+240 \) -compose Screen -composite \
  -depth 8 -colors 256 -strip space-bg.png
# The splash's shade, stretched over the window: towards the edges an ellipse at the centre darkens
# from 40 % of the way out to 85 % at the corners, and below 55 % of the height the bottom fades to
# #0a0b10. Drawn as gradients, it took the splash's first frame about 25 ms to paint without a GPU;
# a small picture stretched over the window looks the same and costs next to nothing.
convert -size 160x100 xc:"#0a0b10" -alpha set -channel A -fx \
  "pu=(i+0.5)/w; pv=(j+0.5)/h; ar=0.85*min(1,max(0,(hypot(2*pu-1,2*pv-1)/sqrt(2)-0.4)/0.6)); al=min(1,max(0,(pv-0.55)/0.45)); ar+al*(1-ar)" \
  +channel -depth 8 -strip PNG32:../src/screens/splash-shade.png
