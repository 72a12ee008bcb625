#!/usr/bin/env bash
# The Debian packages end to end: builds them from a clean clone of the
# committed tree (dpkg-buildpackage -us -uc -b), checks them with lintian
# (no errors), installs them with apt-get, checks their hardening, runs the
# installed molven-make, molven-inspect and molven on the example pair,
# builds examples/embed.c against the installed libmolven-dev through
# pkg-config, and removes them again (also when a step fails). Needs root
# or sudo for apt-get.
#   scripts/deb-test.sh
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/packages.sh
. "$top/scripts/packages.sh"
molven_need "${molven_build_packages[@]}" liburing-dev devscripts debhelper lintian dpkg-dev || exit 1
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
packages=(molven libmolven1 libmolven-dev)

work=$(mktemp -d "${TMPDIR:-/tmp}/molven-deb.XXXXXX")
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    "${as_root[@]}" apt-get remove -y -qq "${packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== dpkg-buildpackage on a clean clone of $(git -C "$top" rev-parse --short HEAD)"
git clone -q --no-local "$top" "$work/molven"
(cd "$work/molven" && DEB_BUILD_OPTIONS="parallel=${MOLVEN_JOBS:-8}" dpkg-buildpackage -us -uc -b) \
  >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
version=$(dpkg-parsechangelog -l "$work/molven/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
debs=()
for p in "${packages[@]}"; do debs+=("$work/${p}_${version}_${arch}.deb"); done
ls -l "${debs[@]}" | awk '{ print $5, $NF }'

echo "== lintian"
lintian --fail-on error --info "$work/molven_${version}_${arch}.changes"

echo "== apt-get install"
installed=1
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null

echo "== hardening of the installed binaries"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
# molven, a static-pie, is checked by the tests with readelf.
hardening-check --nocfprotection /usr/bin/molven-make /usr/bin/molven-inspect "/usr/lib/$multiarch/libmolven.so.1"

echo "== the installed programs on the example pair"
run="$work/run"
mkdir "$run"
cp "$top/examples/old.txt" "$top/examples/new.txt" "$top/examples/embed.c" "$run/"
cd "$run"
upstream=${version%%-*}
for tool in molven-make molven-inspect; do
  line=$("/usr/bin/$tool" -V)
  [ "$line" = "$tool $upstream" ] || { echo "$tool -V printed '$line', not '$tool $upstream'" >&2; exit 1; }
done
/usr/bin/molven-make -q old.txt new.txt example.mlv
/usr/bin/molven-inspect --summary example.mlv
mv new.txt expected.txt
/usr/bin/molven -q example.mlv
cmp new.txt expected.txt
echo "molven rebuilt new.txt"
bash --norc -c '. /usr/share/bash-completion/completions/molven-make && complete -p molven-make'

echo "== examples/embed.c through pkg-config"
# shellcheck disable=SC2046
env -u PKG_CONFIG_PATH cc -std=c99 -Wall -Wextra -pedantic -Werror embed.c $(env -u PKG_CONFIG_PATH pkg-config --cflags --libs molven) -o embed
ldd ./embed | grep -Eq "libmolven.so.1 => (/usr)?/lib/" || { ldd ./embed >&2; exit 1; }
./embed example.mlv old.txt embedded.txt
cmp embedded.txt expected.txt

echo "== apt-get remove"
"${as_root[@]}" apt-get remove -y -qq "${packages[@]}" >/dev/null
installed=0
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "$p is still installed" >&2
    exit 1
  fi
done
for f in /usr/bin/molven /usr/bin/molven-make /usr/bin/molven-inspect /usr/include/molven/molven.h; do
  [ ! -e "$f" ] || { echo "$f is still there" >&2; exit 1; }
done
echo "deb-test: built, linted, installed, ran and removed ${packages[*]} $version"
