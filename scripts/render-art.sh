#!/usr/bin/env bash
# Renders the program's artwork from the SVG sources in resources/art/ to the PNGs that the
# build embeds. Run it after editing an SVG and commit the PNGs it writes.
#   logos:   resources/graphics/VantorelLogo_NxN_VivuDozez.png, 8-bit RGBA (PNG colour type 6)
#   banners: resources/QuillmarkBanner{Small,SmallDark,Large,LargeDark}.png, 8-bit RGB (colour type 2)
# rsvg-convert always writes 8-bit RGBA; pngcrush then pins the colour type, with its
# reductions off so that it never picks a palette or grey form on its own.
set -euo pipefail
cd "$(dirname "$0")/../resources"

for tool in rsvg-convert pngcrush; do
  command -v "$tool" >/dev/null || { echo "render-art: $tool missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# render SVG WIDTH HEIGHT COLOURTYPE OUT
render() {
  rsvg-convert --width "$2" --height "$3" --format png --output "$tmp/raw.png" "$1"
  pngcrush -q -noreduce -c "$4" -rem alla -rem text "$tmp/raw.png" "$5" >/dev/null 2>&1
  # IHDR: width, height (big-endian), bit depth, colour type at bytes 16..25.
  local got
  got=$(od -An -j16 -N10 -tu1 "$5" | tr -s ' ' | sed 's/^ //')
  local w=$(( $2 )) h=$(( $3 ))
  local want
  want="$((w>>24&255)) $((w>>16&255)) $((w>>8&255)) $((w&255)) $((h>>24&255)) $((h>>16&255)) $((h>>8&255)) $((h&255)) 8 $4"
  if [ "$got" != "$want" ]; then
    echo "render-art: $5 has header '$got', expected '$want'" >&2
    exit 1
  fi
  echo "$5: ${2}x${3}, 8-bit, colour type $4"
}

mkdir -p graphics
for n in 16 32 64 128 256; do
  render art/logo.svg "$n" "$n" 6 "graphics/VantorelLogo_${n}x${n}_VivuDozez.png"
done
render art/banner-light.svg 640 128 2 QuillmarkBannerSmall.png
render art/banner-dark.svg 640 128 2 QuillmarkBannerSmallDark.png
render art/banner-light.svg 1280 256 2 QuillmarkBannerLarge.png
render art/banner-dark.svg 1280 256 2 QuillmarkBannerLargeDark.png
