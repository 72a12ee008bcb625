# The Debian packages each job needs, in one place; sourced by the scripts
# that install them (scripts/test.sh, examples/demo.sh, .ci/run).
# molven_need LIST... installs the missing ones as root or through sudo, or
# names them and returns 1.

# Building the programs and the library.
molven_build_packages=(cmake g++ make pkg-config libxxhash-dev libzstd-dev)
# Running every test: GoogleTest, the manual pages, the hashes and peers the
# tests compare with, the sanitizers' runtime, python3 for the helper servers.
molven_test_packages=(libgtest-dev libgmock-dev man-db groff-base xxhash python3 zstd
                      liburing-dev libcurl4-openssl-dev devscripts librsvg2-bin)
# The fuzz smoke, the benchmarks and the Debian packages' build.
molven_ci_packages=(clang libclang-rt-14-dev libbenchmark-dev xdelta3 bsdiff rdiff time eatmydata
                    libssl-dev libb2-dev debhelper lintian dpkg-dev)

molven_need() {
  local missing=() p
  if command -v dpkg-query >/dev/null; then
    for p in "$@"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
  fi
  [ ${#missing[@]} -eq 0 ] && return 0
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then as_root=(sudo); else
      echo "These Debian packages are needed: ${missing[*]}" >&2
      echo "Install them with: sudo apt-get install ${missing[*]}" >&2
      return 1
    fi
  fi
  echo "installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
