#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, skipping those
# already present, and says which it installs. Safe to run again.
# Usage: deps.sh [demo]. "demo": only what scripts/demo.sh needs; without
# an argument, everything the test command needs.
#
# Another apt-get or dpkg (an unattended upgrade, a second terminal) may hold
# the package locks: we wait for them, up to ZOR_APT_LOCK_WAIT seconds
# (default 600), instead of failing at once.
set -euo pipefail
# The demo: configuring the release tree (CMake, Ninja, GoogleTest's
# targets, Python for the test peers, the JDK), compiling and linking the
# library (uuid, XDR) and the jar.
demo_pkgs=(cmake ninja-build g++ libgtest-dev libgmock-dev openjdk-17-jdk-headless default-jdk-headless
           uuid-dev libtirpc-dev python3)
# The tests on top: the clang trees with their sanitizer runtimes, the
# benchmarks, the oracles and table sources (zlib, ICU, ncompress, locales),
# the Kerberos KDC and GSS-API of the SNC tests, the Windows cross build and
# wine, clang-format for the layout check, and mold, the linker of the
# Linux trees (the few hundred test programs link in half GNU ld's time).
test_pkgs=(clang libclang-rt-14-dev llvm libbenchmark-dev zlib1g-dev libicu-dev
           libgssapi-krb5-2 icu-devtools ccache locales tzdata ncompress iproute2
           krb5-kdc krb5-admin-server krb5-user python3-gssapi
           g++-mingw-w64-x86-64-posix wine wine64 clang-format mold)
case ${1:-} in
  demo) pkgs=("${demo_pkgs[@]}") ;;
  "") pkgs=("${demo_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: deps.sh [demo]" >&2; exit 2 ;;
esac
wait_limit=${ZOR_APT_LOCK_WAIT:-600}

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "packages: all ${#pkgs[@]} needed are installed"
  exit 0
fi
echo "packages: installing ${missing[*]}"

SUDO=()
[ "$(id -u)" -ne 0 ] && SUDO=(sudo)

# apt-get waits for the dpkg lock by itself (DPkg::Lock::Timeout), but not
# for the lock of the package lists that "update" takes, nor for the
# download cache's: those failures are retried until the limit.
apt_locked() { # apt-get args...; its output goes to the caller's stderr only on failure
  local err start=$SECONDS said=""
  err=$(mktemp)
  while :; do
    if DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get -qq \
         -o DPkg::Lock::Timeout="$wait_limit" "$@" >/dev/null 2>"$err"; then
      rm -f "$err"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to lock|Unable to acquire' "$err" ||
       ((SECONDS - start >= wait_limit)); then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    if [ -z "$said" ]; then
      echo "packages: waiting for the package lock ($(grep -m1 -o 'held by process.*' "$err" || echo 'held by another apt-get or dpkg'))"
      said=1
    fi
    sleep 2
  done
}

apt_locked update
apt_locked install -y --no-install-recommends "${missing[@]}"
echo "packages: installed ${#missing[@]}"
