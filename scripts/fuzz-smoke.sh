#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while on a copy
# of its seed corpus. Fails on a crash and leaves the crashing input in the
# output folder that it prints.
#   scripts/fuzz-smoke.sh [seconds per target]    (or FUZZ_SECONDS; default 60)
# FUZZ_OUT chooses the output folder (default build/fuzz-smoke), FUZZ_BUILD
# the build folder (default build/fuzz).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-${FUZZ_SECONDS:-60}}"
out="${FUZZ_OUT:-$root/build/fuzz-smoke}"
build="${FUZZ_BUILD:-$root/build/fuzz}"

if ! command -v clang++ >/dev/null 2>&1 || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
        echo "fuzz-smoke: installing clang and libclang-rt-14-dev"
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
    else
        echo "fuzz-smoke: clang++ with libFuzzer is missing (apt-get install clang libclang-rt-14-dev)" >&2
        exit 2
    fi
fi

CXX=clang++ cmake -S "$root" -B "$build" -DMOLVEN_BUILD_FUZZ=ON -DMOLVEN_BUILD_TESTS=OFF -DMOLVEN_WERROR=ON >/dev/null
known="$(cmake --build "$build" --target help)"
# The seeds of each target; the split target takes the apply target's.
seeds_of() { if [ "$1" = split ]; then echo apply; else echo "$1"; fi; }
targets=()
for t in apply inspect split; do
    if [ -d "$root/fuzz/corpus/$(seeds_of "$t")" ] && grep -q "molven_${t}_fuzz" <<<"$known"; then
        targets+=("$t")
    fi
done
if [ "${#targets[@]}" = 0 ]; then
    echo "fuzz-smoke: no fuzz targets were configured" >&2
    exit 2
fi
cmake --build "$build" -j"$(nproc)" --target $(printf 'molven_%s_fuzz ' "${targets[@]}")

rm -rf "$out"
mkdir -p "$out"
status=0
for t in "${targets[@]}"; do
    corpus="$out/$t-corpus"
    artifacts="$out/$t-crashes"
    mkdir -p "$corpus" "$artifacts"
    cp "$root/fuzz/corpus/$(seeds_of "$t")/"* "$corpus/"
    echo "fuzz-smoke: $t for ${seconds}s"
    if ! "$build/fuzz/molven_${t}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
        >"$out/$t.log" 2>&1; then
        status=1
        echo "fuzz-smoke: $t FAILED; log $out/$t.log, crashing input(s) in $artifacts/:" >&2
        ls -l "$artifacts" >&2
        grep -E "ERROR|apply_fuzz|inspect_fuzz|split_fuzz|SUMMARY" "$out/$t.log" | head -20 >&2 || true
    else
        grep -E "^stat::number_of_executed_units" "$out/$t.log" | sed "s/^/fuzz-smoke: $t /" || true
    fi
done
echo "fuzz-smoke: output in $out"
exit "$status"
