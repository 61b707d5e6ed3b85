#!/usr/bin/env bash
# The demo behind `./run demo`; run after `./run build` (the release programs are in dist/).
set -euo pipefail
cd "${ROOT:-$(dirname "$0")/..}"
OUT=build/demo
mkdir -p "$OUT"

# --- artwork ---
# (the artwork export joins here)

# --- server ---
# (the reference server joins here)
