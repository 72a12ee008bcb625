#!/usr/bin/env bash
# Builds the tools, makes a patch from the example pair with molven-make,
# shows what it holds with molven-inspect, and rebuilds examples/new.txt
# from examples/old.txt with molven, in a scratch directory. Needs only
# cmake, g++, pkg-config and libxxhash-dev, and installs those that are
# missing from Debian (as root, or through sudo); the programs are built
# without the tests (and without warnings as errors) in build/demo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=scripts/packages.sh
. "$top/scripts/packages.sh"
molven_need "${molven_build_packages[@]}" || exit 1
bin="$top/build/demo"
cmake -S "$top" -B "$bin" -DCMAKE_BUILD_TYPE=Release -DMOLVEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$bin" -j"$(nproc)" --target molven molven-make molven-inspect >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/examples/old.txt" "$top/examples/new.txt" "$work/"
cd "$work"

echo "\$ molven-make old.txt new.txt example.mlv"
"$bin/src/make/molven-make" old.txt new.txt example.mlv
echo
echo "\$ molven-inspect --summary example.mlv"
"$bin/src/inspect/molven-inspect" --summary example.mlv
echo
mv new.txt expected.txt
# The patch names both files: new.txt is rebuilt from old.txt.
echo "\$ molven example.mlv"
"$bin/molven" example.mlv
sha256sum new.txt expected.txt
cmp new.txt expected.txt && echo "new.txt is identical to examples/new.txt"
