#!/usr/bin/env bash
# Signed updates, shown after the main demo (`./run build` first: programs come from dist/).
# A demo key signs the stand-in game's release statement, quarvel-server serves it as its .sig,
# the download verifies; then one byte of the served game changes and the same check refuses it.
# With the Windows test build present, the launcher built with a test key shows under Wine what it
# refuses: a tampered game, a replayed older release (after a restart), and the game with its own
# valid statement offered as the launcher. Bounded (every wait has a limit) and self-cleaning (temporary folder,
# our server stopped by its process id).
set -euo pipefail
cd "$(dirname "$0")/.."

BIN=${QUARVEL_BIN:-dist/linux}  # where the Linux programs are
SIGN=$BIN/quarvel-sign
SERVER=$BIN/quarvel-server
STANDIN=${QUARVEL_STANDIN:-build/win64/tools/standin/quarvel-standin.exe}
PLAY_TEST=${QUARVEL_PLAY_TEST:-build/win64/launcher/main/play_test.exe}
PROGRAM_TEST=${QUARVEL_SIGNED_PROGRAM_TEST:-build/win64/launcher/main/signed_program_test.exe}
for f in "$SIGN" "$SERVER"; do
  [ -x "$f" ] || { echo "demo_signed: $f missing (run ./run build first)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/quarvel-demo-signed.XXXXXX)
SRV_PID=
cleanup() {
  if [ -n "$SRV_PID" ]; then
    kill "$SRV_PID" 2>/dev/null || true
    wait "$SRV_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "--- signed updates ---"
mkdir -p "$WORK/files" "$WORK/data" "$WORK/got"
echo "  \$ quarvel-sign keygen demo-key.pem"
KEY=$("$SIGN" keygen "$WORK/demo-key.pem")
echo "    $KEY   (build with -DQUARVEL_UPDATE_KEY=<this>)"
if [ -f "$STANDIN" ]; then cp "$STANDIN" "$WORK/files/Quarvel.exe"; else
  printf 'stand-in game\n' >"$WORK/files/Quarvel.exe"
fi
echo "  \$ quarvel-sign sign --role game --release 2 demo-key.pem files/Quarvel.exe"
"$SIGN" sign --role game --release 2 "$WORK/demo-key.pem" "$WORK/files/Quarvel.exe"
sed 's/^/    /' "$WORK/files/Quarvel.exe.sig"

: >"$WORK/data/online.txt"
"$SERVER" --dir "$WORK/files" --db "$WORK/data/players.db" --online "$WORK/data/online.txt" \
  --http 127.0.0.1:0 --game 127.0.0.1:0 2>"$WORK/data/server.log" &
SRV_PID=$!
for _ in $(seq 100); do
  grep -q 'http on' "$WORK/data/server.log" && break
  kill -0 "$SRV_PID" 2>/dev/null || { cat "$WORK/data/server.log" >&2; exit 1; }
  sleep 0.1
done
PORT=$(sed -nE 's/.*http on [^ ]*:([0-9]+),.*/\1/p' "$WORK/data/server.log" | head -1)
[ -n "$PORT" ] || { echo "demo_signed: the server did not start" >&2; exit 1; }
BASE=http://127.0.0.1:$PORT

fetch_and_verify() {
  curl -sS --max-time 30 -o "$WORK/got/Quarvel.exe" "$BASE/files/Quarvel.exe"
  curl -sS --max-time 30 -o "$WORK/got/Quarvel.exe.sig" "$BASE/files/Quarvel.exe.sig"
  if "$SIGN" verify "$KEY" "$WORK/got/Quarvel.exe" >"$WORK/got/out" 2>"$WORK/got/err"; then
    echo "    accepted: $(cat "$WORK/got/out")"
  else
    echo "    refused: $(cat "$WORK/got/err")"
  fi
}
echo "  GET /files/Quarvel.exe and /files/Quarvel.exe.sig, verify with the pinned key:"
fetch_and_verify
python3 - "$WORK/files/Quarvel.exe" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
b[len(b) // 2] ^= 1
open(p, 'wb').write(b)
PY
echo "  one bit of the served game flipped (as on a hostile network), same download and check:"
fetch_and_verify

# Both Windows runs share one virtual display of their own.
gtest_lines() { sed -n 's/^\[  *\(OK\|FAILED\|PASSED\) *\]/    [\1]/p'; }
export PLAY_TEST PROGRAM_TEST
windows_runs() {
  if [ -f "$PLAY_TEST" ]; then
    echo "  the launcher's Play under Wine with a test key (signed game starts; tampered, unsigned,"
    echo "  replayed older or mis-roled statements are refused and nothing starts):"
    timeout 300 cmake/wine-run "$PLAY_TEST" --gtest_filter='PlaySignedTest.*' 2>&1 | gtest_lines || true
  else
    echo "  (no $PLAY_TEST: the launcher's own refusal not shown)"
  fi
  if [ -f "$PROGRAM_TEST" ]; then
    echo "  the real launcher with a test key, in a window under Wine: a signed game starts and,"
    echo "  after a restart, its older release is refused; the game offered as the launcher and an"
    echo "  older launcher release are refused, with the reason on screen:"
    timeout 600 cmake/wine-run "$PROGRAM_TEST" 2>&1 | gtest_lines || true
  fi
}
export -f windows_runs gtest_lines
cmake/with_display.sh bash -c windows_runs
