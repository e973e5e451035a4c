#!/bin/sh
# Regenerates the three pictures compiled into the program (window icon, product logo,
# inverter picture) and the desktop icon of the package (the window icon as PNGs for the
# hicolor theme, in resources/icons/) from the drawing commands below. Needs ImageMagick 6 (`convert`) and
# the DejaVu / URW base fonts. The output is byte-for-byte reproducible: no time stamps,
# no metadata.
#
#   resources/make-images.sh            writes into resources/Res/ and resources/icons/
set -eu

here=$(cd "$(dirname "$0")" && pwd)
out="$here/Res"
mkdir -p "$out"

font_word=/usr/share/fonts/opentype/urw-base35/URWGothic-Demi.otf
font_tag=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
for f in "$font_word" "$font_tag"; do
    [ -r "$f" ] || { echo "missing font: $f" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Strip everything that would make two runs differ.
clean="-strip -define png:exclude-chunks=date,time,tIME,tEXt,zTXt,iTXt"

# --------------------------------------------------------------------------------------
# Window icon: a teal tile with an upright battery and a charging bolt, drawn on a
# 256 x 256 grid and rendered natively at every size of the .ico.
# --------------------------------------------------------------------------------------
icon_size() {
    n=$1
    s=$(awk "BEGIN { printf \"%.6f\", $n / 256 }")
    # Widths are in grid units (the scale applies to them too). At the small sizes the
    # outline and the bolt get relatively heavier so that they stay readable.
    case $n in
        16) stroke=24; bolt_edge=none; bolt="136,66 84,148 120,148 106,214 174,116 138,116 160,66" ;;
        32) stroke=18; bolt_edge=6; bolt="131,74 92,146 121,146 110,206 164,120 135,120 151,74" ;;
        *)  stroke=14; bolt_edge=5; bolt="133,78 96,146 123,146 112,204 160,122 133,122 149,78" ;;
    esac
    convert -size "${n}x${n}" gradient:'#2bb3a0-#0b4a5e' \
        \( -size "${n}x${n}" xc:black -fill white \
           -draw "scale $s,$s roundrectangle 6,6 249,249 52,52" \) \
        -alpha off -compose CopyOpacity -composite -compose Over \
        -fill none -stroke '#ffffff' -strokewidth "$stroke" \
        -draw "scale $s,$s roundrectangle 74,66 182,226 20,20" \
        -stroke none -fill '#ffffff' \
        -draw "scale $s,$s roundrectangle 104,34 152,60 7,7" \
        -fill '#ffd54a' \
        $(if [ "$bolt_edge" = none ]; then echo "-stroke none"; else echo "-stroke #0b4a5e -strokewidth $bolt_edge"; fi) \
        -draw "scale $s,$s polygon $bolt" \
        $clean "PNG32:$tmp/icon-$n.png"
}

for n in 16 24 32 48 64 128 256; do
    icon_size $n
    mkdir -p "$here/icons/${n}x${n}/apps"
    cp "$tmp/icon-$n.png" "$here/icons/${n}x${n}/apps/veyra.png"
done
convert "$tmp/icon-16.png" "$tmp/icon-32.png" "$tmp/icon-48.png" "$tmp/icon-256.png" \
    $clean "$out/Arvex.ico"

# --------------------------------------------------------------------------------------
# Product logo: a small stacked-modules mark with a sun, and the word "Solvik".
# --------------------------------------------------------------------------------------
convert -size 220x70 xc:white \
    \( -size 52x52 gradient:'#2bb3a0-#0b4a5e' \
       \( -size 52x52 xc:black -fill white -draw "roundrectangle 0,0 51,51 12,12" \) \
       -alpha off -compose CopyOpacity -composite \) \
    -geometry +10+9 -compose Over -composite \
    -fill '#ffffff' -stroke none \
    -draw "roundrectangle 20,41 51,47 2,2" \
    -draw "roundrectangle 20,32 51,38 2,2" \
    -draw "roundrectangle 20,23 51,29 2,2" \
    -fill '#ffd54a' -draw "circle 50,19 50,13" \
    -fill '#16384a' -font "$font_word" -pointsize 38 -kerning 1 \
    -annotate +72+44 'Solvik' \
    -fill '#2a9d8f' -font "$font_tag" -pointsize 8 -kerning 1.1 \
    -annotate +74+59 'HOME ENERGY STORAGE' \
    $clean -sampling-factor 1x1 -quality 90 "$out/Solvik Logo.jpg"

# --------------------------------------------------------------------------------------
# Inverter picture: a wall-mounted inverter seen from the front, on a transparent
# background: wall bracket, finned housing, front cover with display and LEDs,
# cable glands and DC switch underneath.
# --------------------------------------------------------------------------------------
cover_mask() { # width height radius
    convert -size "$1x$2" xc:black -fill white -draw "roundrectangle 0,0 $(($1 - 1)),$(($2 - 1)) $3,$3" "$tmp/mask.png"
}
cover_mask 156 198 12
convert -size 156x198 gradient:'#c3cad0-#99a2aa' "$tmp/mask.png" \
    -alpha off -compose CopyOpacity -composite "PNG32:$tmp/housing.png"
cover_mask 116 182 9
convert -size 116x182 gradient:'#fcfdfd-#e2e6ea' "$tmp/mask.png" \
    -alpha off -compose CopyOpacity -composite "PNG32:$tmp/cover.png"
convert -size 200x240 xc:none -fill '#000000' -draw "roundrectangle 26,22 182,222 14,14" \
    -channel A -evaluate multiply 0.35 +channel -blur 0x5 "PNG32:$tmp/shadow.png"

convert -size 200x240 xc:none \
    "$tmp/shadow.png" -compose Over -composite \
    -fill '#7d8790' -stroke '#5d666e' -strokewidth 1 -draw "roundrectangle 62,7 138,22 3,3" \
    -fill '#4e565e' -stroke none -draw "rectangle 70,11 77,17 rectangle 123,11 130,17" \
    "$tmp/housing.png" -geometry +22+16 -composite \
    -fill none -stroke '#6f7a84' -strokewidth 1.5 -draw "roundrectangle 22,16 177,213 12,12" \
    -stroke '#7f8991' -strokewidth 2 \
    -draw "line 28,38 28,192 line 33,38 33,192 line 167,38 167,192 line 172,38 172,192" \
    -stroke '#d4dadf' -strokewidth 1 \
    -draw "line 29.5,38 29.5,192 line 34.5,38 34.5,192 line 168.5,38 168.5,192 line 173.5,38 173.5,192" \
    "$tmp/cover.png" -geometry +42+24 -composite \
    -fill none -stroke '#98a2ab' -strokewidth 1.2 -draw "roundrectangle 42,24 157,205 9,9" \
    -stroke '#c6cdd3' -strokewidth 1 -draw "line 46,160 153,160" \
    -stroke none -fill '#b7bfc6' \
    -draw "circle 49,31 49,33 circle 150,31 150,33 circle 49,198 49,200 circle 150,198 150,200" \
    -fill '#16384a' -font "$font_word" -pointsize 11 -kerning 1.5 -annotate +80+44 'SOLVIK' \
    -fill '#2f3b46' -stroke '#1c252d' -strokewidth 1 -draw "roundrectangle 62,52 138,100 4,4" \
    -fill '#2f6f80' -stroke none -draw "rectangle 66,56 134,96" \
    -fill '#bfe9ef' -draw "rectangle 70,61 100,65" \
    -fill '#8fd3dd' -draw "rectangle 70,70 86,72 rectangle 70,76 94,78" \
    -fill '#ffd54a' -draw "rectangle 112,60 129,66" -fill '#2f6f80' -draw "rectangle 129,62 131,64" \
    -fill '#ffd54a' -draw "rectangle 131,62 132,64" \
    -fill '#3c8fa0' -stroke '#d9f4f7' -strokewidth 1.3 \
    -draw "polygon 70,93 70,91 78,88 86,89 94,85 102,86 110,83 118,84 126,80 130,81 130,93" \
    -stroke none -fill '#ffffff' -font "$font_tag" -pointsize 7 -kerning 0 -annotate +105+77 '3.6 kW' \
    -fill '#3fbf5f' -stroke '#2b8a44' -strokewidth 1 -draw "circle 80,118 80,122" \
    -fill '#ffb300' -stroke '#b37d00' -draw "circle 100,118 100,122" \
    -fill '#e0523f' -stroke '#a13a2c' -draw "circle 120,118 120,122" \
    -stroke none -fill '#c7ced4' -draw "circle 79,117 79,118 circle 99,117 99,118 circle 119,117 119,118" \
    -fill '#8b959e' -font "$font_tag" -pointsize 5 \
    -annotate +75+132 'RUN' -annotate +93+132 'COMM' -annotate +113+132 'FAULT' \
    -fill '#9aa4ad' \
    -draw "roundrectangle 66,170 134,172 1,1 roundrectangle 66,176 134,178 1,1 roundrectangle 66,182 134,184 1,1" \
    -draw "roundrectangle 66,188 134,190 1,1" \
    -fill '#4a535b' -stroke '#2e353b' -strokewidth 1 \
    -draw "roundrectangle 54,213 66,225 2,2 roundrectangle 72,213 84,225 2,2" \
    -draw "roundrectangle 116,213 128,225 2,2 roundrectangle 134,213 146,225 2,2" \
    -fill '#2b3136' -stroke none \
    -draw "circle 60,219 60,221 circle 78,219 78,221 circle 122,219 122,221 circle 140,219 140,221" \
    -fill '#c23b2b' -stroke '#7e2419' -strokewidth 1 -draw "roundrectangle 91,212 109,231 3,3" \
    -fill '#f5c518' -stroke none -draw "rectangle 96,217 104,226" \
    -fill '#7e2419' -draw "rectangle 99,215 101,228" \
    $clean "PNG32:$out/Inverter.png"

ls -l "$out"
