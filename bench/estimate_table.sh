#!/usr/bin/env bash
# molven-make's levels beside molven_estimate and xdelta3 on every pair of
# a corpus and on generated pairs whose content moved (bench/moved_pairs.py):
# patch bytes, create seconds, peak memory against the bound (half the old
# file + 32 MiB), and molven's apply seconds for the default patch (and for
# a baseline creator's, when given). Every molven-make patch is applied and
# compared with `new`. Prints one markdown table.
#
#   bench/estimate_table.sh [--runs N] [--baseline MOLVEN-MAKE] [--build DIR] [CORPUS]
#
# --runs: timings per command, the minimum is shown (default 3).
# --baseline: another molven-make (an earlier build) whose patch sizes and
# apply times are shown beside. Exit status 1 when a patch does not rebuild `new`.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="$repo/build/estimate"
runs=3
baseline=""
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    --build) build=$(realpath -m "$2"); shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "estimate_table.sh: unknown option $1" >&2; exit 2 ;;
    *) corpus=$(realpath -m "$1") ;;
  esac
  shift
done

# Paths are made absolute: the patches are applied from the scratch folder.
[ -d "$corpus" ] || { echo "estimate_table.sh: no corpus at $corpus; name its folder" >&2; exit 2; }

command -v xdelta3 >/dev/null || { echo "estimate_table.sh: xdelta3 is missing (apt-get install -y xdelta3)" >&2; exit 2; }
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_TESTS=OFF -DMOLVEN_BUILD_BENCH=ON >/dev/null || exit 2
cmake --build "$build" -j8 --target molven molven-make molven_estimate >/dev/null || exit 2
make_exe="$build/src/make/molven-make"
molven_exe="$build/molven"
estimate_exe="$build/bench/molven_estimate"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$repo/bench/moved_pairs.py" "$work/moved" || exit 2

# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

status=0
echo "| pair | baseline | -1 | -6 | -9 | estimate | xdelta3 -9 -S none | -6 ÷ estimate | -9 ÷ estimate | create -6 s | create -9 s | xdelta3 s | -9 ÷ -6 | peak -6 / -9 MiB (bound) | apply baseline s | apply -6 s |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for dir in "$corpus"/*/ "$work"/moved/*/; do
  old="$dir/old"; new="$dir/new"
  [ -f "$old" ] && [ -f "$new" ] || continue
  name=$(basename "$dir")
  declare -A size=() secs=() peak=()
  for level in 1 6 9; do
    read -r secs[$level] peak[$level] < <(min_time "$runs" "$make_exe" -q -f "-$level" "$old" "$new" "$work/p$level")
    size[$level]=$(stat -c %s "$work/p$level")
    rebuilds "$work/p$level" "$old" "$new" || { echo "estimate_table.sh: $name -$level does not rebuild new" >&2; status=1; }
  done
  base="–"; apply_base="–"
  if [ -n "$baseline" ]; then
    "$baseline" -q -f "$old" "$new" "$work/pb" >/dev/null 2>&1 && base=$(stat -c %s "$work/pb")
    read -r apply_base _ < <(min_time "$runs" "$molven_exe" -q "$work/pb" "$old" "$work/out")
  fi
  read -r apply6 _ < <(min_time "$runs" "$molven_exe" -q "$work/p6" "$old" "$work/out")
  est=$("$estimate_exe" "$old" "$new" | awk '$2 == "verified" {print $1}')
  [ -n "$est" ] || { echo "estimate_table.sh: $name: the estimate's patch does not rebuild new" >&2; est=0; status=1; }
  read -r xsecs _ < <(min_time "$runs" xdelta3 -e -9 -S none -f -s "$old" "$new" "$work/x")
  xsize=$(stat -c %s "$work/x")
  bound=$(( $(stat -c %s "$old") / 2 / 1024 + 32768 ))
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b > 0) printf "%.3f", a / b; else print "–" }'; }
  mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k / 1024}'; }
  echo "| $name | $base | ${size[1]} | ${size[6]} | ${size[9]} | $est | $xsize | $(ratio "${size[6]}" "$est") | $(ratio "${size[9]}" "$est") | ${secs[6]} | ${secs[9]} | $xsecs | $(ratio "${secs[9]}" "${secs[6]}") | $(mib "${peak[6]}") / $(mib "${peak[9]}") ($(mib "$bound")) | $apply_base | $apply6 |"
done
exit $status
