#!/usr/bin/env bash
# molven-make at every level (-1 .. -9) on every old/new pair of a corpus,
# on generated pairs whose content moved (bench/moved_pairs.py) and on a
# 1 GiB random old file with 1000 bytes inserted in its middle, and on a
# 1 MiB old file grown by 64 MiB of random bytes (both skipped by --no-big): patch
# bytes, create seconds and peak resident memory (/usr/bin/time's maximum
# resident set size, mapped file pages included) beside the bound of half
# the old file + 32 MiB. Every patch is applied by molven and compared with
# `new`. Prints three markdown tables; a level that writes more than the
# level below it is marked with `!`, memory over the bound with `!`.
#
#   bench/make_levels.sh [--runs N] [--make EXE] [--big-size BYTES] [--no-big]
#                        [--build DIR] [--with OPTION]... [CORPUS]
#
# --runs: timings per level, the least is shown (default 1; memory is the
# largest of the runs). --make: another molven-make (an earlier build) to
# measure instead of this tree's. --with: an option for every molven-make
# run (--with --zstd: the sizes are the frames'). The big pair is written
# under $TMPDIR.
# Exit status 1 when a patch does not rebuild `new`, 3 when a level writes
# more than the one below or memory goes over the bound.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="$repo/build/make-levels"
runs=1
make_exe=""
big_size=$((1 << 30))
with=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --make) make_exe=$(realpath "$2"); shift ;;
    --big-size) big_size=$2; shift ;;
    --no-big) big_size=0 ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --with) with+=("$2"); shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    -*) echo "make_levels.sh: unknown option $1" >&2; exit 2 ;;
    *) corpus=$(realpath -m "$1") ;;  # the patches are applied from the scratch folder
  esac
  shift
done

[ -d "$corpus" ] || { echo "make_levels.sh: no corpus at $corpus; name its folder" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "make_levels.sh: /usr/bin/time is missing (apt-get install -y time)" >&2; exit 2; }
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_TESTS=OFF >/dev/null || exit 2
cmake --build "$build" -j8 --target molven molven-make >/dev/null || exit 2
[ -n "$make_exe" ] || make_exe="$build/src/make/molven-make"
molven_exe="$build/molven"

work=$(mktemp -d "${TMPDIR:-/tmp}/make-levels.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$repo/bench/moved_pairs.py" "$work/moved" || exit 2
if [ "$big_size" -gt 0 ]; then
  mkdir -p "$work/big/random-1G-insert"
  python3 - "$work/big/random-1G-insert" "$big_size" <<'EOF' || exit 2
import random, sys
d, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(16)
half = size // 2
with open(d + "/old", "wb") as old, open(d + "/new", "wb") as new:
    left = size
    while left:
        piece = rng.randbytes(min(left, 1 << 24))
        old.write(piece)
        left -= len(piece)
    old.flush()
    with open(d + "/old", "rb") as src:
        new.write(src.read(half))
        new.write(random.Random(17).randbytes(1000))
        while chunk := src.read(1 << 24):
            new.write(chunk)
EOF
  # A small old file and a new one many times its size: the new file's
  # pages must not pile up while its long literal is written.
  mkdir -p "$work/big/small-old-grown"
  python3 - "$work/big/small-old-grown" <<'EOF' || exit 2
import random, sys
d = sys.argv[1]
rng = random.Random(18)
old = rng.randbytes(1 << 20)
with open(d + "/old", "wb") as f:
    f.write(old)
with open(d + "/new", "wb") as f:
    f.write(old)
    left = 64 << 20
    while left:
        piece = rng.randbytes(min(left, 1 << 24))
        f.write(piece)
        left -= len(piece)
EOF
fi

# shellcheck source=bench/timing.sh
. "$(dirname "$0")/timing.sh"

status=0
levels="1 2 3 4 5 6 7 8 9"
header="| pair |"; rule="|---|"
for l in $levels; do header="$header -$l |"; rule="$rule---:|"; done
size_rows=""; time_rows=""; mem_rows=""
for dir in "$corpus"/*/ "$work"/moved/*/ "$work"/big/*/; do
  old="$dir/old"; new="$dir/new"
  [ -f "$old" ] && [ -f "$new" ] || continue
  name=$(basename "$dir")
  bound_kb=$(( $(stat -c %s "$old") / 2048 + 32 * 1024 ))
  srow="| $name |"; trow="| $name |"; mrow="| $name (bound $(awk -v k="$bound_kb" 'BEGIN{printf "%.1f", k/1024}')) |"
  below=""
  for l in $levels; do
    read -r secs peak < <(min_time "$runs" "$make_exe" -q -f "-$l" ${with[@]+"${with[@]}"} "$old" "$new" "$work/p")
    size=$(stat -c %s "$work/p" 2>/dev/null || echo 0)
    rebuilds "$work/p" "$old" "$new" || { echo "make_levels.sh: $name -$l does not rebuild new" >&2; status=1; }
    mark=""
    if [ -n "$below" ] && [ "$size" -gt "$below" ]; then mark=" !"; [ "$status" = 0 ] && status=3; fi
    below=$size
    srow="$srow $size$mark |"
    trow="$trow $secs |"
    mmark=""
    if [ "$peak" -gt "$bound_kb" ]; then mmark=" !"; [ "$status" = 0 ] && status=3; fi
    mrow="$mrow $(awk -v k="$peak" 'BEGIN{printf "%.1f", k/1024}')$mmark |"
  done
  size_rows="$size_rows$srow"$'\n'; time_rows="$time_rows$trow"$'\n'; mem_rows="$mem_rows$mrow"$'\n'
  rm -f "$work/p" "$work/out"
done
echo "Patch bytes (! = more than the level below):"; echo
echo "$header"; echo "$rule"; printf '%s' "$size_rows"; echo
echo "Create seconds (least of $runs):"; echo
echo "$header"; echo "$rule"; printf '%s' "$time_rows"; echo
echo "Peak resident MiB (bound: old/2 + 32 MiB; ! = over it):"; echo
echo "$header"; echo "$rule"; printf '%s' "$mem_rows"
exit $status
