#!/usr/bin/env bash
# Builds everything and runs every test: the unit, network and Java suites,
# the unit suites again under ASan+UBSan, the unit suites of a tree whose
# system character is 16 bits wide (UTF-16, as the Windows build has it;
# also under ASan+UBSan), the concurrency suites under ThreadSanitizer, and
# each fuzz target over its corpus for a few seconds, and the Windows cross
# build (mingw-w64) with its suites under wine.
# Every tree is built with warnings as errors: gcc for the release and
# ThreadSanitizer trees, clang for the ASan+UBSan, 16-bit and fuzz trees
# (clang compiles unoptimised, instrumented code in about half gcc's time,
# and both compilers' warnings then hold for every file).
# Ends with one line "tests: N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh || exit 1

jobs=$(nproc)
# The suites wait on peers, time-outs and the JVM as much as they compute
# (with a program a core, the test steps kept the cores two-thirds to
# three-quarters busy), so CTest runs half as many programs again as there
# are cores; the fuzz targets compute throughout and keep one a core.
test_jobs=$((jobs + (jobs + 1) / 2))
# Test peers are Python scripts: prefer the system interpreter to a
# version-manager shim that takes seconds to start.
[ -x /usr/bin/python3 ] && export PATH="/usr/bin:$PATH"
# CMake's JNI search wants JAVA_HOME on Debian.
if [ -z "${JAVA_HOME:-}" ] && command -v javac >/dev/null; then
  export JAVA_HOME=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# A clone elsewhere on the same machine reuses the compiler cache: paths
# below the checkout count as relative, and the build directory is left out
# of the key (debug data may then name the other clone's directory).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
passed=0; failed=0; status=0
failures=(); excerpts=()

# The release tree builds everything (benchmarks and programs no test runs
# must still build); every other tree builds only what its tests run, the
# target zor_tree.
configure_and_build() { # dir kind all|zor_tree [extra cmake args]
  local dir=$1 kind=$2 target=$3; shift 3
  # A tree configured with another compiler starts afresh: CMake itself
  # would wipe its cache and with it every setting given here.
  local want cached
  want=$(printf '%s\n' "$@" | sed -n 's/^-DCMAKE_CXX_COMPILER=//p')
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null)
  if [ -n "$cached" ] && [ "$(basename "$cached")" != "$(basename "${want:-c++}")" ]; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja -DZOR_BUILD_KIND="$kind" -DZOR_WERROR=ON "${launcher[@]}" "$@" >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" --target "$target" || return 1
}

# From a CTest log, each failed test's own lines that tell what failed (a
# check, an assertion, a sanitizer's report, a time-out), at most 25 a test:
# CTest prints a test's output after its result line, up to the next test's.
failure_lines() { # log
  awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+:/ { name = $4; bad = ($0 ~ /\*\*\*/ && $0 !~ /\*\*\*Skipped/); n = 0; next }
       /^ *Start +[0-9]+:/ || /^[0-9]+% tests passed/ { bad = 0; next }
       bad && n < 25 && !/^\[ +(RUN|OK) +\]/ && tolower($0) ~ /fail|error|exception|sanitizer|expected|which is|value of|actual:|still running|summary|timeout/ {
         print name " " $0; n++ }' "$1"
}

run_ctest() { # dir [ctest args]
  local dir=$1; shift
  local log; log=$(mktemp)
  rm -rf "$dir/gtest-cases"
  (cd "$dir" && ctest --output-on-failure -j "${ctest_jobs:-$test_jobs}" "$@") 2>&1 | tee "$log"
  local line p f
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$line" ]; then
    f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
    p=$(( $(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line") - f ))
    passed=$((passed + p)); failed=$((failed + f))
    # A program run as one CTest entry counts as its cases once it passed.
    local xml n
    for xml in "$dir"/gtest-cases/*.xml; do
      [ -f "$xml" ] || continue
      grep -q '<testsuites [^>]*failures="0"[^>]*errors="0"' "$xml" || continue
      n=$(sed -n 's/.*<testsuites tests="\([0-9]*\)".*/\1/p' "$xml" | head -1)
      [ -n "$n" ] && passed=$((passed + n - 1))
    done
    [ "$f" -eq 0 ] || status=1
    # CI keeps only the end of the output: name the failures again there.
    while read -r t; do failures+=("$dir: $t"); done < <(sed -n '/tests FAILED:/,$s/^[[:space:]]*\([0-9]\+ - .*\)/\1/p' "$log")
    # and the lines of their output that say what went wrong.
    [ "$f" -eq 0 ] || excerpts+=("$(failure_lines "$log" | sed "s|^|$dir: |")")
  elif ! grep -q 'No tests were found' "$log"; then
    status=1; failed=$((failed + 1))
  fi
  rm -f "$log"
}

# Each step's time and the size of build/ at its end, for the table the run
# ends with; the largest size is the disk the run needs.
steps=(); step_name=; step_t0=0; disk_peak=0
disk_mark() {
  local mb; mb=$(du -sm build 2>/dev/null | cut -f1)
  step_disk=${mb:-0}; ((step_disk > disk_peak)) && disk_peak=$step_disk
}
# NI's listen handles also listen on a local stream socket at the fixed path
# "/tmp/.zorstream<port>", which goes when the handle is closed. A program
# that ends with a listen handle open (a failed assertion, a sanitizer's
# abort, a fuzz target's exit) leaves the file behind, so each step removes
# the files that appeared while it ran and on which nothing listens any more
# (a live listener's path stands in /proc/net/unix), and names them.
uds_files() { find /tmp -maxdepth 1 -name '.zorstream*' 2>/dev/null | sort; }
uds_before=
uds_sweep() {
  local f left=()
  while read -r f; do
    [ -n "$f" ] || continue
    awk -v p="$f" '$NF == p { found = 1 } END { exit !found }' /proc/net/unix 2>/dev/null && continue
    rm -f "$f" && left+=("${f#/tmp/}")
  done < <(comm -13 <(printf '%s\n' "$uds_before") <(uds_files))
  ((${#left[@]} == 0)) || echo "---- $step_name left ${#left[@]} local socket file(s), removed: ${left[*]}"
}
step_end() {
  [ -n "$step_name" ] || return 0
  uds_sweep
  disk_mark
  steps+=("$(printf '%-48s %5dm%02ds %7s MB' "$step_name" $(((SECONDS - step_t0) / 60)) $(((SECONDS - step_t0) % 60)) "$step_disk")")
  echo "---- $step_name: $((SECONDS - step_t0))s, build/ $step_disk MB"
  step_name=
}
step() {
  step_end
  step_name=$*; step_t0=$SECONDS; uds_before=$(uds_files)
  echo; echo "==== $* ==== (${SECONDS}s, $(df -Ph . | awk 'NR==2 {print $4}') free)"
}

# CI builds in a fresh clone and keeps nothing: each tree goes once its
# tests have run, so the run needs the disk of its largest tree (about
# 2.5 GB) rather than of all six, on a disk other work shares.
drop_tree() { [ "${CI:-}" = true ] && { step_end; rm -rf "$1"; }; }

uds_at_start=$(uds_files | grep -c .)
step "layout (scripts/format.sh --check, scripts/rawsites.py)"
bash scripts/format.sh --check || { status=1; failed=$((failed + 1)); failures+=("layout: run scripts/format.sh"); }
# Every site of a raw clock, a thread's or a shared static result, an
# unchecked write or cut, a hand-made one-time set-up or a sentinel id is
# judged in scripts/rawsites.list.
python3 scripts/rawsites.py || { status=1; failed=$((failed + 1)); failures+=("layout: judge the sites scripts/rawsites.py names"); }

step "build (release)"
if configure_and_build build/rel normal all -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"; then
  step "tests (release)"
  run_ctest build/rel
  drop_tree build/rel
else
  status=1; failed=$((failed + 1))
fi

# The sanitizer trees keep line tables only: their reports name file and
# line, and the compiler does a tenth less work than with full debug data.
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
lines_only=-gline-tables-only
step "build (ASan+UBSan)"
if configure_and_build build/asan asan zor_tree "${clang[@]}" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=$lines_only; then
  step "unit tests under ASan+UBSan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build/asan -L 'unit|concurrency'
  drop_tree build/asan
else
  status=1; failed=$((failed + 1))
fi

step "build (16-bit system characters, ASan+UBSan)"
if configure_and_build build/wide asan zor_tree "${clang[@]}" -DZOR_UC_WIDTH=16 -DCMAKE_BUILD_TYPE=Debug \
     -DCMAKE_CXX_FLAGS_DEBUG=$lines_only; then
  step "unit tests with 16-bit system characters"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest build/wide -L unit
  drop_tree build/wide
else
  status=1; failed=$((failed + 1))
fi

step "build (ThreadSanitizer)"
if configure_and_build build/tsan tsan zor_tree -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g1"; then
  step "concurrency tests under ThreadSanitizer"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan -L concurrency
  drop_tree build/tsan
else
  status=1; failed=$((failed + 1))
fi

step "build (libFuzzer)"
if configure_and_build build/fuzz fuzz zor_tree "${clang[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 $lines_only"; then
  step "fuzz targets over their corpora"
  ctest_jobs=$jobs run_ctest build/fuzz -L fuzz
  drop_tree build/fuzz
else
  status=1; failed=$((failed + 1))
fi

# A program that ends under wine without a line of output (not started, or
# dead before its first line: a failed DLL load, a crash in start-up code)
# leaves CTest nothing to show, as wine's own messages are off. Each such
# failure is run once more with wine's error, exception and DLL-load
# channels on, and both results are printed; the first run's failure
# stands, whatever the second does.
wine_silent_failures() { # dir
  local dir=$1 log=$1/Testing/Temporary/LastTest.first.log name first again
  # The second runs write CTest's log anew: read the first run's from a copy.
  cp "$dir/Testing/Temporary/LastTest.log" "$log" 2>/dev/null || return 0
  while IFS=$'\t' read -r name first; do
    echo "---- wine: $name ended with no output ($first); once more with WINEDEBUG=err+all,+seh,+loaddll:"
    again=$(cd "$dir" && WINEDEBUG=err+all,+seh,+loaddll ctest -R "^${name}\$" -V 2>&1)
    # wine's own lines (after CTest's test number: thread id, channel)
    # first, then how the run ended.
    grep -E '^([0-9]+: )?[0-9a-f]+:(err|warn|fixme|trace):' <<<"$again" | head -n 150
    echo "---- wine: the end of the second run's output:"
    tail -n 40 <<<"$again"
    echo "---- wine: end of the second run of $name (the first run's failure stands)"
  done < <(awk '
    /^[0-9]+\/[0-9]+ Testing: / { name = $3; out = 0; lines = 0; time = ""; next }
    /^Output:$/ { out = 1; getline; next }
    out && /^<end of output>$/ { out = 0; next }
    out { lines++; next }
    /^Test time = / { time = $4 " s" }
    /^Test Failed/ && name != "" && lines == 0 { printf "%s\tafter %s\n", name, time }
  ' "$log")
}

# The Windows tree: a mingw-w64 cross build whose test programs CTest runs
# under wine, in a wine prefix of this run's own, with one wineserver kept
# alive across the programs (each start would otherwise pay for its own).
# The wineserver keeps its directory below TMPDIR, so this run's own
# temporary directory takes it and it goes with the prefix.
step "build (Windows, mingw-w64)"
if configure_and_build build/win normal zor_tree -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
     -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_BUILD_TYPE=Release \
     -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG"; then
  step "unit and concurrency tests under wine"
  wine_home=$(mktemp -d)
  saved_tmpdir=${TMPDIR-}
  export WINEPREFIX=$wine_home/prefix TMPDIR=$wine_home/tmp WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml="
  if mkdir -p "$WINEPREFIX" "$TMPDIR" && wineserver -p && wineboot -i >/dev/null 2>&1; then
    run_ctest build/win
    wine_silent_failures build/win
  else
    echo "wine: the prefix could not be made"; status=1; failed=$((failed + 1))
  fi
  wineserver -k 2>/dev/null
  rm -rf "$wine_home"
  drop_tree build/win
  unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
  if [ -n "$saved_tmpdir" ]; then export TMPDIR=$saved_tmpdir; else unset TMPDIR; fi
else
  status=1; failed=$((failed + 1))
fi

step_end
echo
printf '%-48s %9s %10s\n' step time "build/ at end"
printf '%s\n' "${steps[@]}"
printf '%-48s %5dm%02ds %7s MB (largest)\n' total $((SECONDS / 60)) $((SECONDS % 60)) "$disk_peak"
echo
echo "finished in ${SECONDS}s"
echo "local socket files /tmp/.zorstream*: $uds_at_start before the run, $(uds_files | grep -c .) after it"
((${#excerpts[@]} == 0)) || { echo "what the failed tests printed of their failure:"; printf '%s\n' "${excerpts[@]}"; }
for f in "${failures[@]}"; do echo "failed: $f"; done
echo "tests: $passed passed, $failed failed"
exit $status
