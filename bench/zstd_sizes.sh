#!/usr/bin/env bash
# Compressed patches against the peers on every old/new pair of a corpus
# folder: sizes of molven-make's plain patch, of `zstd -19` run on it, of
# molven-make --zstd, of xdelta3 -9 (its default secondary compression),
# bsdiff and `zstd --patch-from=OLD -19 --long=31`, with each molven size's
# ratio to the smallest peer; for pairs of 10 MB or more the apply time of
# the compressed patch against the plain one (molven -q, median of 3) and
# the creation time of --zstd against `xdelta3 -9 -e`; molven's peak RSS
# with each patch. Every rebuilt file is compared with `new`. Where a
# size target is missed: what the compressed bytes go to (zstd_spent.py)
# and how low the format can go with zstd (zstd_bound.py).
#   bench/zstd_sizes.sh [--build DIR] [CORPUS]      (default ../shared/corpus)
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="$repo/build/release"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) corpus=$1 ;;
  esac
  shift
done
[ -d "$corpus" ] || { echo "zstd_sizes.sh: no corpus folder $corpus" >&2; exit 2; }
for t in xdelta3 bsdiff zstd /usr/bin/time; do
  command -v "$t" >/dev/null || { echo "zstd_sizes.sh: $t is missing (apt-get install xdelta3 bsdiff zstd time)" >&2; exit 2; }
done
make="$build/src/make/molven-make"
molven="$build/molven"
[ -x "$make" ] && [ -x "$molven" ] || { echo "zstd_sizes.sh: build $build first" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/molven-zstd.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
status=0
size() { stat -c %s "$1"; }
seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1 || return 1; echo "$(date +%s.%N) - $s" | bc; }
median3() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
ratio() { echo "scale=2; $1 / $2" | bc; }
check() { cmp -s "$1" "$2" || { echo "zstd_sizes.sh: $3 does not rebuild new" >&2; status=1; }; }

# The size target of a pair, by the kind its folder name gives.
target() {  # pair new peer --zstd -> "target met"
  case "$1" in
    identical-*) echo "<= $(( $3 + 100 + 90 )) B $([ "$4" -le $(( $3 + 190 )) ] && echo yes || echo no)" ;;
    random-*) local cap=$(( $2 + $2 / 200 + 200 )); echo "<= $cap B $([ "$4" -le "$cap" ] && echo yes || echo no)" ;;
    bin-*) echo "<= 1.5 x $([ "$(echo "$4 <= 1.5 * $3" | bc)" = 1 ] && echo yes || echo no)" ;;
    *) echo "<= 1.3 x $([ "$(echo "$4 <= 1.3 * $3" | bc)" = 1 ] && echo yes || echo no)" ;;
  esac
}

# The most bytes a --zstd patch of the pair may have to meet its target.
target_bytes() {  # pair new peer
  case "$1" in
    identical-*) echo $(( $3 + 190 )) ;;
    random-*) echo $(( $2 + $2 / 200 + 200 )) ;;
    bin-*) echo "$3 * 1.5 / 1" | bc ;;
    *) echo "$3 * 1.3 / 1" | bc ;;
  esac
}

echo "| pair | new | molven | zstd -19 of it | --zstd | xdelta3 -9 | bsdiff | zstd --patch-from | smallest peer | zstd -19 / peer | --zstd / peer | target | met |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|---|"
timing=()
missed=()
for dir in "$corpus"/*/; do
  [ -f "$dir/old" ] && [ -f "$dir/new" ] || continue
  pair=$(basename "$dir")
  old="$dir/old" new="$dir/new"
  "$make" -q -f "$old" "$new" "$tmp/p.mlv"
  zstd -q -f -19 "$tmp/p.mlv" -o "$tmp/p.zst"
  "$make" -q -f --zstd "$old" "$new" "$tmp/z.mlv"
  xdelta3 -q -f -9 -e -s "$old" "$new" "$tmp/x.vcdiff"
  bsdiff "$old" "$new" "$tmp/b.bsdiff"
  # Its advice on parser settings goes to standard error even with -q.
  zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$tmp/pf.zst" 2>&1 | grep -v -e '^\[Optimal parser notes\]' -e '^- ' -e '^Also consider' >&2
  x=$(size "$tmp/x.vcdiff") b=$(size "$tmp/b.bsdiff") f=$(size "$tmp/pf.zst")
  peer=$(printf '%s\n' "$x" "$b" "$f" | sort -n | head -1)
  z19=$(size "$tmp/p.zst") zm=$(size "$tmp/z.mlv")
  read -r t1 t2 t3 met <<<"$(target "$pair" "$(size "$new")" "$peer" "$zm")"
  echo "| $pair | $(size "$new") | $(size "$tmp/p.mlv") | $z19 | $zm | $x | $b | $f | $peer | $(ratio "$z19" "$peer") | $(ratio "$zm" "$peer") | $t1 $t2 $t3 | $met |"
  if [ "$met" = no ]; then
    missed+=("$pair:$(target_bytes "$pair" "$(size "$new")" "$peer")")
    zstd -q -d -f "$tmp/z.mlv" -o "$tmp/spent-$pair.mlv"
  fi

  "$molven" -q "$tmp/p.mlv" "$old" "$tmp/out" && check "$tmp/out" "$new" "$pair plain"
  "$molven" -q "$tmp/z.mlv" "$old" "$tmp/out" && check "$tmp/out" "$new" "$pair --zstd"
  rp=$(rss "$molven" -q "$tmp/p.mlv" "$old" "$tmp/out")
  rz=$(rss "$molven" -q "$tmp/z.mlv" "$old" "$tmp/out")
  line="| $pair | $rp | $rz |"
  if [ "$(size "$new")" -ge 10000000 ]; then
    tp=() tz=()
    for _ in 1 2 3; do
      tp+=("$(seconds "$molven" -q "$tmp/p.mlv" "$old" "$tmp/out")")
      tz+=("$(seconds "$molven" -q "$tmp/z.mlv" "$old" "$tmp/out")")
    done
    ap=$(median3 "${tp[@]}") az=$(median3 "${tz[@]}")
    cm=$(seconds "$make" -q -f --zstd "$old" "$new" "$tmp/z.mlv")
    cx=$(seconds xdelta3 -q -f -9 -e -s "$old" "$new" "$tmp/x.vcdiff")
    line="$line $ap | $az | $(ratio "$az" "$ap") | $cm | $cx | $(ratio "$cm" "$cx") |"
  else
    line="$line | | | | | |"
  fi
  timing+=("$line")
done
echo
echo "| pair | molven peak RSS, plain (KiB) | with --zstd (KiB) | apply plain (s) | apply --zstd (s) | ratio (target <= 1.15) | create --zstd (s) | xdelta3 -9 -e (s) | ratio (target < 1) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${timing[@]}"
# Where a size target is missed: what the compressed bytes go to, in the
# patch --zstd ships (made for compression, so not the plain one).
for entry in "${missed[@]}"; do
  pair=${entry%%:*}
  echo
  echo "What the compressed bytes of $pair go to (the patch inside the --zstd frame split by instruction kind):"
  echo
  python3 "$repo/bench/zstd_spent.py" "$build/src/inspect/molven-inspect" "$tmp/spent-$pair.mlv"
  echo
  echo "How low a compressed patch of $pair can go (bench/zstd_bound.py):"
  echo
  python3 "$repo/bench/zstd_bound.py" "$build/src/inspect/molven-inspect" "$corpus/$pair" "$tmp/spent-$pair.mlv" \
    "${entry##*:}" "$tmp/rebuilt-$pair.mlv"
  "$molven" -q "$tmp/rebuilt-$pair.mlv" "$corpus/$pair/old" "$tmp/out" &&
    check "$tmp/out" "$corpus/$pair/new" "$pair's patch with the kept stretches"
done
exit $status
