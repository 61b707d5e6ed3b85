#!/usr/bin/env bash
# The demo behind `./run demo`; run after `./run build` (the release programs are in dist/).
#
# Everything it starts (the server, the virtual display, every Wine program) is stopped when it
# ends, however it ends; every wait is bounded, except that QUARVEL_DEMO_WAIT=1 waits for the user.
# With QUARVEL_DEMO_WAIT=1 and a DISPLAY the launcher opens on that display and nothing is typed
# into it; otherwise the Windows programs get a virtual display of their own, where the demo
# types and takes screenshots.
set -euo pipefail
cd "${ROOT:-$(dirname "$0")/..}"
OUT=build/demo
mkdir -p "$OUT"

WAIT=${QUARVEL_DEMO_WAIT:-0}
# A Wine prefix of the demo's own: stopping it at the end touches nothing a test run uses.
export QUARVEL_WINEPREFIX=$PWD/$OUT/wineprefix
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

XVFB_PID=
SRV_PID=
BG_PIDS=()  # wine-run calls started in the background

stop_server() {
  if [ -n "$SRV_PID" ] && kill -0 "$SRV_PID" 2>/dev/null; then
    kill -TERM "$SRV_PID" 2>/dev/null || true
    wait "$SRV_PID" 2>/dev/null || true
  fi
  SRV_PID=
}

cleanup() {
  set +e
  stop_server
  local p
  for p in "${BG_PIDS[@]}"; do kill "$p" 2>/dev/null; done
  # Ends every Windows program of the prefix (a launcher, the stand-in game) and Wine's own.
  [ -d "$QUARVEL_WINEPREFIX" ] && WINEPREFIX=$QUARVEL_WINEPREFIX "$WINESERVER" -k >/dev/null 2>&1
  for p in "${BG_PIDS[@]}"; do wait "$p" 2>/dev/null; done
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- display ---
ON_USER_DISPLAY=0
if [ "$WAIT" = 1 ] && [ -n "${DISPLAY:-}" ]; then
  ON_USER_DISPLAY=1
else
  # Never the user's display: nothing here may type into it.
  unset DISPLAY
  fifo=$(mktemp -u) && mkfifo "$fifo"
  # Tall enough for the window at 150 % (690 by 810 and its title bar).
  Xvfb -displayfd 7 -nolisten tcp -screen 0 1280x1024x24 7>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  n=
  read -r -t 20 n <"$fifo" || n=
  rm -f "$fifo"
  if [ -n "$n" ]; then
    export DISPLAY=:$n
    # The same display serves as the prefix's own (cmake/wine-run keeps its Xvfb's pid and display
    # in these two files and starts one of its own only when that pid is gone): Wine's screen is
    # then 1280 by 1024 too, and the window at 150 % lies wholly on it.
    WINEPREFIX=$QUARVEL_WINEPREFIX "$WINESERVER" -k >/dev/null 2>&1 || true
    echo "$XVFB_PID" >"$QUARVEL_WINEPREFIX.xvfb-pid"
    echo ":$n" >"$QUARVEL_WINEPREFIX.xvfb-display"
  else
    echo "(no virtual display: the launcher will not be shown)" >&2
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  fi
fi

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
  cmake/wine-run dist/win64/quarvel-art.exe header 460 190 "$WIN_OUT/banner.png"
  cmake/wine-run dist/win64/quarvel-art.exe ico "$WIN_OUT/quarvel.ico" 16 32 48 256
  if cmp -s "$OUT/banner.png" "$WIN_OUT/banner.png" && cmp -s "$OUT/quarvel.ico" "$WIN_OUT/quarvel.ico"; then
    echo "  quarvel-art.exe under Wine wrote the same banner and icon file, byte for byte"
  else
    # Pixels are pinned by the tests on both sides; bytes can differ only by the compressor.
    echo "  quarvel-art.exe under Wine wrote files that differ in bytes: see $PWD/$WIN_OUT" >&2
  fi
fi

# --- server ---
# The reference server on loopback over a demo folder: a game as Quarvel.exe (the stand-in game
# followed by real compiled code and packed assets, as tools/demo_game.py makes its releases) and
# the launcher, a few players online, then the launcher's own requests against it.
echo "--- server ---"
# The programs are prepared in a staging folder and published into the served one in one step
# (`quarvel-server publish`): the served folder becomes a link to an immutable generation.
SRV_FILES=$OUT/server-files
SRV_STAGE=$OUT/server-stage
SRV_DATA=$OUT/server-data
rm -rf "$SRV_FILES" "$SRV_FILES.generations" "$SRV_STAGE" "$SRV_DATA"
mkdir -p "$SRV_STAGE" "$SRV_DATA"
STANDIN=build/win64/tools/standin/quarvel-standin.exe
GAME_MB=${QUARVEL_DEMO_GAME_MB:-40}
STAGED_GAME=-
STAGED_LAUNCHER=
if [ -f "$STANDIN" ]; then
  # Bytes after the end of a Windows program do not stop it from running.
  python3 tools/demo_game.py "$STANDIN" 1 "$SRV_STAGE/Quarvel.exe" "$GAME_MB"
  STAGED_GAME=$SRV_STAGE/Quarvel.exe
else
  echo "  no stand-in game at $STANDIN: the server offers no game" >&2
fi
if [ -f dist/win64/QuarvelLauncher.exe ]; then
  cp dist/win64/QuarvelLauncher.exe "$SRV_STAGE/"
  STAGED_LAUNCHER=$SRV_STAGE/QuarvelLauncher.exe
fi
if [ "$STAGED_GAME" != - ] || [ -n "$STAGED_LAUNCHER" ]; then
  echo "  \$ quarvel-server publish --files $SRV_FILES ${STAGED_GAME} ${STAGED_LAUNCHER}"
  dist/linux/quarvel-server publish --files "$SRV_FILES" "$STAGED_GAME" ${STAGED_LAUNCHER:+"$STAGED_LAUNCHER"} |
    sed 's/^/    /'
else
  mkdir -p "$SRV_FILES"
fi
printf 'Жора\nAlex\n' >"$SRV_DATA/online.txt"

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
# The launcher asks for status and files on port 25591 of its address, so that port is needed:
# on 127.0.0.1, else on a loopback address of the demo's own; any free ports as a last resort
# (then the launcher is not shown).
HOST=
for h in 127.0.0.1 127.0.59.1; do
  if start_server "$h:25591" "$h:25590" || start_server "$h:25591" "$h:0"; then
    HOST=$h
    break
  fi
done
if [ -z "$HOST" ]; then
  echo "  port 25591 is busy; using free ports"
  HOST=127.0.0.1
  start_server "$HOST:0" "$HOST:0" || { cat "$SRV_DATA/server.log" >&2; exit 1; }
fi
STARTED=$(grep -m1 'http on' "$SRV_DATA/server.log")
HTTP_PORT=$(sed -E 's/.*http on [^ ]*:([0-9]+),.*/\1/' <<<"$STARTED")
GAME_PORT=$(sed -E 's/.*logins on [^ ]*:([0-9]+),.*/\1/' <<<"$STARTED")
BASE=http://$HOST:$HTTP_PORT
echo "  quarvel-server: HTTP $BASE, logins on $HOST:$GAME_PORT, files from $PWD/$SRV_FILES"

echo "  \$ curl $BASE/status"
STATUS=$(curl -sS --max-time 10 "$BASE/status")
echo "  $STATUS"
if [ -f "$SRV_FILES/Quarvel.exe" ]; then
  curl -sS --max-time 60 -o "$SRV_DATA/Quarvel.exe" -D "$SRV_DATA/headers" "$BASE/files/Quarvel.exe"
  GOT=$(sha256sum "$SRV_DATA/Quarvel.exe" | cut -c1-16)
  rm -f "$SRV_DATA/Quarvel.exe"
  echo "  GET /files/Quarvel.exe: $(tr -d '\r' <"$SRV_DATA/headers" | grep -i '^content-length'), first 8 bytes of SHA-256 $GOT"
  grep -q "\"Version\":\"$GOT\"" <<<"$STATUS" && echo "  the download matches the offered Version"
fi
echo "  GET /files/..%2Fserver-data%2Fplayers.db: HTTP $(curl -s -o /dev/null -w '%{http_code}' --max-time 10 "$BASE/files/..%2Fserver-data%2Fplayers.db")"

NICK=Жора
PASS=демо-пароль
# What the demo types into the launcher: xdotool types Latin letters reliably, Cyrillic ones not.
PLAY_NICK=Alex
PLAY_PASS=alex-secret
# The launcher's login bytes (the wire tool writes exactly them) over the message stream.
if [ -x dist/linux/quarvel-wire ]; then
  login() {
    dist/linux/quarvel-wire login "$1" "$2" | python3 -c '
import socket, sys
s = socket.create_connection((sys.argv[1], int(sys.argv[2])), timeout=30)
s.sendall(sys.stdin.buffer.read()); s.shutdown(socket.SHUT_WR)
while True:
    b = s.recv(65536)
    if not b: break
    sys.stdout.buffer.write(b)' "$HOST" "$GAME_PORT" | dist/linux/quarvel-wire decode
  }
  echo "  login $NICK/$PASS (new player):  $(login "$NICK" "$PASS")"
  echo "  login $NICK/$PASS again:         $(login "$NICK" "$PASS")"
  echo "  login $NICK/wrong:                     $(login "$NICK" wrong)"
else
  echo "  (no dist/linux/quarvel-wire: login check not shown)"
fi

# The launcher core itself (the Windows build, under Wine) against the same server: the status it
# shows, and the game update: download through ".part", then the version check.
if [ -f dist/win64/quarvel-check.exe ]; then
  CHECK_DIR=$OUT/check
  rm -rf "$CHECK_DIR" && mkdir -p "$CHECK_DIR"
  check() { cmake/wine-run dist/win64/quarvel-check.exe "$@"; }
  echo "  the launcher core (quarvel-check.exe under Wine):"
  check status "$BASE" 2>&1 | sed 's/^/    /' || true
  if [ -f "$SRV_FILES/Quarvel.exe" ]; then
    check download "$BASE/files/Quarvel.exe" "$CHECK_DIR/Quarvel.exe" 2>/dev/null | sed 's/^/    /' || true
    echo "    version of the downloaded game: $(check version "$CHECK_DIR/Quarvel.exe" 2>&1 | tr -d '\r')"
    rm -f "$CHECK_DIR/Quarvel.exe"
  fi
fi

# --- launcher ---
# The launcher under Wine against this server with an install folder of its own
# (build/demo/launcher-home; Wine takes LOCALAPPDATA from its prefix, so it is set inside cmd).
# Play: a nickname and a password typed into the window, Enter, the game downloaded and started,
# the window closes. Then a self-update: the server offers a newer launcher, the installed one
# replaces itself and the new one opens.
HOME_DIR=$OUT/launcher-home
INSTALL=$HOME_DIR/Quarvel
RECORD=$OUT/game-record.json

# The Windows path of a Linux path (Wine's drive Z: is the root).
winpath() {
  local p
  p=$(realpath -m -- "$1")
  printf 'Z:%s' "${p//\//\\}"
}

# Starts a Windows program with the demo's install folder as LOCALAPPDATA and AppData, which Wine
# takes from its prefix and so are set inside cmd; the wine-run call's pid in LAUNCHER_PID. Each
# word goes to cmd as an argument of its own: Wine quotes one with spaces ("...", as cmd reads
# it: set "NAME=VALUE" keeps no trailing space) and passes the others as they are, so "&&" goes
# right after a value without spaces. The stand-in game's record file passes through Wine.
start_launcher() {
  local whome words=() name
  whome=$(winpath "$HOME_DIR")
  for name in LOCALAPPDATA AppData; do
    case "$whome" in
      *[[:space:]]*) words+=(set "$name=$whome" '&&') ;;
      *) words+=(set "$name=$whome&&") ;;
    esac
  done
  QUARVEL_STANDIN_RECORD=$(winpath "$RECORD") \
    cmake/wine-run cmd /c "${words[@]}" "$1" </dev/null >/dev/null 2>&1 &
  LAUNCHER_PID=$!
  BG_PIDS+=("$LAUNCHER_PID")
}

launcher_windows() { xdotool search --name '^Рондатика$' 2>/dev/null || true; }

# Waits up to $2 seconds for a launcher window other than the ids in $1; prints its id.
wait_new_window() {
  local old=" $1 " w i
  for i in $(seq $(($2 * 5))); do
    for w in $(launcher_windows); do
      case "$old" in *" $w "*) ;; *) echo "$w"; return 0 ;; esac
    done
    sleep 0.2
  done
  return 1
}

# Waits until window $1 is gone: up to $2 seconds, or for as long as it takes when $2 is empty.
wait_window_gone() {
  local i=0
  while launcher_windows | grep -qx "$1"; do
    i=$((i + 1))
    [ -n "$2" ] && [ "$i" -gt $(($2 * 5)) ] && return 1
    sleep 0.2
  done
  return 0
}

# Waits up to $2 seconds for the server log to have more than $1 status requests, then lets the
# window paint the answer.
wait_status_answer() {
  local i
  for i in $(seq $(($2 * 5))); do
    [ "$(grep -c 'GET "/status"' "$SRV_DATA/server.log" || true)" -gt "$1" ] && { sleep 1; return 0; }
    sleep 0.2
  done
  return 1
}
status_requests() { grep -c 'GET "/status"' "$SRV_DATA/server.log" || true; }

# The Windows program behind a window: Wine names its processes after the Windows path.
program_of_window() {
  local pid
  pid=$(xdotool getwindowpid "$1" 2>/dev/null) || return 0
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ *$//' || true
}

list_install() {
  local f
  for f in "$INSTALL"/*; do
    [ -e "$f" ] || continue
    case "$f" in
      *.exe | *.exe.*) printf '    %-26s %10d bytes  version %s\n' "${f##*/}" "$(wc -c <"$f")" \
                          "$(sha256sum "$f" | cut -c1-16)" ;;
      *) printf '    %-26s %10d bytes\n' "${f##*/}" "$(wc -c <"$f")" ;;
    esac
  done
}

# The stand-in game's record (what it received), the password masked.
show_record() {
  python3 - "$RECORD" "$PLAY_PASS" <<'PY'
import hashlib, json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
typed = sys.argv[2].encode()
print("    program arguments:", " ".join(r["args"]))
print("    working folder:   ", r["cwd"])
if r["passSet"]:
    same = r["passVersion"] == hashlib.sha256(typed).hexdigest()[:16]
    print("    QUARVEL_PASS:      %s (%d bytes; %s the typed password)"
          % ("*" * 8, r["passLength"], "the same as" if same else "NOT"))
else:
    print("    QUARVEL_PASS:      not set")
print("    standard input, output, error:", ", ".join(r["stdio"]), "(char: the null device)")
PY
}

# Play: types into the window, presses Enter, shows the download and the game's start.
demo_play() {
  local wid=$1 part=$INSTALL/Quarvel.exe.new.part total size shot= i
  total=$(wc -c <"$SRV_FILES/Quarvel.exe")
  xdotool windowfocus --sync "$wid"
  xdotool type --delay 60 "$PLAY_NICK"
  xdotool key Tab
  xdotool type --delay 60 "$PLAY_PASS"
  xdotool key Return
  echo "  typed the nickname $PLAY_NICK and a password of ${#PLAY_PASS} characters into the window, then Enter"
  # A screenshot while the progress bar shows: once the download's ".part" file holds a twentieth
  # of the game (a compressed download's file has its whole size from the start), the launcher's
  # process is held (SIGSTOP; its window keeps what it last drew) for
  # as long as the screenshot takes, and let go at once, so a fast loopback download is caught
  # too. Up to 90 s, the login's password hash on the server included.
  rm -f "$OUT/launcher-download.png"
  local held
  for i in $(seq 900); do
    [ -f "$RECORD" ] && break
    if [ -f "$part" ] && size=$(wc -c <"$part" 2>/dev/null) && [ "$size" -gt $((total / 20)) ]; then
      held=$(pgrep -f 'Launcher\.exe' || true)
      [ -n "$held" ] && kill -STOP $held 2>/dev/null
      if [ -f "$part" ]; then
        size=$(wc -c <"$part" 2>/dev/null || echo "$size")
        import -window "$wid" "$OUT/launcher-download.tmp.png" 2>/dev/null &&
          mv "$OUT/launcher-download.tmp.png" "$OUT/launcher-download.png" &&
          shot="while the game's .part file was written"
      fi
      [ -n "$held" ] && kill -CONT $held 2>/dev/null
      [ -n "$shot" ] && break
    fi
    sleep 0.05
  done
  rm -f "$OUT/launcher-download.tmp.png"
  if [ -n "$shot" ]; then
    echo "  screenshot of the download ($shot): $PWD/$OUT/launcher-download.png"
  else
    echo "  (no screenshot of the download: it was over before one could be taken)"
  fi
  for i in $(seq 600); do [ -f "$RECORD" ] && break; sleep 0.2; done
  if [ ! -f "$RECORD" ]; then
    echo "  the game did not start within two minutes; the window shows:" >&2
    import -window "$wid" "$OUT/launcher-failed.png" 2>/dev/null || true
    echo "  $PWD/$OUT/launcher-failed.png" >&2
    return 1
  fi
  echo "  the stand-in game started; what it received ($PWD/$RECORD):"
  show_record
  if wait_window_gone "$wid" 30; then
    echo "  the launcher window closed"
  else
    echo "  the launcher window is still open after 30 s" >&2
    return 1
  fi
}

# What the server sent for NAME since log line FROM: each file asked for, with its size.
served_since() {
  local from=$1 name=$2 f
  tail -n +"$((from + 1))" "$SRV_DATA/server.log" | grep -o "GET \"/files/$name[^\"]*\" [0-9]*" |
    while read -r _ f code; do
      f=${f//\"/}
      f=${f#/files/}
      if [ "$code" = 200 ]; then
        echo "    $f: $(wc -c <"$SRV_FILES/$f") bytes"
      else
        echo "    $f: $code"
      fi
    done
}

# A new game release (modules rebuilt, one dropped and one added, assets replaced), published;
# then Play again in the installed launcher: the game comes as a patch from the installed release.
demo_game_update() {
  local installed=$INSTALL/"Quarvel Launcher.exe" from wid i lines plain zst patch
  from=$(sha256sum "$INSTALL/Quarvel.exe" | cut -c1-16)
  python3 tools/demo_game.py "$STANDIN" 2 "$SRV_STAGE/Quarvel-2.exe" "$GAME_MB"
  echo "  \$ quarvel-server publish --files $SRV_FILES $SRV_STAGE/Quarvel-2.exe"
  dist/linux/quarvel-server publish --files "$SRV_FILES" "$SRV_STAGE/Quarvel-2.exe" | sed 's/^/    /'
  plain=$(wc -c <"$SRV_FILES/Quarvel.exe")
  zst=$(wc -c <"$SRV_FILES/Quarvel.exe.zst" 2>/dev/null || echo 0)
  patch=$(wc -c <"$SRV_FILES/Quarvel.exe.from-$from.zst" 2>/dev/null || echo 0)
  echo "  what a player with release 1 would take for release 2 ($plain bytes):"
  awk -v p="$patch" -v z="$zst" -v f="$plain" 'BEGIN {
    printf "    the patch from release 1:   %10d bytes, %5.1f %% of the file\n", p, 100 * p / f
    printf "    the compressed file:        %10d bytes, %5.1f %% of the file\n", z, 100 * z / f
    printf "    the plain file:             %10d bytes, 100.0 %% of the file\n", f }'
  rm -f "$RECORD"
  lines=$(wc -l <"$SRV_DATA/server.log")
  echo "  \$ \"Quarvel Launcher.exe\", then Play"
  start_launcher "$(winpath "$installed")"
  if ! wid=$(wait_new_window "" 90); then
    echo "  the launcher window did not appear" >&2
    return 1
  fi
  # The nickname is remembered, so the password field has the focus.
  xdotool windowfocus --sync "$wid"
  xdotool type --delay 60 "$PLAY_PASS"
  xdotool key Return
  echo "  typed the password into the window (the nickname $PLAY_NICK was remembered), then Enter"
  for i in $(seq 600); do [ -f "$RECORD" ] && break; sleep 0.2; done
  if [ ! -f "$RECORD" ]; then
    echo "  the game did not start within two minutes" >&2
    return 1
  fi
  echo "  the launcher asked for (server log):"
  served_since "$lines" Quarvel.exe
  if cmp -s "$INSTALL/Quarvel.exe" "$SRV_FILES/Quarvel.exe"; then
    echo "  the installed game is release 2, byte for byte, and it started"
  else
    echo "  the installed game is not release 2" >&2
    return 1
  fi
  wait_window_gone "$wid" 30 || true
}

demo_self_update() {
  local installed=$INSTALL/"Quarvel Launcher.exe" newer offered old_windows wid i
  echo "  install folder before ($PWD/$INSTALL):"
  list_install
  # The same program with bytes appended: another version, and it still runs. Published in one
  # step: /status offers it as soon as the command returns, and the game stays as it was.
  newer=$SRV_STAGE/QuarvelLauncher-newer.exe
  cp "$SRV_FILES/QuarvelLauncher.exe" "$newer"
  printf '\0the newer launcher of the demo' >>"$newer"
  offered=$(sha256sum "$newer" | cut -c1-16)
  echo "  \$ quarvel-server publish --files $SRV_FILES - $newer"
  dist/linux/quarvel-server publish --files "$SRV_FILES" - "$newer" | sed 's/^/    /'
  echo "  the server now offers a newer launcher (the same program with 30 bytes appended):"
  local now
  now=$(curl -sS --max-time 10 "$BASE/status")
  echo "    $now"
  grep -q "\"Launcher\":\"$offered\"" <<<"$now" &&
    echo "  /status offered it right after the publish returned"
  old_windows=$(launcher_windows | tr '\n' ' ')
  local before
  before=$(grep -c 'GET "/files/QuarvelLauncher.exe' "$SRV_DATA/server.log" || true)
  echo "  \$ \"Quarvel Launcher.exe\" (the installed launcher, as its shortcut starts it)"
  start_launcher "$(winpath "$installed")"
  # The outdated launcher opens its window, takes the newer one at its first status answer, starts
  # it and closes: wait for the download, for the outdated one to end, then for a window.
  for i in $(seq 300); do
    [ "$(grep -c 'GET "/files/QuarvelLauncher.exe' "$SRV_DATA/server.log" || true)" -gt "$before" ] && break
    sleep 0.2
  done
  for i in $(seq 150); do kill -0 "$LAUNCHER_PID" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$LAUNCHER_PID" 2>/dev/null; then
    echo "  the outdated launcher did not close within a minute" >&2
    return 1
  fi
  echo "  the outdated launcher downloaded the newer one, started it and closed"
  if ! wid=$(wait_new_window "$old_windows" 60); then
    echo "  the new launcher's window did not appear" >&2
    return 1
  fi
  echo "  the new launcher's window is open: $(program_of_window "$wid")"
  # The new launcher removes the replaced one (".old") at its start.
  for i in $(seq 50); do [ -e "$installed.old" ] || break; sleep 0.2; done
  echo "  install folder after:"
  list_install
  if [ "$(sha256sum "$installed" | cut -c1-16)" = "$offered" ]; then
    echo "  the installed launcher is the offered version $offered"
  fi
  if [ "$ON_USER_DISPLAY" = 1 ]; then
    echo "  the new launcher is open on $DISPLAY; close it to go on"
    wait_window_gone "$wid" ""
    return 0
  fi
  local asked
  asked=$(status_requests)
  wait_status_answer "$asked" 20 || true
  import -window "$wid" "$OUT/launcher-updated.png"
  echo "  screenshot of the new launcher: $PWD/$OUT/launcher-updated.png"
  xdotool windowfocus --sync "$wid" key alt+F4 2>/dev/null || true
  if wait_window_gone "$wid" 30; then
    echo "  closed it"
  else
    echo "  the new launcher did not close within 30 s" >&2
    return 1
  fi
}

# The window at 150 % display scale, as on most laptops: Wine gives a program the DPI that
# LogPixels holds when it starts. The installed launcher (by now the version the server offers,
# so it does not update itself) is started once more at 144 DPI, shown, and closed.
set_log_pixels() {
  cmake/wine-run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f \
    </dev/null >/dev/null 2>&1
}
demo_scaled() {
  local installed=$INSTALL/"Quarvel Launcher.exe" wid asked ok=0
  set_log_pixels 144
  asked=$(status_requests)
  echo "  \$ \"Quarvel Launcher.exe\" at 150 % (LogPixels 144)"
  start_launcher "$(winpath "$installed")"
  if wid=$(wait_new_window "" 60); then
    wait_status_answer "$asked" 20 || true
    xdotool getwindowgeometry "$wid" | sed 's/^/    /'
    import -window "$wid" "$OUT/launcher-150.png"
    echo "  screenshot at 150 %: $PWD/$OUT/launcher-150.png"
    xdotool windowfocus --sync "$wid" key alt+F4 2>/dev/null || true
    wait_window_gone "$wid" 30 && ok=1
  else
    echo "  the launcher did not open at 150 %" >&2
  fi
  set_log_pixels 96
  [ "$ok" = 1 ]
}

demo_launcher() {
  local exe=dist/win64/QuarvelLauncher.exe wid asked addr=$HOST
  [ -f "$exe" ] || { echo "  (no $exe: the launcher is not shown)"; return 0; }
  if [ "$HTTP_PORT" != 25591 ]; then
    echo "  (port 25591 was busy: the launcher, which always asks port 25591, is not shown)"
    return 0
  fi
  [ -n "${DISPLAY:-}" ] || { echo "  (no display: the launcher is not shown)"; return 0; }
  # The login goes to 25590 unless the address names another port.
  [ "$GAME_PORT" = 25590 ] || addr=$HOST:$GAME_PORT
  rm -rf "$HOME_DIR" "$RECORD" && mkdir -p "$INSTALL"
  # Shortcuts counted as made: Wine has no PowerShell to make them with.
  printf '{\n  "Nick": "",\n  "Addr": "%s",\n  "Shortcut": true,\n  "ShortcutRondatika": true\n}' \
    "$addr" >"$INSTALL/launcher.json"

  echo "  \$ QuarvelLauncher.exe (under Wine, install folder $PWD/$INSTALL, DISPLAY $DISPLAY)"
  asked=$(status_requests)
  start_launcher "$(winpath "$exe")"
  if ! wid=$(wait_new_window "" 90); then
    echo "  the launcher window did not appear" >&2
    return 1
  fi
  if [ "$ON_USER_DISPLAY" = 1 ]; then
    echo "  the launcher is open on $DISPLAY: play (any nickname; a new one is registered with its"
    echo "  password) or close it to go on"
    wait_window_gone "$wid" ""
  else
    wait_status_answer "$asked" 20 || echo "  (no status request within 20 s)"
    xdotool getwindowgeometry "$wid" | sed 's/^/    /'
    import -window "$wid" "$OUT/launcher.png"
    echo "  screenshot: $PWD/$OUT/launcher.png ($(wc -c <"$OUT/launcher.png") bytes)"
    echo "--- play ---"
    demo_play "$wid" || return 1
  fi
  for _ in $(seq 100); do kill -0 "$LAUNCHER_PID" 2>/dev/null || break; sleep 0.2; done
  if [ "$ON_USER_DISPLAY" != 1 ] && [ -f "$STANDIN" ]; then
    echo "--- game update ---"
    demo_game_update || return 1
    for _ in $(seq 100); do kill -0 "$LAUNCHER_PID" 2>/dev/null || break; sleep 0.2; done
  fi
  echo "--- self-update ---"
  demo_self_update || return 1
  [ "$ON_USER_DISPLAY" = 1 ] && return 0
  echo "--- 150 % display scale ---"
  demo_scaled
}
echo "--- launcher ---"
LAUNCHER_OK=1
demo_launcher || LAUNCHER_OK=0

echo "  server log ($SRV_DATA/server.log):"
sed 's/^/    /' "$SRV_DATA/server.log"
if [ "$WAIT" = 1 ]; then
  echo "  the server keeps running at $BASE; Ctrl+C stops it"
  trap 'exit 0' INT TERM
  wait "$SRV_PID" || true
fi
[ "$LAUNCHER_OK" = 1 ] || { echo "the launcher part of the demo failed" >&2; exit 1; }
# QUARVEL_DEMO_DOCS=1: the window's screenshots become the README's (docs/).
if [ "${QUARVEL_DEMO_DOCS:-0}" = 1 ]; then
  mkdir -p docs
  for f in launcher.png launcher-150.png launcher-download.png; do
    if [ -f "$OUT/$f" ]; then cp "$OUT/$f" "docs/$f" && echo "  docs/$f updated"; fi
  done
fi
