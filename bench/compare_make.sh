#!/usr/bin/env bash
# molven-make against the peers' creators on every old/new pair of a corpus
# folder: patch bytes and create seconds per tool, molven-make's peak
# memory, and a check that molven rebuilds `new` byte for byte from each
# molven-make patch. Prints one markdown table and the creator's targets.
#
#   bench/compare_make.sh [--runs N] [--peer-runs N] [--build DIR] [CORPUS]
#
# CORPUS defaults to ../shared/corpus next to the repository; a pair is any
# folder holding `old` and `new`. --runs: molven-make timings per pair
# (median, default 3); --peer-runs: the same for the peers (default 1).
# Exit status 1 when a molven-make patch does not rebuild `new`.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="$repo/build/compare-make"
runs=3
peer_runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --peer-runs) peer_runs=$2; shift ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "compare_make.sh: unknown option $1" >&2; exit 2 ;;
    *) corpus=$1 ;;
  esac
  shift
done

for tool in xdelta3 bsdiff zstd; do
  command -v "$tool" >/dev/null || { echo "compare_make.sh: $tool is missing (apt-get install -y xdelta3 bsdiff zstd)" >&2; exit 2; }
done
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_TESTS=OFF >/dev/null || exit 2
cmake --build "$build" -j8 --target molven molven-make >/dev/null || exit 2
make_exe="$build/src/make/molven-make"
molven_exe="$build/molven"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median of the numbers on standard input.
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

# time_runs N OUTFILE CMD...: runs CMD N times, prints "median_seconds peak_kb".
time_runs() {
  local n=$1 out=$2; shift 2
  local i
  : > "$work/times"
  for ((i = 0; i < n; i++)); do
    rm -f "$out"
    /usr/bin/time -f '%e %M' -o "$work/tv" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; echo "fail 0"; return; }
    cat "$work/tv" >> "$work/times"
  done
  echo "$(cut -d' ' -f1 "$work/times" | median) $(cut -d' ' -f2 "$work/times" | sort -g | tail -1)"
}

size_of() { stat -c %s "$1"; }

status=0
rows=""
notes=""
for dir in "$corpus"/*/; do
  [ -f "$dir/old" ] && [ -f "$dir/new" ] || continue
  pair=$(basename "$dir")
  old="$dir/old" new="$dir/new"
  old_size=$(size_of "$old") new_size=$(size_of "$new")

  read -r m_s m_kb < <(time_runs "$runs" "$work/p.mlv" "$make_exe" -q -f "$old" "$new" "$work/p.mlv")
  m_b=$(size_of "$work/p.mlv")
  rm -f "$work/out"
  if "$molven_exe" -q "$work/p.mlv" "$old" "$work/out" >/dev/null && cmp -s "$work/out" "$new"; then
    rt=yes
  else
    rt=NO; status=1
  fi

  read -r xs_s _ < <(time_runs "$peer_runs" "$work/xs" xdelta3 -e -9 -S none -f -s "$old" "$new" "$work/xs")
  xs_b=$(size_of "$work/xs")
  read -r xd_s _ < <(time_runs "$peer_runs" "$work/xd" xdelta3 -e -9 -f -s "$old" "$new" "$work/xd")
  xd_b=$(size_of "$work/xd")
  read -r bs_s _ < <(time_runs "$peer_runs" "$work/bs" bsdiff "$old" "$new" "$work/bs")
  bs_b=$(size_of "$work/bs")
  read -r zs_s _ < <(time_runs "$peer_runs" "$work/zs" zstd -q -f -19 --long=27 --patch-from="$old" "$new" -o "$work/zs")
  zs_b=$(size_of "$work/zs")

  budget_kb=$(( 2 * (old_size + new_size) / 1024 ))
  verdict=$(awk -v p="$pair" -v m="$m_b" -v n="$new_size" -v xs="$xs_b" -v bs="$bs_b" -v ms="$m_s" -v xd="$xd_s" \
                -v kb="$m_kb" -v budget="$budget_kb" 'BEGIN {
      size = (p ~ /^random/) ? (m <= 1.01 * n ? "ok" : "MISS") : (m <= xs ? "ok" : "MISS");
      if (p ~ /^bin/ && m > 1.5 * bs) size = "MISS";
      t = (ms < xd) ? "ok" : "MISS";
      mem = (kb <= budget) ? "ok" : "MISS";
      printf "%s | %s | %s", size, t, mem }')
  rows+="| $pair | $new_size | $m_b | $m_s | $((m_kb / 1024)) | $rt | $xs_b | $xs_s | $xd_b | $xd_s | $bs_b | $bs_s | $zs_b | $zs_s | $verdict |"$'\n'
done

echo "| pair | new bytes | molven-make bytes | s | peak MiB | rebuilt | xdelta3 -9 -S none bytes | s | xdelta3 -9 bytes | s | bsdiff bytes | s | zstd -19 --long bytes | s | size target | faster than xdelta3 -9 | memory <= 2x(old+new) |"
echo "|---|--:|--:|--:|--:|:-:|--:|--:|--:|--:|--:|--:|--:|--:|:-:|:-:|:-:|"
printf '%s' "$rows"
echo
echo "Size target: <= xdelta3 -9 -S none (random pairs: <= 1.01 x new), and on bin-* pairs <= 1.5 x bsdiff."
echo "Times are medians of $runs (molven-make) and $peer_runs (peers) runs; molven-make verifies its patch in-process."
exit $status
