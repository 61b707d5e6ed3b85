#!/usr/bin/env bash
# Runs a command with a private virtual X display (Xvfb, 1024x768, 24 bits) that lives exactly as
# long as the command: the window tests get a screen of their own, whatever else runs beside
# them. Usage: with_display.sh COMMAND [ARGS...]
set -euo pipefail
fifo=$(mktemp -u) && mkfifo "$fifo"
Xvfb -displayfd 7 -nolisten tcp -screen 0 1024x768x24 7>"$fifo" >/dev/null 2>&1 &
xvfb=$!
stop() { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -f "$fifo"; }
trap stop EXIT
read -r -t 20 n <"$fifo" || { echo "with_display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$n"
"$@"
