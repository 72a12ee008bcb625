#!/usr/bin/env bash
# Instructions the applier executes, counted by callgrind (the runs last
# hundredths of a second and perf's hardware counters are not available on
# every machine): each kernel of molven_bench, per apply (the inclusive cost
# of one call of the in-process apply), and `molven -q` over corpus pairs.
# Prints one markdown table; with two build folders, both and the change.
#
#   bench/instructions.sh BUILD [BEFORE_BUILD] [CORPUS]
#
# BUILD must hold bench/molven_bench (configure with -DMOLVEN_BUILD_BENCH=ON)
# and molven, src/make/molven-make. CORPUS defaults to ../shared/corpus next to the
# repository; its patches are made once, by the first build's molven-make,
# so that both builds apply the same patches.
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
after=$(realpath "$1")
before=${2:+$(realpath "$2")}
corpus=${3:-$repo/../shared/corpus}
pairs=(bin-libc text-pciids shift-openssl-changes tar-redis)
kernels=(BM_BlockCopy BM_BlockCopyShort BM_BlockLiteral BM_CountedLiteral BM_DifferenceRun/code1:2
         BM_DifferenceRun/code1:12 BM_Mixed)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/molven-instructions.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# Inclusive instructions per call of the in-process apply in one kernel.
kernel_cost() {
  local out="$tmp/k.out"
  valgrind --tool=callgrind --compress-strings=no --compress-pos=no --callgrind-out-file="$out" \
    "$1/bench/molven_bench" --benchmark_filter="^$2\$" --benchmark_min_time=0.001 >/dev/null 2>&1
  awk '/^cfn=molven::applyPatch\(/ { want = 2; next }
       want == 2 && /^calls=/ { split($1, c, "="); calls += c[2]; want = 1; next }
       want == 1 { ir += $2; want = 0 }
       END { if (calls) printf "%.0f\n", ir / calls; else print "?" }' "$out"
}

# Every instruction of one `molven -q` run.
apply_cost() {
  local dir="$tmp/run"
  rm -rf "$dir" && mkdir -p "$dir"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/a.out" \
    "$1/molven" -q "$2" "$corpus/$3/old" "$dir/new" >/dev/null 2>&1
  cmp -s "$dir/new" "$corpus/$3/new" || { echo "instructions.sh: $3 rebuilt wrongly by $1" >&2; exit 1; }
  awk '/^summary:/ { print $2 }' "$tmp/a.out"
}

row() {  # name, after, before
  if [ -n "$before" ]; then
    awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "| %s | %\047d | %\047d | %+.2f %% |\n", n, b, a, (a - b) * 100 / b }'
  else
    awk -v n="$1" -v a="$2" 'BEGIN { printf "| %s | %\047d |\n", n, a }'
  fi
}

if [ -n "$before" ]; then
  echo "| run | before | after | change |"
  echo "|---|---:|---:|---:|"
else
  echo "| run | instructions |"
  echo "|---|---:|"
fi
for k in "${kernels[@]}"; do
  a=$(kernel_cost "$after" "$k")
  b=${before:+$(kernel_cost "$before" "$k")}
  row "molven_bench $k, per apply" "$a" "${b:-}"
done
for p in "${pairs[@]}"; do
  [ -f "$corpus/$p/old" ] || { echo "instructions.sh: no pair $corpus/$p" >&2; continue; }
  patch="$tmp/$p.mlv"
  "$after/src/make/molven-make" -q "$corpus/$p/old" "$corpus/$p/new" "$patch" >/dev/null 2>&1 ||
    "$after/src/make/molven-make" "$corpus/$p/old" "$corpus/$p/new" "$patch" >/dev/null
  a=$(apply_cost "$after" "$patch" "$p")
  b=${before:+$(apply_cost "$before" "$patch" "$p")}
  row "molven -q, $p" "$a" "${b:-}"
done
