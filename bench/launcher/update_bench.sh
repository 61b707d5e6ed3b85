#!/usr/bin/env bash
# Smaller downloads, measured: realistic pairs published by the reference server's own publish,
# then updated by the launcher's own fetch under Wine (launcher_bench_update), each as a ratio
# against the plain file in the same run. `./run bench` runs it after the release builds.
#
# The pairs:
#   game      about 100 MiB: the stand-in game followed by real compiled code (Wine's own Windows
#             modules) and real packed assets, and its next release as tools/demo_game.py makes
#             it (modules rebuilt, one dropped and one added, assets replaced)
#   launcher  QuarvelLauncher.exe built from QUARVEL_BENCH_BASE (default af274c1, the launcher
#             of the landing before compressed updates) and from this tree
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT"
WORK=build/bench-update
BASE=${QUARVEL_BENCH_BASE:-af274c1}
SERVER=build/native-release/server/quarvel-server
BENCH=build/win64/bench/launcher/launcher_bench_update.exe
STANDIN=build/win64/tools/standin/quarvel-standin.exe
NEW_LAUNCHER=build/win64/launcher/main/QuarvelLauncher.exe
for f in "$SERVER" "$BENCH" "$STANDIN" "$NEW_LAUNCHER"; do
  [ -f "$f" ] || { echo "update bench: $f is missing (./run bench builds it)" >&2; exit 1; }
done
mkdir -p "$WORK"

# The launcher of the base commit, built once per base in a worktree of its own.
OLD_LAUNCHER=$WORK/launcher-$BASE.exe
if [ ! -f "$OLD_LAUNCHER" ]; then
  echo "building the launcher at $BASE (once)"
  tree=$WORK/base-tree
  git worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"
  git worktree add --detach "$tree" "$BASE" >/dev/null
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUARVEL_TESTS=OFF >/dev/null
  cmake --build "$tree/build" --target QuarvelLauncher -j "$(nproc)" >/dev/null
  cp "$tree/build/launcher/main/QuarvelLauncher.exe" "$OLD_LAUNCHER"
  git worktree remove --force "$tree"
fi

# publish_pair DIR OLD NEW game|launcher: publishes OLD, then NEW, into DIR/files; prints the
# second publish's lines, its time and its peak memory.
publish_pair() {
  local dir=$1 old=$2 new=$3 which=$4
  mkdir -p "$dir"
  cp "$old" "$dir/old" && cp "$new" "$dir/new"
  local args=("$dir/old") args2=("$dir/new")
  if [ "$which" = launcher ]; then args=(- "$dir/old"); args2=(- "$dir/new"); fi
  "$SERVER" publish --files "$dir/files" --level 1 "${args[@]}" >/dev/null
  python3 - "$SERVER" publish --files "$dir/files" "${args2[@]}" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
out = subprocess.run(sys.argv[1:], capture_output=True, text=True)
s = time.monotonic() - t
sys.stdout.write("".join("    " + l + "\n" for l in out.stdout.splitlines()))
if out.returncode:
    sys.exit("publish failed: " + out.stderr)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"    publish time {s:.1f} s, peak memory {peak:.0f} MiB")
PY
}

# QUARVEL_BENCH_REUSE=1: the pairs of the last run as they are (the publish takes minutes).
if [ "${QUARVEL_BENCH_REUSE:-0}" = 1 ] && [ -f "$WORK/game/files/Quarvel.exe.zst" ] &&
  [ -f "$WORK/launcher/files/QuarvelLauncher.exe.zst" ]; then
  echo "the pairs of the last run, as published then"
else
echo "game pair: about 100 MiB, two releases"
python3 tools/demo_game.py "$STANDIN" 1 "$WORK/game-1" 100
python3 tools/demo_game.py "$STANDIN" 2 "$WORK/game-2" 100
# Four earlier releases too, so the publish writes four patches (its default), as measured.
for n in 3 4 5 6; do python3 tools/demo_game.py "$STANDIN" "$n" "$WORK/game-$n" 100; done
rm -rf "$WORK/game" && mkdir -p "$WORK/game"
# (These at a low level: only the measured publish's files are served.)
for n in 6 5 4 3; do
  "$SERVER" publish --files "$WORK/game/files" --level 1 "$WORK/game-$n" >/dev/null
done
publish_pair "$WORK/game" "$WORK/game-1" "$WORK/game-2" game
echo "launcher pair: $BASE and this tree"
rm -rf "$WORK/launcher"
publish_pair "$WORK/launcher" "$OLD_LAUNCHER" "$NEW_LAUNCHER" launcher
fi

WORK_WIN=$(realpath "$WORK")
cmake/wine-run "$BENCH" pairs "Z:${WORK_WIN//\//\\}"
# Private memory while a 1 GiB game is updated by patch and by the plain file, each in a process
# of its own (launcher_bench_update memory-child). Under Wine the program's own count of private
# bytes follows swap, so the Linux process's anonymous memory (RssAnon) is sampled from outside,
# from the line the program prints before its fetch to the line after it.
echo "private memory while a ${QUARVEL_BENCH_MEMORY_MIB:-1024} MiB game is updated (goal: patch at most 64 MiB above plain)"
MIB=${QUARVEL_BENCH_MEMORY_MIB:-1024}
for mode in plain patch; do
  out=$WORK/memory-$mode.out
  : >"$out"
  cmake/wine-run "$BENCH" memory-child "$MIB" "$mode" >"$out" 2>&1 &
  runner=$!
  pid= base= peak=0
  while kill -0 "$runner" 2>/dev/null; do
    if [ -z "$pid" ] && grep -q fetching "$out"; then
      pid=$(pgrep -f "memory-child $MIB $mode" | tail -1)
      base=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo)
    fi
    if [ -n "$base" ]; then
      now=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
      [ "${now:-0}" -gt "$peak" ] && peak=$now
      [ "$(wc -l <"$out")" -ge 2 ] && break
    fi
    sleep 0.05
  done
  wait "$runner" 2>/dev/null || true
  if [ -n "$base" ]; then
    echo "  $mode: the Linux process's anonymous memory rose by $(( (peak - base) / 1024 )) MiB during the fetch"
  else
    echo "  $mode: could not watch the process"
  fi
done
