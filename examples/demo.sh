#!/usr/bin/env bash
# Builds molven and rebuilds examples/new.txt from examples/old.txt with
# the example patch, in a scratch directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake --preset release >/dev/null
cmake --build --preset release --target molven >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$top/examples/old.txt" "$work/old.txt"
cd "$work"
# The patch names both files: new.txt is rebuilt from old.txt.
"$top/build/release/molven" "$top/examples/example.mlv"
sha256sum new.txt
cmp new.txt "$top/examples/new.txt" && echo "new.txt is identical to examples/new.txt"
