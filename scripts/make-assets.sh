#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Regenerates the pictures and the sound the program carries (assets/): the 105 built-in emoticons,
# the waiting picture, page 1 of the emoticon picker, the 73 head pictures, the status pictures,
# the icons and the notification sound. The results are committed; the build only packs them.
#
# Run by hand from anywhere: bash scripts/make-assets.sh
# Running it again gives the same files byte for byte.
#
# Needs these Debian packages (generation only, so they are not in install-deps.sh):
#   apt-get install --no-install-recommends librsvg2-bin imagemagick gifsicle python3 npm
#   (sox is handy to listen to or measure the sound: sox --i assets/sound/notify.wav)
# and these npm packages, fetched as tarballs with `npm pack` into the work folder (nothing is installed):
#   @twemoji/svg@15.0.0  the Twemoji graphics as SVG files (graphics licensed CC-BY 4.0)
#   twemoji@14.0.2       for its LICENSE-GRAPHICS, the CC-BY 4.0 text that goes with the graphics
#
# Environment:
#   QEM_ASSETS_WORK   work folder (default build-assets/ in the repository, ignored by git)
#   TWEMOJI_SVG_DIR   an already unpacked folder of Twemoji SVG files to use instead of npm
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/assets"
WORK="${QEM_ASSETS_WORK:-$ROOT/build-assets}"
TWEMOJI_SVG_VERSION=15.0.0
TWEMOJI_VERSION=14.0.2

for tool in rsvg-convert convert gifsicle python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "make-assets: $tool is missing (see the package list at the top of $0)" >&2
    exit 1
  fi
done
# /usr/local/bin may hold a stand-in that is not ImageMagick.
if ! convert -version 2>/dev/null | grep -q ImageMagick; then
  echo "make-assets: convert is not ImageMagick's" >&2
  exit 1
fi

mkdir -p "$WORK"
fetch() { # package@version folder
  local pkg=$1 dest=$2
  if [ ! -d "$dest/package" ]; then
    command -v npm >/dev/null || { echo "make-assets: npm is missing" >&2; exit 1; }
    local tgz
    tgz=$(cd "$WORK" && npm pack --silent "$pkg" | tail -n 1)
    mkdir -p "$dest"
    tar -xzf "$WORK/$tgz" -C "$dest"
  fi
}

if [ -n "${TWEMOJI_SVG_DIR:-}" ]; then
  SVG_DIR="$TWEMOJI_SVG_DIR"
else
  fetch "@twemoji/svg@$TWEMOJI_SVG_VERSION" "$WORK/twemoji-svg"
  SVG_DIR="$WORK/twemoji-svg/package"
fi
fetch "twemoji@$TWEMOJI_VERSION" "$WORK/twemoji"

# Start from empty output folders so that nothing stale survives.
rm -rf "$OUT/face" "$OUT/heads" "$OUT/status" "$OUT/icons" "$OUT/sound"
python3 "$ROOT/scripts/assets/make_assets.py" --twemoji "$SVG_DIR" \
  --twemoji-version "$TWEMOJI_SVG_VERSION" --out "$OUT"

mkdir -p "$OUT/licenses"
cp "$WORK/twemoji/package/LICENSE-GRAPHICS" "$OUT/licenses/CC-BY-4.0.txt"
if [ -z "${TWEMOJI_SVG_DIR:-}" ]; then
  cp "$WORK/twemoji-svg/package/license" "$OUT/licenses/twemoji-svg-package-MIT.txt"
fi

echo "make-assets: wrote $(find "$OUT/face" "$OUT/heads" "$OUT/status" "$OUT/icons" "$OUT/sound" -type f | wc -l) files under $OUT"
