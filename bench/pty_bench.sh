#!/usr/bin/env bash
# molven's console on a terminal: the time of a run in a pseudo-terminal
# (`script -q -c 'molven PATCH OLD OUT' /dev/null`, progress indicator and
# all) against the quiet run (`molven -q PATCH OLD OUT`), on a real pair
# (patch made by molven-make) and on the synthetic 1 GiB pair. Prints the
# medians and the ratio; target: pty <= 1.2 x quiet. The last column is the
# floor no applier can beat: as many bytes as molven prints, written by
# `head -c N /dev/zero` through the same `script` terminal.
#
#   bench/pty_bench.sh [--runs N] [--big-size BYTES] [--no-big] [--build DIR] [PAIR]
#
# PAIR is a folder with files old and new, by default
# ../shared/corpus/bin-mariadbd next to the repository (skipped with a note
# when absent). Needs cmake, g++, libbenchmark-dev (for the bench build
# that holds molven_synth) and script (util-linux).
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
pair="$repo/../shared/corpus/bin-mariadbd"
build="${MOLVEN_BENCH_BUILD:-$repo/build/bench}"
runs=5
big_size=$((1 << 30))

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --big-size) big_size=$2; shift ;;
    --no-big) big_size=0 ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "pty_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) pair=$1 ;;
  esac
  shift
done
command -v script >/dev/null || { echo "pty_bench.sh: needs script (Debian package util-linux)" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/molven-pty.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_BENCH=ON -DMOLVEN_BUILD_TESTS=OFF \
    >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log" >&2; exit 1; }
fi
cmake --build "$build" -j"$(nproc)" --target molven molven-make molven_synth >"$tmp/build.log" 2>&1 ||
  { tail -30 "$tmp/build.log" >&2; echo "pty_bench.sh: cannot build" >&2; exit 1; }
MOLVEN="$build/molven"
MAKE="$build/src/make/molven-make"
SYNTH="$build/bench/molven_synth"

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME PATCH OLD NEW: interleaved quiet and pty runs, each result checked.
measure() {
  local name=$1 patch=$2 old=$3 new=$4 out="$tmp/out" i t0 t1
  : >"$tmp/quiet.s"
  : >"$tmp/pty.s"
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"
    t0=$(now); "$MOLVEN" -q "$patch" "$old" "$out" >/dev/null; t1=$(now)
    cmp -s "$out" "$new" || { echo "pty_bench.sh: $name: quiet run gave a wrong file" >&2; exit 1; }
    echo "$t1 - $t0" | bc -l >>"$tmp/quiet.s"
    rm -f "$out"
    t0=$(now); script -q -e -c "$(printf '%q ' "$MOLVEN" "$patch" "$old" "$out")" /dev/null >/dev/null; t1=$(now)
    cmp -s "$out" "$new" || { echo "pty_bench.sh: $name: pty run gave a wrong file" >&2; exit 1; }
    echo "$t1 - $t0" | bc -l >>"$tmp/pty.s"
  done
  # The floor: the same number of bytes pushed through script's terminal by head.
  local bytes
  bytes=$("$MOLVEN" "$patch" "$old" "$out" | wc -c)
  : >"$tmp/floor.s"
  for ((i = 0; i < runs; i++)); do
    t0=$(now); script -q -e -c "head -c $bytes /dev/zero" /dev/null >/dev/null; t1=$(now)
    echo "$t1 - $t0" | bc -l >>"$tmp/floor.s"
  done
  local q p f
  q=$(median <"$tmp/quiet.s")
  p=$(median <"$tmp/pty.s")
  f=$(median <"$tmp/floor.s")
  printf '| %s | %.4f | %.4f | %.2f | %d | %.4f |\n' "$name" "$q" "$p" "$(echo "$p / $q" | bc -l)" "$bytes" "$f"
}

echo "| pair | molven -q (s) | molven in a pty (s) | pty ÷ quiet | console bytes | those bytes alone through the pty (s) |"
echo "|---|---:|---:|---:|---:|---:|"
if [ -f "$pair/old" ] && [ -f "$pair/new" ]; then
  "$MAKE" -q -f "$pair/old" "$pair/new" "$tmp/pair.mlv" || { echo "pty_bench.sh: molven-make failed" >&2; exit 1; }
  measure "$(basename "$pair")" "$tmp/pair.mlv" "$pair/old" "$pair/new"
else
  echo "note: no pair at $pair (pass a folder with old and new)" >&2
fi
if [ "$big_size" -gt 0 ]; then
  mkdir -p "$tmp/big"
  "$SYNTH" "$big_size" "$tmp/big" >/dev/null || { echo "pty_bench.sh: molven_synth failed" >&2; exit 1; }
  measure "synthetic-$((big_size / 1048576))MiB" "$tmp/big/patch" "$tmp/big/old" "$tmp/big/new"
fi
echo
echo "medians of $runs runs each, quiet and pty runs interleaved; $(nproc) CPUs; $(date -u +%F)"
