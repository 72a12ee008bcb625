#!/usr/bin/env bash
# Builds everything with the tests on and runs every test: the README's test
# command. Installs the Debian packages the build and the tests need first
# (as root or through sudo; otherwise it names them and stops).
#   scripts/test.sh [release|sanitize|debug]     (default release)
# MOLVEN_JOBS=N sets how many compile jobs and tests run at once (default:
# one a core; the presets' own setting puts no limit on make).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
preset="${1:-release}"
# shellcheck source=scripts/packages.sh
. "$top/scripts/packages.sh"
molven_need "${molven_build_packages[@]}" "${molven_test_packages[@]}" || exit 1
cd "$top"
cmake --preset "$preset" -DMOLVEN_BUILD_TESTS=ON
jobs="${MOLVEN_JOBS:-$(nproc)}"
cmake --build --preset "$preset" --parallel "$jobs"
ctest --preset "$preset" --parallel "$jobs"
