#!/usr/bin/env bash
# The demo behind `./run demo`; run after `./run build` (the release programs are in dist/).
set -euo pipefail
cd "${ROOT:-$(dirname "$0")/..}"
OUT=build/demo
mkdir -p "$OUT"

# --- artwork ---
# The banner, the mascot at the sizes the launcher uses, and the installer's icon file, drawn by
# the Linux build; then the Windows build draws the same files under Wine, which must match.
echo "--- artwork ---"
ART=dist/linux/quarvel-art
"$ART" header 460 190 "$OUT/banner.png"
for n in 16 32 48 64 96 256; do
  "$ART" icon "$n" "$OUT/icon-$n.png"
done
"$ART" ico "$OUT/quarvel.ico" 16 32 48 256
for f in banner.png icon-16.png icon-32.png icon-48.png icon-64.png icon-96.png icon-256.png quarvel.ico; do
  printf '  %-14s %7d bytes  %s\n' "$f" "$(wc -c <"$OUT/$f")" "$PWD/$OUT/$f"
done
if [ -f dist/win64/quarvel-art.exe ]; then
  WIN_OUT=$OUT/win64-art
  mkdir -p "$WIN_OUT"
  # Relative paths: they mean the same to the Windows program as to this script.
  QUARVEL_WINEPREFIX=$PWD/build/win64/wineprefix cmake/wine-run dist/win64/quarvel-art.exe \
    header 460 190 "$WIN_OUT/banner.png"
  QUARVEL_WINEPREFIX=$PWD/build/win64/wineprefix cmake/wine-run dist/win64/quarvel-art.exe \
    ico "$WIN_OUT/quarvel.ico" 16 32 48 256
  if cmp -s "$OUT/banner.png" "$WIN_OUT/banner.png" && cmp -s "$OUT/quarvel.ico" "$WIN_OUT/quarvel.ico"; then
    echo "  quarvel-art.exe under Wine wrote the same banner and icon file, byte for byte"
  else
    # Pixels are pinned by the tests on both sides; bytes can differ only by the compressor.
    echo "  quarvel-art.exe under Wine wrote files that differ in bytes: see $PWD/$WIN_OUT" >&2
  fi
fi

# --- server ---
# (the reference server joins here)
