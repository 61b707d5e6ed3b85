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
# The reference server on loopback over a demo folder: the stand-in game as Quarvel.exe (and the
# launcher once the Windows build has one), a few players online, then the launcher's own requests
# against it. It stops on exit; QUARVEL_DEMO_WAIT=1 keeps it up until Ctrl+C.
echo "--- server ---"
SRV_FILES=$OUT/server-files
SRV_DATA=$OUT/server-data
rm -rf "$SRV_FILES" "$SRV_DATA"
mkdir -p "$SRV_FILES" "$SRV_DATA"
STANDIN=build/win64/tools/standin/quarvel-standin.exe
if [ -f "$STANDIN" ]; then
  cp "$STANDIN" "$SRV_FILES/Quarvel.exe"
else
  echo "  no stand-in game at $STANDIN: the server offers no game" >&2
fi
[ -f dist/win64/QuarvelLauncher.exe ] && cp dist/win64/QuarvelLauncher.exe "$SRV_FILES/"
printf 'Жора\nAlex\n' >"$SRV_DATA/online.txt"

SRV_PID=
stop_server() {
  if [ -n "$SRV_PID" ] && kill -0 "$SRV_PID" 2>/dev/null; then
    kill -TERM "$SRV_PID" 2>/dev/null || true
    wait "$SRV_PID" 2>/dev/null || true
  fi
  SRV_PID=
}
trap stop_server EXIT

# Starts the server on the given addresses and waits for its start-up line; fails if it exits.
start_server() {
  : >"$SRV_DATA/server.log"
  dist/linux/quarvel-server --dir "$SRV_FILES" --db "$SRV_DATA/players.db" \
    --online "$SRV_DATA/online.txt" --http "$1" --game "$2" 2>>"$SRV_DATA/server.log" &
  SRV_PID=$!
  for _ in $(seq 100); do
    grep -q 'http on' "$SRV_DATA/server.log" && return 0
    kill -0 "$SRV_PID" 2>/dev/null || { SRV_PID=; return 1; }
    sleep 0.1
  done
  stop_server
  return 1
}
# The launcher's own ports when they are free, else any free ones.
if ! start_server 127.0.0.1:25591 127.0.0.1:25590; then
  echo "  ports 25591/25590 are busy; using free ones"
  start_server 127.0.0.1:0 127.0.0.1:0 || { cat "$SRV_DATA/server.log" >&2; exit 1; }
fi
STARTED=$(grep -m1 'http on' "$SRV_DATA/server.log")
HTTP_PORT=$(sed -E 's/.*http on [^ ]*:([0-9]+),.*/\1/' <<<"$STARTED")
GAME_PORT=$(sed -E 's/.*logins on [^ ]*:([0-9]+),.*/\1/' <<<"$STARTED")
BASE=http://127.0.0.1:$HTTP_PORT
echo "  quarvel-server: HTTP $BASE, logins on 127.0.0.1:$GAME_PORT, files from $PWD/$SRV_FILES"

echo "  \$ curl $BASE/status"
STATUS=$(curl -sS --max-time 10 "$BASE/status")
echo "  $STATUS"
if [ -f "$SRV_FILES/Quarvel.exe" ]; then
  curl -sS --max-time 30 -o "$SRV_DATA/Quarvel.exe" -D "$SRV_DATA/headers" "$BASE/files/Quarvel.exe"
  GOT=$(sha256sum "$SRV_DATA/Quarvel.exe" | cut -c1-16)
  echo "  GET /files/Quarvel.exe: $(tr -d '\r' <"$SRV_DATA/headers" | grep -i '^content-length'), first 8 bytes of SHA-256 $GOT"
  grep -q "\"Version\":\"$GOT\"" <<<"$STATUS" && echo "  the download matches the offered Version"
fi
echo "  GET /files/..%2Fserver-data%2Fplayers.db: HTTP $(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$BASE/files/..%2Fserver-data%2Fplayers.db")"

# The launcher's login bytes (the wire tool writes exactly them) over the message stream.
if [ -x dist/linux/quarvel-wire ]; then
  login() {
    dist/linux/quarvel-wire login "$1" "$2" | python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
s.sendall(sys.stdin.buffer.read()); s.shutdown(socket.SHUT_WR)
while True:
    b = s.recv(65536)
    if not b: break
    sys.stdout.buffer.write(b)' "$GAME_PORT" | dist/linux/quarvel-wire decode
  }
  echo "  login Жора/демо-пароль (new player):  $(login Жора демо-пароль)"
  echo "  login Жора/демо-пароль again:         $(login Жора демо-пароль)"
  echo "  login Жора/wrong:                     $(login Жора wrong)"
else
  echo "  (no dist/linux/quarvel-wire: login check not shown)"
fi

# The launcher core itself (the Windows build, under Wine) against the same server: the status it
# shows, and the game update: download through ".part", then the version check.
if [ -f dist/win64/quarvel-check.exe ]; then
  CHECK_DIR=$OUT/check
  rm -rf "$CHECK_DIR" && mkdir -p "$CHECK_DIR"
  check() { QUARVEL_WINEPREFIX=$PWD/build/win64/wineprefix cmake/wine-run dist/win64/quarvel-check.exe "$@"; }
  echo "  the launcher core (quarvel-check.exe under Wine):"
  check status "$BASE" 2>&1 | sed 's/^/    /' || true
  if [ -f "$SRV_FILES/Quarvel.exe" ]; then
    check download "$BASE/files/Quarvel.exe" "$CHECK_DIR/Quarvel.exe" 2>/dev/null | sed 's/^/    /' || true
    echo "    version of the downloaded game: $(check version "$CHECK_DIR/Quarvel.exe" 2>&1 | tr -d '\r')"
  fi
fi

# The game as the launcher starts it.
if [ -f "$SRV_FILES/Quarvel.exe" ]; then
  echo "  the stand-in game as the launcher starts it (under Wine):"
  DEMO_ROOT=$PWD
  (cd "$SRV_FILES" && QUARVEL_PASS=демо-пароль QUARVEL_WINEPREFIX=$DEMO_ROOT/build/win64/wineprefix \
    "$DEMO_ROOT/cmake/wine-run" Quarvel.exe -connect "127.0.0.1:$GAME_PORT" -nick Жора -max) |
    sed 's/^/    /' || true
fi

# --- launcher ---
# The launcher itself under Wine against this server, with an install folder of its own
# (build/demo/launcher-home; Wine takes LOCALAPPDATA from its prefix, so it is set inside cmd)
# and a stored nickname. On a virtual display a screenshot is saved and the window closed;
# QUARVEL_DEMO_WAIT=1 opens it on your own display instead and waits until you close it.
demo_launcher() {
  local exe=dist/win64/QuarvelLauncher.exe
  [ -f "$exe" ] || { echo "  (no $exe: the launcher is not shown)"; return 0; }
  if [ "$HTTP_PORT" != 25591 ]; then
    echo "  (port 25591 was busy: the launcher, which always asks port 25591, is not shown)"
    return 0
  fi
  local home=$OUT/launcher-home xvfb= own_display=1 old_display=${DISPLAY-} wexe whome wid pid i
  rm -rf "$home" && mkdir -p "$home/Quarvel"
  printf '{\n  "Nick": "Жора",\n  "Addr": "127.0.0.1",\n  "Shortcut": true,\n  "ShortcutRondatika": true\n}' \
    >"$home/Quarvel/launcher.json"
  if [ "${QUARVEL_DEMO_WAIT:-0}" = 1 ] && [ -n "${DISPLAY:-}" ]; then
    own_display=0
  else
    local fifo n
    fifo=$(mktemp -u) && mkfifo "$fifo"
    Xvfb -displayfd 7 -nolisten tcp -screen 0 1024x768x24 7>"$fifo" >/dev/null 2>&1 &
    xvfb=$!
    read -r -t 20 n <"$fifo" || n=
    rm -f "$fifo"
    [ -n "$n" ] || { echo "  (no virtual display: the launcher is not shown)"; kill "$xvfb" 2>/dev/null; return 0; }
    export DISPLAY=:$n
  fi
  export QUARVEL_WINEPREFIX=$PWD/build/win64/wineprefix
  wexe=$(WINEPREFIX=$QUARVEL_WINEPREFIX winepath -w "$exe" 2>/dev/null)
  whome=$(WINEPREFIX=$QUARVEL_WINEPREFIX winepath -w "$home" 2>/dev/null)
  echo "  \$ QuarvelLauncher.exe (under Wine, install folder $PWD/$home/Quarvel, DISPLAY $DISPLAY)"
  cmake/wine-run cmd /c "set LOCALAPPDATA=$whome&& set AppData=$whome&& $wexe" >/dev/null 2>&1 &
  pid=$!
  wid=
  for i in $(seq 300); do
    wid=$(xdotool search --name 'Рондатика' 2>/dev/null | head -n 1) && [ -n "$wid" ] && break
    sleep 0.2
  done
  if [ -z "$wid" ]; then
    echo "  the launcher window did not appear" >&2
  elif [ "$own_display" = 1 ]; then
    sleep 4  # the first status answer, and the installation beside it
    xdotool getwindowgeometry "$wid" | sed 's/^/    /'
    import -window "$wid" "$OUT/launcher.png"
    echo "  screenshot: $PWD/$OUT/launcher.png ($(wc -c <"$OUT/launcher.png") bytes)"
    xdotool windowfocus --sync "$wid" key alt+F4 2>/dev/null || true
  else
    echo "  the launcher is open on $DISPLAY; close it to go on"
  fi
  if [ "$own_display" = 1 ]; then
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  echo "  installed by the launcher: $(cd "$home/Quarvel" && ls | tr '\n' ' ')"
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    export DISPLAY=$old_display
    [ -n "$old_display" ] || unset DISPLAY
  fi
}
echo "--- launcher ---"
demo_launcher

echo "  server log ($SRV_DATA/server.log):"
sed 's/^/    /' "$SRV_DATA/server.log"
if [ "${QUARVEL_DEMO_WAIT:-0}" = 1 ]; then
  echo "  the server keeps running at $BASE; Ctrl+C stops it"
  trap 'stop_server; exit 0' INT TERM
  wait "$SRV_PID" || true
fi
stop_server
