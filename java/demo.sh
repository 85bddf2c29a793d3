#!/usr/bin/env bash
# A short demo of libzorkiv3 through Java: compiles the Java classes and
# runs com.zor.demo.Demo against the library of a build tree.
# Usage: java/demo.sh <build dir>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: java/demo.sh <build dir>}" && pwd)
lib=$(find "$build" -maxdepth 2 -name libzorkiv3.so -print -quit)
if [ -z "$lib" ]; then
  echo "demo: no libzorkiv3.so in $build (build it first)" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$here/src" -name '*.java' >"$work/sources.txt"
javac -encoding UTF-8 --release 17 -d "$work/classes" @"$work/sources.txt"
echo "== libzorkiv3 demo ($lib)"
java -Xcheck:jni -Djava.library.path="$(dirname "$lib")" -cp "$work/classes" com.zor.demo.Demo
