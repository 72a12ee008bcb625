#!/usr/bin/env bash
# Builds the tools, makes a patch from the example pair with molven-make,
# shows what it holds with molven-inspect, and rebuilds examples/new.txt
# from examples/old.txt with molven, in a scratch directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/release"
cmake --preset release >/dev/null
cmake --build --preset release --target molven molven-make molven-inspect >/dev/null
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
