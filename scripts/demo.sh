#!/usr/bin/env bash
# Builds libzorkiv3.so and zorkiv3.jar, installs both into build/demo, and
# runs the Java demo against them. The build's own output goes to
# build/demo-build.log; the screen shows one progress line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh demo

# CMake's JNI search wants JAVA_HOME on Debian.
if [ -z "${JAVA_HOME:-}" ] && command -v javac >/dev/null; then
  export JAVA_HOME=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
mkdir -p build
log=build/demo-build.log
: >"$log"
start=$SECONDS

fail() {
  [ -t 1 ] && printf '\r\033[K'
  echo "build: $1 failed; the last lines of $log:"
  tail -n 25 "$log"
  exit 1
}

# Ninja's "[done/total]" lines become one line that counts up (on a terminal).
progress() {
  local line shown=""
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ -t 1 && $line =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
      printf '\rbuild: step %s of %s (%ds)' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" $((SECONDS - start))
      shown=1
    fi
  done
  [ -z "$shown" ] || printf '\r\033[K'
}

# The same options as the release tree of scripts/test.sh, so the two
# commands share one build tree.
[ -t 1 ] && printf 'build: configuring'
cmake -S . -B build/rel -G Ninja -DZOR_BUILD_KIND=normal -DZOR_WERROR=ON -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" "${launcher[@]}" >>"$log" 2>&1 || fail "configuring"
[ -t 1 ] && printf '\r\033[K'
set +e
cmake --build build/rel -j "$(nproc)" --target zorkiv3 zor_jar 2>&1 | progress
built=${PIPESTATUS[0]}
set -e
[ "$built" -eq 0 ] || fail "building"
cmake --install build/rel --prefix build/demo >>"$log" 2>&1 || fail "installing"
echo "build: libzorkiv3.so and zorkiv3.jar in $((SECONDS - start)) s, installed into build/demo (log: $log)"

# The test message server of the logon-group tests, with the group DEMO of
# three servers chosen in turn, for the demo's look-up, and the
# self-answering test gateway for the demo's conversation (it echoes what is
# sent); the demo's end ends both.
source tests/peers/demo_peers.sh
demo_peers_start tests/peers "group DEMO 2 127.0.0.1 3200 753 1 201 300 100" \
  "server app1 host1 zor00 10.0.0.11 3200" "ints app1 0 0 0 0 0 0 0 0 -2147483648 0" \
  "server app2 host2 zor01 10.0.0.12 3201" "ints app2 0 0 0 0 0 0 0 0 -2147483648 0" \
  "server app3 host3 zor02 10.0.0.13 3202" "ints app3 0 0 0 0 0 0 0 0 -2147483648 0"
bash java/demo.sh build/demo build/demo-run --ms "127.0.0.1:$MS_PORT" --gw "127.0.0.1:$GW_PORT"
