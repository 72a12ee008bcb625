#!/usr/bin/env bash
# molven against its peers on every old/new pair of a corpus folder, plus a
# synthetic 1 GiB pair for constant memory. Each tool creates a patch and
# applies it; every result is compared with `new` byte for byte. Prints one
# markdown table (medians of --runs runs, applies interleaved round-robin so
# that all tools see the same machine state) and the targets.
# molven syncs its result before the commit, so the like-for-like rows are
# copy+fsync (dd conv=fsync, the least any durable rebuild must do) and
# each peer's apply followed by `sync out` (tool+sync), timed as one command;
# the rows without a sync are kept beside them.
#
#   bench/run_bench.sh [--smoke] [--runs N] [--create-runs N] [--big-size BYTES]
#                      [--no-big] [--build DIR] [CORPUS]
#
# CORPUS defaults to ../shared/corpus next to the repository (exit 2 at once
# when it is absent). --smoke: one
# small generated pair, one run, the peers that are installed, no 1 GiB
# pair. Exit status 1 only when an apply fails or a result differs from
# `new` (or the applier cannot be built); a missed target is reported, not
# failed.
set -uo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
corpus="$repo/../shared/corpus"
build="${MOLVEN_BENCH_BUILD:-$repo/build/bench}"
runs=5
create_runs=""
big_size=$((1 << 30))
smoke=0

while [ $# -gt 0 ]; do
  case "$1" in
    --smoke) smoke=1 ;;
    --runs) runs=$2; shift ;;
    --create-runs) create_runs=$2; shift ;;
    --big-size) big_size=$2; shift ;;
    --no-big) big_size=0 ;;
    --build) build=$2; shift ;;
    -h|--help) sed -n '2,20p' "$0"; exit 0 ;;
    -*) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) corpus=$1 ;;
  esac
  shift
done
if [ "$smoke" = 1 ]; then runs=1; create_runs=1; big_size=0; fi
create_runs=${create_runs:-$runs}
build=$(realpath -m "$build")

status=0
tmp=$(mktemp -d "${TMPDIR:-/tmp}/molven-bench.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# --- tools -----------------------------------------------------------------

have() { command -v "$1" >/dev/null 2>&1; }

# libeatmydata turns fsync into a no-op: the molven-nofsync row shows how
# much of molven's time is the work file's sync before the commit.
nosync_library() {
  ls /usr/lib/*/libeatmydata.so /usr/lib/libeatmydata.so 2>/dev/null | head -1
}

install_peers() {
  local missing=()
  have xdelta3 || missing+=(xdelta3)
  { have bsdiff && have bspatch; } || missing+=(bsdiff)
  have zstd || missing+=(zstd)
  have rdiff || missing+=(rdiff)
  [ -x /usr/bin/time ] || missing+=(time)
  [ -n "$(nosync_library)" ] || missing+=(eatmydata)
  [ ${#missing[@]} -eq 0 ] && return
  # The smoke run needs only the timer; peers are optional there.
  if [ "$smoke" = 1 ]; then [ -x /usr/bin/time ] && return; missing=(time); fi
  if [ "$(id -u)" != 0 ]; then
    echo "note: not root, cannot install ${missing[*]}" >&2
    return
  fi
  echo "installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1 ||
    { apt-get update -qq >/dev/null 2>&1 &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null 2>&1; } ||
    echo "note: could not install ${missing[*]}" >&2
}

build_molven() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_BENCH=ON -DMOLVEN_WERROR=ON >"$tmp/cmake.log" 2>&1 ||
      { cat "$tmp/cmake.log" >&2; echo "run_bench.sh: cannot configure $build" >&2; exit 1; }
  fi
  cmake --build "$build" -j"$(nproc)" --target molven molven_synth >"$tmp/build.log" 2>&1 ||
    { tail -30 "$tmp/build.log" >&2; echo "run_bench.sh: cannot build molven" >&2; exit 1; }
  cmake --build "$build" -j"$(nproc)" --target molven-make >"$tmp/build-make.log" 2>&1 ||
    echo "note: molven-make did not build; molven rows use no creator" >&2
  MOLVEN="$build/molven"
  SYNTH="$build/bench/molven_synth"
  MAKE="$build/src/make/molven-make"
  [ -x "$MAKE" ] || MAKE=""
}

# The tools that take part: those whose programs are present.
with_peers=1
peer_tools() {
  [ "$with_peers" = 1 ] || return 0
  have xdelta3 && echo "xdelta3-9-Snone xdelta3-9"
  have bsdiff && have bspatch && echo bsdiff
  have zstd && echo "zstd-19-long zstd-3-long"
  have rdiff && echo rdiff
}

# Each peer's apply, and the same followed by a sync of its output.
with_sync() { local t; for t in "$@"; do echo "$t $t+sync"; done; }

# Sets the array CMD to the command that creates $patch for a tool.
create_cmd() {
  case "$1" in
    molven) CMD=("$MAKE" -q -f "$old" "$new" "$patch") ;;
    xdelta3-9-Snone) CMD=(xdelta3 -e -9 -S none -f -s "$old" "$new" "$patch") ;;
    xdelta3-9) CMD=(xdelta3 -e -9 -f -s "$old" "$new" "$patch") ;;
    bsdiff) CMD=(bsdiff "$old" "$new" "$patch") ;;
    zstd-19-long) CMD=(zstd -q -f -19 --long=27 --patch-from="$old" "$new" -o "$patch") ;;
    zstd-3-long) CMD=(zstd -q -f -3 --long=27 --patch-from="$old" "$new" -o "$patch") ;;
    rdiff) CMD=(sh -c 'rdiff signature "$1" "$3.sig" && rdiff delta "$3.sig" "$2" "$3"; s=$?; rm -f "$3.sig"; exit $s' \
                rdiff "$old" "$new" "$patch") ;;
  esac
}

# Sets the array CMD to the command that rebuilds $out for a tool; for
# tool+sync, the tool's apply and then `sync out`, as one command.
apply_cmd() {
  case "$1" in
    *+sync)
      apply_cmd "${1%+sync}"
      CMD=(sh -c '"$@" && exec sync "$0"' "$out" "${CMD[@]}")
      return ;;
    molven|molven-synth) CMD=("$MOLVEN" -q "$patch" "$old" "$out") ;;
    molven-progress) CMD=("$MOLVEN" "$patch" "$old" "$out") ;;
    molven-nofsync) CMD=(env LD_PRELOAD="$(nosync_library)" "$MOLVEN" -q "$patch" "$old" "$out") ;;
    xdelta3-*) CMD=(xdelta3 -d -f -s "$old" "$patch" "$out") ;;
    bsdiff) CMD=(bspatch "$old" "$out" "$patch") ;;
    zstd-*) CMD=(zstd -q -f -d --long=27 --patch-from="$old" "$patch" -o "$out") ;;
    rdiff) CMD=(rdiff patch "$old" "$patch" "$out") ;;
    cp) CMD=(cp "$new" "$out") ;;
    copy+fsync) CMD=(dd if="$new" of="$out" bs=1M conv=fsync status=none) ;;
  esac
}

# The patch file a tool's apply reads.
patch_of() {
  case "$1" in
    molven-progress|molven-nofsync) echo "$tmp/patch.molven" ;;
    *) echo "$tmp/patch.${1%+sync}" ;;
  esac
}

# --- measuring ---------------------------------------------------------------

# Runs "$@" in the work folder with standard output to a file; sets T
# (seconds) and R (peak RSS in KiB, from /usr/bin/time -v).
timed() {
  local start end rc
  start=${EPOCHREALTIME/./}
  if [ -x /usr/bin/time ]; then
    (cd "$tmp/work" && exec /usr/bin/time -v -o "$tmp/time.txt" "$@" >"$tmp/stdout" 2>"$tmp/stderr")
  else
    (cd "$tmp/work" && exec "$@" >"$tmp/stdout" 2>"$tmp/stderr")
  fi
  rc=$?
  end=${EPOCHREALTIME/./}
  T=$(awk -v us=$((end - start)) 'BEGIN { printf "%.4f", us / 1e6 }')
  R=$( { awk -F': ' '/Maximum resident set size/ { print $2 }' "$tmp/time.txt" 2>/dev/null; echo; } | head -1)
  return $rc
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print ""; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { tr ' ' '\n' | grep . | sort -g | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "n/a"; else printf "%.2f", a / b }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "") print "n/a"; else printf "%.2f", k / 1024 }'; }

declare -A create_s apply_s apply_rss patch_bytes failed
table_rows=()
target_lines=()

fail_tool() {
  failed[$1]="$2"
  echo "FAIL: $pair_name $1: $2" >&2
  status=1
}

create_all() {
  local tool r times
  for tool in "${tools[@]}"; do
    case "$tool" in molven-synth|molven-progress|molven-nofsync|cp|copy+fsync|*+sync) continue ;; esac
    patch=$(patch_of "$tool")
    create_cmd "$tool"
    times=""
    for ((r = 0; r < create_runs; r++)); do
      rm -f "$patch"
      if ! timed "${CMD[@]}"; then
        fail_tool "$tool" "create failed: $(cat "$tmp/stderr" "$tmp/stdout" | head -c 300 | tr '\n' ' ')"
        break
      fi
      times+=" $T"
    done
    create_s[$tool]=$(echo "$times" | median)
    [ -f "$patch" ] && patch_bytes[$tool]=$(stat -c %s "$patch")
  done
}

apply_all() {
  local tool r
  declare -A times rss
  for ((r = 0; r < runs; r++)); do
    for tool in "${tools[@]}"; do
      [ -n "${failed[$tool]:-}" ] && continue
      patch=$(patch_of "$tool")
      apply_cmd "$tool"
      rm -f "$out"
      if ! timed "${CMD[@]}"; then
        fail_tool "$tool" "apply failed: $(cat "$tmp/stdout" "$tmp/stderr" | head -c 300 | tr '\n' ' ')"
        continue
      fi
      if ! cmp -s "$out" "$new"; then
        fail_tool "$tool" "result differs from new"
        continue
      fi
      times[$tool]+=" $T"
      rss[$tool]+=" $R"
    done
  done
  for tool in "${tools[@]}"; do
    apply_s[$tool]=$(echo "${times[$tool]:-}" | median)
    apply_rss[$tool]=$(echo "${rss[$tool]:-}" | maximum)
  done
}

# The molven row the others are compared with: the creator's patch, else the generator's.
reference_tool() {
  if [ -n "${apply_s[molven]:-}" ]; then echo molven; else echo molven-synth; fi
}

report_pair() {
  local tool mol mt line peers_slower="" peers_faster="" new_bytes
  new_bytes=$(stat -c %s "$new")
  mol=$(reference_tool)
  mt=${apply_s[$mol]:-}
  for tool in "${tools[@]}"; do
    local r
    case "$tool" in
      molven-progress) r="$(ratio "${apply_s[$tool]:-}" "$mt") (÷ quiet)" ;;
      *) r=$(ratio "$mt" "${apply_s[$tool]:-}") ;;
    esac
    line="| $pair_name | $(awk -v b="$new_bytes" 'BEGIN { printf "%.1f", b / 1e6 }') | $tool"
    local base=${tool%+sync}
    line+=" | ${patch_bytes[$base]:-n/a} | ${create_s[$base]:-n/a} | ${apply_s[$tool]:-FAIL} | $(mib "${apply_rss[$tool]:-}") | $r |"
    table_rows+=("$line")
    case "$tool" in
      *+sync)
        [ -z "${apply_s[$tool]:-}" ] && continue
        if awk -v a="$mt" -v b="${apply_s[$tool]}" 'BEGIN { exit !(a < b) }'; then peers_slower+=" $tool"; else peers_faster+=" $tool"; fi ;;
    esac
  done
  [ -z "$mt" ] && return
  local dr bound; dr=$(ratio "$mt" "${apply_s[copy+fsync]:-}")
  # Large pairs and the generated one are held to the tighter bound.
  bound=1.3
  if [ "$new_bytes" -ge 10000000 ] || [ "$with_peers" = 0 ]; then bound=1.1; fi
  target_lines+=("- $pair_name: $mol quiet ≤ $bound × copy+fsync: $(awk -v r="$dr" -v b="$bound" 'BEGIN { print (r != "n/a" && r <= b) ? "met" : "MISSED" }') ($dr ×)")
  if [ -n "$peers_faster$peers_slower" ]; then
    if [ -z "$peers_faster" ]; then target_lines+=("- $pair_name: faster than every peer+sync: met")
    else target_lines+=("- $pair_name: faster than every peer+sync: MISSED (not faster than$peers_faster)"); fi
  fi
  if [ -n "${apply_s[molven-progress]:-}" ]; then
    local pr; pr=$(ratio "${apply_s[molven-progress]}" "$mt")
    target_lines+=("- $pair_name: progress to a file ≤ 1.2 × quiet: $(awk -v r="$pr" 'BEGIN { print (r <= 1.2) ? "met" : "MISSED" }') ($pr ×)")
  fi
  local worst; worst=$(for tool in molven molven-synth molven-progress; do echo "${apply_rss[$tool]:-}"; done | maximum)
  [ -n "$worst" ] && target_lines+=("- $pair_name: molven peak RSS ≤ 4 MiB: $(awk -v k="$worst" 'BEGIN { print (k <= 4096) ? "met" : "MISSED" }') ($(mib "$worst") MiB)")
}

# Measures one pair: $1 its name, $2 its folder; a third argument names a
# patch made by molven_synth for it.
bench_pair() {
  pair_name=$1
  old="$2/old"
  new="$2/new"
  out="$tmp/work/out"
  local synth_patch=${3:-}
  create_s=() apply_s=() apply_rss=() patch_bytes=() failed=()
  tools=()
  [ -n "$MAKE" ] && tools+=(molven)
  if [ -n "$synth_patch" ]; then
    cp "$synth_patch" "$tmp/patch.molven-synth"
    patch_bytes[molven-synth]=$(stat -c %s "$synth_patch")
    tools+=(molven-synth)
  fi
  [ ${#tools[@]} -gt 0 ] && tools+=(molven-progress)
  [ ${#tools[@]} -gt 0 ] && [ -n "$(nosync_library)" ] && tools+=(molven-nofsync)
  # shellcheck disable=SC2207
  tools+=($(with_sync $(peer_tools)) cp copy+fsync)
  echo "measuring $pair_name (${tools[*]})" >&2
  create_all
  if [ -z "$MAKE" ] && [ -n "$synth_patch" ]; then cp "$tmp/patch.molven-synth" "$tmp/patch.molven"; fi
  apply_all
  report_pair
  rm -f "$tmp"/patch.* "$out"
}

# --- main ----------------------------------------------------------------------

# Without a corpus the run would only fail after installing and building.
if [ "$smoke" = 0 ] && [ ! -d "$corpus" ]; then
  echo "run_bench.sh: no corpus folder $corpus" >&2
  echo "  Pass one: bench/run_bench.sh CORPUS  (CORPUS holds one folder per pair, each with files old and new)," >&2
  echo "  or run bench/run_bench.sh --smoke for a generated 2 MB pair." >&2
  exit 2
fi

install_peers
build_molven
mkdir -p "$tmp/work"

if [ "$smoke" = 1 ]; then
  mkdir -p "$tmp/smoke"
  "$SYNTH" 2000000 "$tmp/smoke" || { echo "run_bench.sh: molven_synth failed" >&2; exit 1; }
  bench_pair synthetic-2MB "$tmp/smoke" "$tmp/smoke/patch"
  rm -rf "$tmp/smoke"
else
  [ -d "$corpus" ] || { echo "run_bench.sh: no corpus folder $corpus" >&2; exit 1; }
  found=0
  for dir in "$corpus"/*/; do
    [ -f "$dir/old" ] && [ -f "$dir/new" ] || continue
    found=1
    bench_pair "$(basename "$dir")" "${dir%/}"
  done
  [ "$found" = 1 ] || { echo "run_bench.sh: no old/new pairs in $corpus" >&2; exit 1; }
  if [ "$big_size" -gt 0 ]; then
    mkdir -p "$tmp/big"
    echo "generating the synthetic pair of $big_size bytes" >&2
    "$SYNTH" "$big_size" "$tmp/big" || { echo "run_bench.sh: molven_synth failed" >&2; exit 1; }
    with_peers=0  # the peers' creators take minutes and GiBs on a pair this size
    bench_pair "synthetic-$(awk -v b="$big_size" 'BEGIN { printf "%.0fMiB", b / 1048576 }')" "$tmp/big" "$tmp/big/patch"
    with_peers=1
    rm -rf "$tmp/big"
  fi
fi

echo
echo "| pair | new MB | tool | patch bytes | create s | apply s | apply peak RSS MiB | ratio |"
echo "|---|---:|---|---:|---:|---:|---:|---:|"
printf '%s\n' "${table_rows[@]}"
echo
echo "Medians of $runs applies and $create_runs creates per tool, in one run on $(hostname), $(date -u +%Y-%m-%d)."
echo "ratio: molven's quiet apply time ÷ this tool's (below 1 means molven is faster);"
echo "copy+fsync: dd if=new of=out bs=1M conv=fsync; tool+sync: the tool's apply, then sync out, as one command."
echo "for molven-progress, its apply time (progress shown, standard output to a file) ÷ the quiet time."
echo "molven-synth: the patch written by molven_synth for a generated pair."
echo "molven-nofsync: molven -q with fsync made a no-op (libeatmydata), to show the cost of the sync"
echo "before the commit; a diagnostic only, not a way the program runs."
echo
echo "Targets:"
printf '%s\n' "${target_lines[@]}"
exit $status
