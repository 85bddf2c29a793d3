#!/usr/bin/env bash
# What a Java developer does after reading README.md: install the build into
# a fresh prefix, write the example of "Using it from Java" to a file, and
# compile and run it with the README's own commands against the installed
# jar and library. The example, the commands and the output it shows are
# taken from README.md itself, so the README cannot drift from what works.
# Also: the jar carries the library's version, and every com.zor class that
# README.md or java/README.md names exists.
# Usage: install_test.sh <cmake> <build dir> <source dir> <JDK bin dir>
set -uo pipefail
cmake=$1 build=$2 src=$3 jdk=$4
export PATH="$jdk:$PATH"
readme=$src/README.md
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PREFIX=$tmp/prefix

# The fenced block of the given language that follows the section heading
# (and, when given, a line containing the marker) in README.md.
block() { # lang [marker]
  awk -v lang="$1" -v marker="${2:-}" '
    /^## / { in_sec = ($0 == "## Using it from Java") }
    !in_sec { next }
    marker != "" && !seen && index($0, marker) { seen = 1; next }
    marker != "" && !seen { next }
    !open && $0 == "```" lang { open = 1; next }
    open && $0 == "```" { exit }
    open { print }' "$readme"
}

# 1. The install rule puts exactly the jar and the library under the prefix.
if ! "$cmake" --install "$build" --prefix "$PREFIX" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  fail "cmake --install"
fi
got=$(cd "$PREFIX" 2>/dev/null && find . -type f -o -type l | sort | tr '\n' ' ')
[ "$got" = "./lib/libzorkiv3.so ./share/java/zorkiv3.jar " ] ||
  fail "installed files: '$got', expected lib/libzorkiv3.so and share/java/zorkiv3.jar"

# The jar carries the version of the library it was built with.
banner=$(grep -aoE 'Version: [0-9]+ Patch level: [0-9]+ Patch number: [0-9]+' "$PREFIX/lib/libzorkiv3.so" | head -1)
want=$(sed -E 's/Version: ([0-9]+) Patch level: ([0-9]+) Patch number: ([0-9]+)/\1.\2.\3/' <<<"$banner")
(mkdir -p "$tmp/manifest" && cd "$tmp/manifest" && jar -xf "$PREFIX/share/java/zorkiv3.jar" META-INF/MANIFEST.MF)
got=$(sed -nE 's/^Implementation-Version: ([^\r]*)\r?$/\1/p' "$tmp/manifest/META-INF/MANIFEST.MF" 2>/dev/null)
[ -n "$want" ] && [ "$got" = "$want" ] ||
  fail "jar Implementation-Version '$got', library banner '$banner'"

# 2. The example, the commands and the output from the README.
mkdir -p "$tmp/work"
block java >"$tmp/example.java"
cls=$(sed -nE 's/^public (final )?class ([A-Za-z0-9_]+).*/\2/p' "$tmp/example.java" | head -1)
if [ -z "$cls" ]; then
  fail "no public class in the README's java example"
else
  cp "$tmp/example.java" "$tmp/work/$cls.java"
fi
block sh "$cls.java" | grep -vE '^\s*(#|$|PREFIX=)' >"$tmp/commands"
block text "It prints" >"$tmp/expected"
[ -s "$tmp/commands" ] || fail "no javac/java commands after the example in the README"
[ -s "$tmp/expected" ] || fail "no output of the example ('It prints') in the README"
grep -q '^javac ' "$tmp/commands" || fail "the README's commands compile nothing"
grep -q -- '-Djava.library.path=' "$tmp/commands" || fail "the README's commands do not show -Djava.library.path"
grep -q 'LD_LIBRARY_PATH=' "$tmp/commands" || fail "the README's commands do not show LD_LIBRARY_PATH"

# Each command alone, from the example's folder, in a shell that knows only
# PREFIX. javac must be quiet; every other command prints the README's output.
while IFS= read -r line; do
  (cd "$tmp/work" && env -u LD_LIBRARY_PATH -u CLASSPATH bash -c "$line") >"$tmp/out" 2>"$tmp/err"
  rc=$?
  echo "\$ $line (exit $rc)"
  sed 's/^/  /' "$tmp/out" "$tmp/err"
  if [ $rc -ne 0 ]; then
    fail "exit $rc: $line"
  elif [[ $line == javac* ]]; then
    [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || fail "javac said something: $line"
  elif ! diff -u "$tmp/expected" "$tmp/out"; then
    fail "output differs from the README's: $line"
  elif [ -s "$tmp/err" ]; then
    fail "stderr not empty: $line"
  fi
done <"$tmp/commands"

# 3. Class names in the READMEs are classes that exist.
for doc in "$readme" "$src/java/README.md"; do
  for name in $(grep -oE '\bcom\.zor(\.[a-z0-9_]+)+\.[A-Z][A-Za-z0-9_]*' "$doc" | sort -u); do
    path=${name//.//}.java
    [ -f "$src/java/src/$path" ] || [ -f "$src/java/demo/$path" ] || [ -f "$src/java/test/$path" ] ||
      fail "${doc#"$src"/} names $name, which does not exist"
  done
done

if ((failures)); then
  echo "install test: $failures failed"
  exit 1
fi
echo "install test: passed"
