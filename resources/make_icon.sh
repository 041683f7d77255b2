#!/usr/bin/env bash
# Draws kavrel.png (a 3 x 3 grid with the home cell lit) and packs it into kavrel.ico.
cd "$(dirname "$0")"
set -e
cmd=(convert -size 256x256 xc:none -fill '#2563eb' -draw 'roundrectangle 8,8 247,247 44,44')
for r in 0 1 2; do for c in 0 1 2; do
  x=$((43+c*60)); y=$((43+r*60))
  if [ $r = 1 ] && [ $c = 1 ]; then col='#ffffff'; else col='#93c5fd'; fi
  cmd+=(-fill "$col" -draw "roundrectangle $x,$y $((x+49)),$((y+49)) 9,9")
done; done
"${cmd[@]}" PNG32:kavrel.png
convert kavrel.png -define icon:auto-resize=256,48,32,16 kavrel.ico
