#!/usr/bin/env bash
# Runs the program generator over the Java exports for hours: fresh
# programs in a real JVM with -Xcheck:jni, a progress line (programs, calls,
# failures) every 10 s and a summary at the end. Each failing program is cut
# down and written to <tree>/gen-cases/; copy the ones worth keeping to
# tests/gen/cases/, where every run of the test command replays them.
# Usage: gen_hours.sh [hours, may be a fraction (1)] [tree: rel|asan (rel)] [seed]
# The tree must be built (scripts/test.sh builds both; with CI=true it
# removes them after their tests). When the JVM dies inside a fresh program
# (a sanitizer report, a crash), the script names that program's seed.
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${1:-1} tree=$PWD/build/${2:-rel}
[ -d "$tree/java/classes" ] || { echo "build $tree first (scripts/test.sh builds it)" >&2; exit 2; }
# The test's own command line and environment (the ASan tree preloads its
# runtime into the JVM), as CTest would run it.
info=$(cd "$tree" && ctest -N -V -R '^java_ProgramGenTest$')
cmd=$(sed -n 's/^[0-9]*: Test command: //p' <<<"$info")
[ -n "$cmd" ] || { echo "no java_ProgramGenTest in $tree" >&2; exit 2; }
while read -r kv; do export "${kv?}"; done < <(sed -n '/Environment variables:/,/^[0-9]*: [A-Z][a-z]/s/^[0-9]*:  \([A-Z_]*=.*\)$/\1/p' <<<"$info")
export ZOR_GEN_SECONDS=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }') ZOR_GEN_PROGRESS=1
[ -n "${3:-}" ] && export ZOR_GEN_SEED=$3
# The JVM writes each fresh program's seed here before it runs it and
# empties the file when the fresh programs end: a JVM that dies of a
# sanitizer report or a crash leaves the seed of the program it was in.
current=$(mktemp)
trap 'rm -f "$current"' EXIT
export ZOR_GEN_CURRENT=$current
cd "$tree/java"
rc=0
eval "$cmd" || rc=$?
if [ "$rc" -ne 0 ] && [ -s "$current" ]; then
  seed=$(cat "$current")
  echo "the JVM ended (status $rc) inside the program of seed $seed; replay it alone with:" >&2
  echo "  ZOR_GEN_DEBUG=1 $0 0.001 ${2:-rel} $seed" >&2
fi
exit "$rc"
