#!/usr/bin/env bash
# What the hardening costs an apply: molven built with -DMOLVEN_HARDEN=OFF
# (before) and with the default hardening (after), both Release, each
# applying the same patch of each pair (made by the hardened molven-make).
# Prints user space instructions from callgrind (the runs last hundredths
# of a second, too short for stable times) and their ratio; the goal is
# after / before within 3 %. Every result is compared with `new`.
#
#   bench/hardening_cost.sh [--build DIR] [--corpus DIR] [PAIR...]
#
# --corpus defaults to ../shared/corpus next to the repository; PAIR defaults
# to bin-mariadbd tar-redis. Exit status 1 when a build, an apply or a
# comparison fails.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="$repo/build/hardening-cost"
pairs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift ;;
    --corpus) corpus=$2; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "hardening_cost.sh: unknown option $1" >&2; exit 2 ;;
    *) pairs+=("$1") ;;
  esac
  shift
done
[ ${#pairs[@]} -gt 0 ] || pairs=(bin-mariadbd tar-redis)
[ -d "$corpus" ] || { echo "hardening_cost.sh: no corpus folder $corpus" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "hardening_cost.sh: needs valgrind" >&2; exit 2; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/molven-hardening.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

for variant in before after; do
  harden=ON; [ "$variant" = before ] && harden=OFF
  cmake -S "$repo" -B "$build/$variant" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_TESTS=OFF -DMOLVEN_HARDEN=$harden \
    >"$tmp/configure.log" 2>&1 || { tail -20 "$tmp/configure.log" >&2; exit 1; }
  cmake --build "$build/$variant" -j8 --target molven molven-make >"$tmp/build.log" 2>&1 ||
    { tail -30 "$tmp/build.log" >&2; exit 1; }
done

instructions() {  # molven patch old new
  rm -f "$tmp/out" "$tmp/cg.out"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" "$1" -q "$2" "$3" "$tmp/out" >/dev/null 2>"$tmp/vg.log" ||
    { echo "apply of $2 failed" >&2; return 1; }
  cmp -s "$tmp/out" "$4" || { echo "result of $2 differs from $4" >&2; return 1; }
  awk '/^summary:/ { print $2 }' "$tmp/cg.out"
}

status=0
echo "| pair | patch bytes | before (instructions) | after (instructions) | after / before |"
echo "|---|---:|---:|---:|---:|"
for pair in "${pairs[@]}"; do
  old="$corpus/$pair/old" new="$corpus/$pair/new" patch="$tmp/$pair.mlv"
  "$build/after/src/make/molven-make" -q -f "$old" "$new" "$patch" || { echo "molven-make on $pair failed" >&2; status=1; continue; }
  before=$(instructions "$build/before/molven" "$patch" "$old" "$new") || { status=1; continue; }
  after=$(instructions "$build/after/molven" "$patch" "$old" "$new") || { status=1; continue; }
  awk -v p="$pair" -v s="$(stat -c %s "$patch")" -v b="$before" -v a="$after" \
    'BEGIN { printf "| %s | %d | %d | %d | %.4f |\n", p, s, b, a, a / b }'
done
exit $status
