#!/usr/bin/env bash
# molven applying a patch read as a stream against the same patch named by
# its path: for every shared pair (plain and --zstd), the median wall time
# (ms, GNU time's start-up included) and peak memory (KiB) of `molven -q PATCH OLD OUT`, `cat PATCH | molven -q - OLD OUT`
# and `cat PATCH | molven -q - OLD - > OUT`, each rebuilt file compared with
# the pair's new file. Prints one table.
#
#   bench/stream_apply.sh [--runs N] [--build DIR] [CORPUS]
#
# CORPUS defaults to ../shared/corpus next to the repository; --build to
# build/release (molven and src/make/molven-make in it). Needs GNU time.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="$repo/build/release"
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --build) build=$2; shift ;;
    *) corpus=$1 ;;
  esac
  shift
done
molven="$build/molven"
make="$build/src/make/molven-make"
for exe in "$molven" "$make" /usr/bin/time; do
  [ -x "$exe" ] || { echo "missing $exe (build first: scripts/test.sh release)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Median milliseconds and the largest peak RSS (KiB) of `runs` runs of "$@".
measure() {
  local times=() rss=0 t m start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time" "$@" || { echo "failed: $*" >&2; return 1; }
    end=$(date +%s%N)
    read -r m < "$work/time"
    t=$(( (end - start) / 1000000 ))
    times+=("$t")
    [ "$m" -gt "$rss" ] && rss=$m
  done
  printf '%s %s' "$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (runs + 1) / 2 ))p")" "$rss"
}

printf '%-24s %-5s %10s %16s %16s %16s\n' pair patch bytes "file ms KiB" "pipe ms KiB" "stdout ms KiB"
for dir in "$corpus"/*/; do
  [ -f "$dir/old" ] && [ -f "$dir/new" ] || continue
  name=$(basename "$dir")
  for kind in plain zstd; do
    patch="$work/$name.$kind"
    if [ "$kind" = zstd ]; then "$make" -q --zstd "$dir/old" "$dir/new" "$patch"; else "$make" -q "$dir/old" "$dir/new" "$patch"; fi
    file=$(measure "$molven" -q "$patch" "$dir/old" "$work/out") && cmp -s "$work/out" "$dir/new" || file="WRONG"
    pipe=$(measure sh -c 'cat "$1" | "$2" -q - "$3" "$4"' sh "$patch" "$molven" "$dir/old" "$work/out") &&
      cmp -s "$work/out" "$dir/new" || pipe="WRONG"
    out=$(measure sh -c 'cat "$1" | "$2" -q - "$3" - > "$4"' sh "$patch" "$molven" "$dir/old" "$work/out") &&
      cmp -s "$work/out" "$dir/new" || out="WRONG"
    printf '%-24s %-5s %10s %16s %16s %16s\n' "$name" "$kind" "$(stat -c %s "$patch")" "$file" "$pipe" "$out"
  done
done
