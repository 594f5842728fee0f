#!/bin/sh
# Makes the 1920 x 1080 frames of the screen codec benchmark as binary PPM
# files in the given folder (default: screen_frames):
#   editor.ppm     an editor window with source text, title bar, toolbar
#                  icons and a side panel over a photo-like wallpaper
#   scrolled.ppm   the same with the text scrolled by three lines
#   wallpaper.ppm  the photo-like wallpaper alone
#   video.ppm      editor.ppm with a 320 x 240 area of moving picture
# Needs ImageMagick and fonts-dejavu-core.
set -eu
out=${1:-screen_frames}
mkdir -p "$out"
here=$(cd "$(dirname "$0")" && pwd)
font=/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf
ui=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Source text: the classifier's own code, 50 lines from a given line on.
text() {
    sed -n "$1,$(($1 + 49))p" "$here/../src/bitmap_compression/ClassifyTile.cpp" | cut -c1-150 |
        sed 's/\\/\\\\/g; s/%/%%/g'
}

convert -size 1920x1080 -seed 29 plasma:steelblue-sienna -blur 0x1 "$tmp/wallpaper.png"

editor() {  # $1: first line of the text, $2: output
    lines=$(text "$1")
    convert "$tmp/wallpaper.png" \
        -fill '#f4f4f4' -draw 'rectangle 160,90 1760,1000' \
        -size 1600x28 gradient:'#d9d9d9'-'#b0b0b0' -geometry +160+90 -composite \
        -fill '#ff5f57' -draw 'circle 180,104 186,104' \
        -fill '#febc2e' -draw 'circle 200,104 206,104' \
        -fill '#28c840' -draw 'circle 220,104 226,104' \
        -font "$ui" -pointsize 13 -fill '#333333' -annotate +900+109 'ClassifyTile.cpp' \
        -size 1600x36 gradient:'#fafafa'-'#e4e4e4' -geometry +160+118 -composite \
        -fill '#4a90d9' -draw 'roundrectangle 172,124 196,148 4,4' \
        -fill '#7ab648' -draw 'roundrectangle 206,124 230,148 4,4' \
        -fill '#e0a030' -draw 'roundrectangle 240,124 264,148 4,4' \
        -fill '#9b59b6' -draw 'roundrectangle 274,124 298,148 4,4' \
        -fill '#e8ecf0' -draw 'rectangle 160,154 400,1000' \
        -font "$ui" -pointsize 13 -fill '#202020' \
        -annotate +176+180 'bitmap_compression' -annotate +192+200 'ClassifyTile.cpp' \
        -annotate +192+220 'ClassifyTile.h' -annotate +192+240 'CompressorCache.cpp' \
        -annotate +192+260 'LayeredBitmapEx.cpp' -annotate +192+280 'PixelCloud.cpp' \
        -font "$font" -pointsize 13 -fill '#1e1e1e' -annotate +416+174 "$lines" \
        -depth 8 "$2"
}

editor 40 "$out/editor.ppm"
editor 43 "$out/scrolled.ppm"
convert "$tmp/wallpaper.png" -depth 8 "$out/wallpaper.ppm"
convert -size 320x240 -seed 7 plasma:red-blue -blur 0x2 "$tmp/video.png"
convert "$out/editor.ppm" "$tmp/video.png" -geometry +1300+600 -composite -depth 8 "$out/video.ppm"
