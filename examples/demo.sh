#!/usr/bin/env bash
# Builds the tools, makes a patch from the example pair with molven-make,
# shows what it holds with molven-inspect, and rebuilds examples/new.txt
# from examples/old.txt with molven, in a scratch directory. Needs only
# cmake, g++, pkg-config and libxxhash-dev, and installs those that are
# missing from Debian (as root, or through sudo); the programs are built
# without the tests (and without warnings as errors) in build/demo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

needed=(cmake g++ make pkg-config libxxhash-dev)
missing=()
if command -v dpkg-query >/dev/null; then
  for p in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then as_root=(); elif sudo -n true 2>/dev/null; then as_root=(sudo); else
    echo "demo.sh needs these Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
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
