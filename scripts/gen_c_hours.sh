#!/usr/bin/env bash
# Runs the program generator over the C interface of NI, IPC and ICM for
# hours (ZOR_GEN_ONLY in the environment keeps to one family of programs):
# fresh programs, a progress line (programs, calls, failures) every 10 s and
# a summary at the end (programs, calls per op, failures). Each failing
# program is cut down and written to <tree>/gen-cases/; copy the ones worth
# keeping to tests/gen/cases/, where every run of the test command replays
# them.
# Usage: gen_c_hours.sh [hours, may be a fraction (1)] [tree: rel|asan|tsan (rel)] [seed]
set -euo pipefail
cd "$(dirname "$0")/.."
hours=${1:-1} tree=$PWD/build/${2:-rel}
bin=$tree/tests/gen/test_gen_c
[ -x "$bin" ] || { echo "build $bin first (cmake --build $tree --target test_gen_c)" >&2; exit 2; }
export ZOR_SRC=$PWD ZOR_BIN=$tree ZOR_GEN_OUT=$tree/gen-cases
export ZOR_GEN_SECONDS=$(awk -v h="$hours" 'BEGIN { printf "%d", h * 3600 }') ZOR_GEN_PROGRESS=1
[ -n "${3:-}" ] && export ZOR_GEN_SEED=$3
# The sanitizers' reports end the program's child with its own status: a
# crash in the verdict, with the report on the standard error.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1}
cd "$tree/tests/gen"
exec "$bin"
