#!/usr/bin/env bash
# A player's game update against the reference server, through the launcher core's own fetch
# (quarvel-check update, under Wine): six game releases published one after another, each with
# patches from the four before it; then players on release 5, on release 1 and with no game bring
# theirs to release 6, and a server that offers only the plain file serves one more. Each must end
# with release 6's exact bytes, from the source the server's log shows it served.
#
#   update_from_server_test.sh SERVER CHECK_EXE WINE_RUN PROGRAM WORK
set -euo pipefail
SERVER=$1 CHECK=$2 WINE_RUN=$3 PROGRAM=$4 WORK=$5
HERE=$(cd "$(dirname "$0")" && pwd)
[ -x "$SERVER" ] || { echo "no native quarvel-server at $SERVER (build the native-debug tree first)" >&2; exit 1; }

rm -rf "$WORK"
mkdir -p "$WORK"
SRV_PID=
cleanup() {
  [ -n "$SRV_PID" ] && kill "$SRV_PID" 2>/dev/null && wait "$SRV_PID" 2>/dev/null
  return 0
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
version() { sha256sum "$1" | cut -c1-16; }
winpath() { local p; p=$(realpath -m -- "$1"); printf 'Z:%s' "${p//\//\\}"; }

for n in 1 2 3 4 5 6; do python3 "$HERE/../demo_game.py" "$PROGRAM" "$n" "$WORK/game-$n" 3; done
for n in 1 2 3 4 5 6; do
  "$SERVER" publish --files "$WORK/files" --level 3 "$WORK/game-$n" >"$WORK/publish-$n.log" ||
    fail "publish of release $n: $(cat "$WORK/publish-$n.log")"
done
cat "$WORK/publish-6.log"

# A server of its own on a loopback address of its own; any free ports.
start_server() {
  local dir=$1 host=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1)) i
  : >"$WORK/server.log"
  "$SERVER" --dir "$dir" --db "$WORK/players-$RANDOM.db" --http "$host:0" --game "$host:0" \
    2>>"$WORK/server.log" &
  SRV_PID=$!
  for i in $(seq 100); do
    grep -q 'http on' "$WORK/server.log" && break
    sleep 0.1
  done
  BASE=http://$(sed -nE 's/.*http on ([^ ]*:[0-9]+),.*/\1/p' "$WORK/server.log" | head -1)
  [ "$BASE" != http:// ] || fail "the server did not start: $(cat "$WORK/server.log")"
}

# update NAME INSTALLED SOURCE: a player with release INSTALLED (none: no game) updates to 6 and
# must get it from SOURCE ("patch", "compressed file", "plain file").
update() {
  local name=$1 installed=$2 source=$3 dir=$WORK/player-$1 out before
  mkdir -p "$dir"
  [ "$installed" = none ] || cp "$WORK/game-$installed" "$dir/Quarvel.exe"
  before=$(wc -l <"$WORK/server.log")
  out=$("$WINE_RUN" "$CHECK" update "$BASE/files/Quarvel.exe" "$(winpath "$dir/Quarvel.exe")" \
    "$(version "$WORK/game-6")" 2>/dev/null | tr -d '\r') || fail "$name: quarvel-check update failed"
  echo "$name: $out"
  grep -q "updated from the $source" <<<"$out" || fail "$name: not from the $source"
  cmp -s "$dir/Quarvel.exe" "$WORK/game-6" || fail "$name: the bytes are not release 6's"
  [ -z "$(ls "$dir" | grep -v '^Quarvel.exe$')" ] || fail "$name: left behind: $(ls "$dir")"
  SERVED=$(tail -n +"$((before + 1))" "$WORK/server.log" | grep -o 'GET "/files/[^"]*"' || true)
  echo "$SERVED" | sed 's/^/  server: /'
}

start_server "$WORK/files"
update "release 5" 5 patch
grep -q "GET \"/files/Quarvel.exe.from-$(version "$WORK/game-5").zst\"" <<<"$SERVED" || fail "no patch asked for"
update "release 1" 1 "compressed file"
grep -q 'GET "/files/Quarvel.exe.zst"' <<<"$SERVED" || fail "no compressed file asked for"
update "no game" none "compressed file"
grep -q 'from-' <<<"$SERVED" && fail "a patch asked for with no game installed"
cleanup
SRV_PID=

# A folder with only the plain file, as a server that predates compressed files has.
mkdir -p "$WORK/plain"
cp "$WORK/game-6" "$WORK/plain/Quarvel.exe"
start_server "$WORK/plain"
update "plain server" 5 "plain file"
echo "all updates brought release 6"
