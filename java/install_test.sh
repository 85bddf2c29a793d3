#!/usr/bin/env bash
# What a Java developer does after reading README.md: install the build into
# a fresh prefix, write each example of "Using it from Java" (the first
# program, errors, one's own gateway and message server) to a file, and
# compile and run it with the README's own commands against the installed
# jar and library (the last one against the test peers on loopback). The
# examples, the commands and the output they show are taken from README.md
# itself, so the README cannot drift from what works.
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

# The fenced block of the given language in the README section under the
# given heading (up to the next heading of any level), after a line
# containing the marker when one is given.
block() { # heading lang [marker]
  awk -v head="$1" -v lang="$2" -v marker="${3:-}" '
    /^##+ / { in_sec = ($0 == head) }
    !in_sec { next }
    marker != "" && !seen && index($0, marker) { seen = 1; next }
    marker != "" && !seen { next }
    !open && $0 == "```" lang { open = 1; next }
    open && $0 == "```" { exit }
    open { print }' "$readme"
}

# 1. The install rule puts exactly the jar with its documentation and
# sources and the library under the prefix.
if ! "$cmake" --install "$build" --prefix "$PREFIX" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  fail "cmake --install"
fi
got=$(cd "$PREFIX" 2>/dev/null && find . -type f -o -type l | sort | tr '\n' ' ')
want="./lib/libzorkiv3.so ./share/java/zorkiv3-javadoc.jar ./share/java/zorkiv3-sources.jar ./share/java/zorkiv3.jar "
[ "$got" = "$want" ] || fail "installed files: '$got', expected '$want'"
# The documentation covers every class of the jar.
for cls in $(cd "$PREFIX/share/java" && jar -tf zorkiv3.jar | sed -n 's/\.class$//p' | grep -v '\$'); do
  jar -tf "$PREFIX/share/java/zorkiv3-javadoc.jar" | grep -qx "$cls.html" || fail "no javadoc page of $cls"
  jar -tf "$PREFIX/share/java/zorkiv3-sources.jar" | grep -qx "$cls.java" || fail "no source of $cls"
done

# The jar carries the version of the library it was built with.
banner=$(grep -aoE 'Version: [0-9]+ Patch level: [0-9]+ Patch number: [0-9]+' "$PREFIX/lib/libzorkiv3.so" | head -1)
want=$(sed -E 's/Version: ([0-9]+) Patch level: ([0-9]+) Patch number: ([0-9]+)/\1.\2.\3/' <<<"$banner")
(mkdir -p "$tmp/manifest" && cd "$tmp/manifest" && jar -xf "$PREFIX/share/java/zorkiv3.jar" META-INF/MANIFEST.MF)
got=$(sed -nE 's/^Implementation-Version: ([^\r]*)\r?$/\1/p' "$tmp/manifest/META-INF/MANIFEST.MF" 2>/dev/null)
[ -n "$want" ] && [ "$got" = "$want" ] ||
  fail "jar Implementation-Version '$got', library banner '$banner'"

# 2. The examples, their commands and their output from the README: each
# section gives a public class, the commands after a line naming its file
# (lines that only set variables are the reader's to fill in: the test sets
# them), and the output after a line saying what it prints.
source "$src/tests/peers/demo_peers.sh"
demo_peers_start "$src/tests/peers" "group PUBLIC 2 127.0.0.1 3200 753 1 201 300 100" \
  "server app1 host1 zor00 10.0.0.11 3200" "ints app1 0 0 0 0 0 0 0 0 -2147483648 0"
export GW_HOST=127.0.0.1 MS_HOST=127.0.0.1

example() { # heading
  local head=$1 cls line rc dir
  dir=$tmp/work/${head//[^A-Za-z]/}
  mkdir -p "$dir"
  block "$head" java >"$tmp/example.java"
  cls=$(sed -nE 's/^public (final )?class ([A-Za-z0-9_]+).*/\2/p' "$tmp/example.java" | head -1)
  if [ -z "$cls" ]; then
    fail "no public class in the java example under '$head'"
    return
  fi
  cp "$tmp/example.java" "$dir/$cls.java"
  block "$head" sh "$cls.java" | grep -vE '^\s*(#|$)' |
    grep -vE '^\s*([A-Za-z_][A-Za-z0-9_]*=("[^"]*"|[^ ]*)\s*)+(#.*)?$' >"$tmp/commands"
  block "$head" text "prints" >"$tmp/expected"
  [ -s "$tmp/commands" ] || fail "no javac/java commands after $cls under '$head'"
  [ -s "$tmp/expected" ] || fail "no output of $cls ('prints') under '$head'"
  grep -q '^javac ' "$tmp/commands" || fail "the commands of $cls compile nothing"
  grep -q -- '-Djava.library.path=' "$tmp/commands" || fail "the commands of $cls do not show -Djava.library.path"

  # Each command alone, from the example's folder, in a shell that knows
  # only the variables. javac must be quiet; every other command prints the
  # README's output.
  while IFS= read -r line; do
    (cd "$dir" && env -u LD_LIBRARY_PATH -u CLASSPATH bash -c "$line") >"$tmp/out" 2>"$tmp/err"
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
}

example "## Using it from Java"
grep -q 'LD_LIBRARY_PATH=' "$tmp/commands" || fail "the README's commands do not show LD_LIBRARY_PATH"
example "### When a call fails"
example "### Your own gateway and message server"
# Its trace settings wrote both traces into the current folder, as the README says.
for f in 'KIVNATIVE_*.trc' 'CPICTRC*'; do
  compgen -G "$tmp/work/Yourowngatewayandmessageserver/$f" >/dev/null || fail "no trace file $f beside Own.java"
done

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
