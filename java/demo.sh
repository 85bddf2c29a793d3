#!/usr/bin/env bash
# Runs the demo com.zor.demo.Demo as a Java developer would: compiled against
# the installed zorkiv3.jar, run with the installed libzorkiv3.so on
# java.library.path.
# Usage: java/demo.sh <install prefix> <work dir for the classes and the trace file> [demo arguments]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=${1:?usage: java/demo.sh <install prefix> <work dir>}
work=${2:?usage: java/demo.sh <install prefix> <work dir>}
jar=$prefix/share/java/zorkiv3.jar
for f in "$jar" "$prefix/lib/libzorkiv3.so"; do
  [ -f "$f" ] || { echo "demo: no $f (cmake --install <build dir> --prefix $prefix)" >&2; exit 1; }
done
rm -rf "$work/classes" "$work"/KIVNATIVE_*.trc
mkdir -p "$work"
javac -encoding UTF-8 --release 17 -cp "$jar" -d "$work/classes" \
  $(find "$here/demo" -name '*.java')
# The command as it runs, trace settings and arguments included, so that a
# copy of the line (while the peers it names still run) gives the same.
run=(env KIVNATIVE_TRACE=2 "KIVNATIVE_TRACE_DIR=$work"
     java -cp "$jar:$work/classes" "-Djava.library.path=$prefix/lib" com.zor.demo.Demo "${@:3}")
printf 'run:'
printf ' %q' "${run[@]:1}"
printf '\n'
exec "${run[@]}"
