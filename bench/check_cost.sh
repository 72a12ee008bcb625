#!/usr/bin/env bash
# What the check trailer costs when a patch is applied: the same patch with
# and without it, on bin-mariadbd (made by molven-make) and on the
# synthetic pair (made by molven_synth, 1 GiB by default). Runs are
# interleaved (without, with, without, ...) so both see the same machine
# state; prints wall seconds (minimum and median), their ratios, user plus
# system CPU seconds (median), peak RSS, and user space instructions from
# `perf stat` where the machine counts them. Also prints the
# throughput of the candidate hashes (molven_hash_speed).
#
#   bench/check_cost.sh [--runs N] [--big-size BYTES] [--build DIR] [CORPUS]
#
# CORPUS defaults to ../shared/corpus next to the repository. Every result
# is compared with `new`; exit status 1 when one differs or a run fails.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="${MOLVEN_BENCH_BUILD:-$repo/build/bench}"
runs=11
big_size=$((1 << 30))
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --big-size) big_size=$2; shift ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "check_cost.sh: unknown option $1" >&2; exit 2 ;;
    *) corpus=$1 ;;
  esac
  shift
done
build=$(realpath -m "$build")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/molven-check-cost.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
status=0

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_BENCH=ON -DMOLVEN_BUILD_TESTS=OFF \
  >"$tmp/configure.log" 2>&1 || { tail -20 "$tmp/configure.log" >&2; exit 1; }
cmake --build "$build" -j8 --target molven molven-make molven_synth molven_hash_speed >"$tmp/build.log" 2>&1 ||
  { tail -30 "$tmp/build.log" >&2; exit 1; }
MOLVEN="$build/molven"
MAKE="$build/src/make/molven-make"

# One apply: "wall-seconds cpu-seconds peak-KB" (wall from the clock, the
# rest from /usr/bin/time); the result must be `new`.
apply_once() {  # patch old new
  rm -f "$tmp/out"
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -o "$tmp/time" -f "%U %S %M" "$MOLVEN" -q "$1" "$2" "$tmp/out" ||
    { echo "apply of $1 failed" >&2; status=1; }
  t1=$(date +%s%N)
  cmp -s "$tmp/out" "$3" || { echo "result of $1 differs from $3" >&2; status=1; }
  awk -v ns=$((t1 - t0)) '{ printf "%.4f %.2f %d\n", ns / 1e9, $1 + $2, $3 }' "$tmp/time"
}

instructions() {  # patch old
  command -v perf >/dev/null 2>&1 || { echo "-"; return; }
  perf stat -x, -e instructions:u -o "$tmp/perf" "$MOLVEN" -q "$1" "$2" "$tmp/out" >/dev/null 2>&1 || { echo "-"; return; }
  awk -F, '$3 ~ /instructions/ && $1 ~ /^[0-9]+$/ { print $1; found = 1 } END { if (!found) print "-" }' "$tmp/perf"
}

stats() {  # file of numbers, column -> "min median max"
  awk -v c="$2" '{ print $c }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { printf "%.4g %.4g %.4g\n", v[1], (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[NR] }'
}

rows=()
measure() {  # name plain-patch checked-patch old new
  local name=$1 plain=$2 checked=$3 old=$4 new=$5 r
  apply_once "$plain" "$old" "$new" >/dev/null  # warm the page cache
  apply_once "$checked" "$old" "$new" >/dev/null
  : >"$tmp/a"; : >"$tmp/b"
  for ((r = 0; r < runs; r++)); do
    apply_once "$plain" "$old" "$new" >>"$tmp/a"
    apply_once "$checked" "$old" "$new" >>"$tmp/b"
  done
  read -r amin amed _ < <(stats "$tmp/a" 1)
  read -r bmin bmed _ < <(stats "$tmp/b" 1)
  read -r _ acpu _ < <(stats "$tmp/a" 2)
  read -r _ bcpu _ < <(stats "$tmp/b" 2)
  read -r _ _ arss < <(stats "$tmp/a" 3)
  read -r _ _ brss < <(stats "$tmp/b" 3)
  local ia ib
  ia=$(instructions "$plain" "$old"); ib=$(instructions "$checked" "$old")
  local iratio="-"
  [ "$ia" != "-" ] && [ "$ib" != "-" ] && iratio=$(awk -v a="$ia" -v b="$ib" 'BEGIN { printf "%.3f", b / a }')
  rows+=("| $name | $(stat -c %s "$plain") / $(stat -c %s "$checked") | $amin / $amed | $bmin / $bmed | $(awk -v a="$amin" -v b="$bmin" 'BEGIN { printf "%.3f", b / a }') | $(awk -v a="$amed" -v b="$bmed" 'BEGIN { printf "%.3f", b / a }') | $acpu / $bcpu | $arss / $brss | $ia / $ib | $iratio |")
}

pair="$corpus/bin-mariadbd"
if [ -f "$pair/old" ] && [ -f "$pair/new" ]; then
  "$MAKE" -q "$pair/old" "$pair/new" "$tmp/m-check.mlv" || status=1
  "$MAKE" -q --no-check "$pair/old" "$pair/new" "$tmp/m-plain.mlv" || status=1
  measure "bin-mariadbd" "$tmp/m-plain.mlv" "$tmp/m-check.mlv" "$pair/old" "$pair/new"
  rm -f "$tmp"/m-*.mlv
else
  echo "note: no bin-mariadbd pair under $corpus" >&2
fi

if [ "$big_size" -gt 0 ]; then
  mkdir -p "$tmp/synth"
  "$build/bench/molven_synth" "$big_size" "$tmp/synth" || status=1
  measure "synthetic $(awk -v s="$big_size" 'BEGIN { printf "%.0f MiB", s / 1048576 }')" \
    "$tmp/synth/patch" "$tmp/synth/patch-check" "$tmp/synth/old" "$tmp/synth/new"
fi

echo "molven -q PATCH OLD OUT, $runs runs each, interleaved; wall seconds min / median; cpu = user + sys, median; peak RSS KB, largest"
echo
echo "| pair | patch bytes (without / with) | without trailer s | with trailer s | ratio of min | ratio of median | cpu s (without / with) | peak RSS KB (without / with) | instructions:u (without / with) | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
echo
[ -x "$build/bench/molven_hash_speed" ] && "$build/bench/molven_hash_speed" 1 && echo && "$build/bench/molven_hash_speed" 256
exit $status
