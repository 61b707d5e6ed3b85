#!/usr/bin/env bash
# Runs a command with a Wine prefix and a home folder of its own, made afresh for this run and
# removed afterwards: for tests of what a program leaves in the user's Apps list, Desktop and
# Start menu. Wine points the prefix's Desktop at $HOME/Desktop when the prefix is made, so with
# the machine's own HOME a test would write on the real desktop of whoever runs it.
#
#   fresh_prefix.sh DIR COMMAND [ARGS...]
#
# DIR is emptied first. The command sees QUARVEL_WINEPREFIX (for cmake/wine-run), HOME and
# QUARVEL_FRESH_PREFIX=1 (so a test can refuse to run anywhere else). Exits with its status.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: fresh_prefix.sh DIR COMMAND [ARGS...]" >&2; exit 2; }
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir/home/Desktop"
export HOME=$dir/home QUARVEL_WINEPREFIX=$dir/prefix QUARVEL_FRESH_PREFIX=1
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

status=0
"$@" || status=$?
# The prefix's server (and with it the prefix's display) ends before its folder goes.
WINEPREFIX=$dir/prefix "$wineserver" -k >/dev/null 2>&1 || true
WINEPREFIX=$dir/prefix "$wineserver" -w >/dev/null 2>&1 || true
rm -rf "$dir"
exit "$status"
