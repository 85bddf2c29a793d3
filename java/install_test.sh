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

# The module name the README gives is the manifest's, and a modular
# program that requires it compiles and runs against the installed jar.
module=$(grep -oE '`requires [a-z0-9.]+;`' "$readme" | head -1 | sed -E 's/`requires (.*);`/\1/')
described=$(jar --describe-module --file "$PREFIX/share/java/zorkiv3.jar" 2>&1)
grep -qE "^$module(@[^ ]*)? automatic\$" <<<"$described" ||
  fail "the README names the module '$module'; the jar describes: $described"
mkdir -p "$tmp/modular/src/check"
printf 'module check {\n    requires %s;\n}\n' "$module" >"$tmp/modular/src/module-info.java"
cat >"$tmp/modular/src/check/Main.java" <<'EOF_JAVA'
package check;

public class Main {
    public static void main(String[] args) {
        System.out.println("handle " + com.zor.conn.rfc.engine.Compress.CsRGetHandle());
    }
}
EOF_JAVA
if javac -p "$PREFIX/share/java/zorkiv3.jar" -d "$tmp/modular/out" "$tmp/modular/src/module-info.java" \
  "$tmp/modular/src/check/Main.java" >"$tmp/modular/log" 2>&1; then
  got=$(java -p "$PREFIX/share/java/zorkiv3.jar:$tmp/modular/out" -Djava.library.path="$PREFIX/lib" \
    -m check/check.Main 2>&1)
  [ "$got" = "handle 302" ] || fail "the modular program printed: $got"
else
  cat "$tmp/modular/log"
  fail "a modular program that requires $module does not compile"
fi

# 2. The examples, their commands and their output from the README: each
# section gives a public class, the commands after a line naming its file
# (lines that only set variables are the reader's to fill in: the test sets
# them), and the output after a line saying what it prints.
# The test peers start as the README starts them, from the repository's
# root folder; the variables they set reach the commands below.
block "### Your own gateway and message server" sh "test peers" >"$tmp/peers"
grep -q demo_peers_start "$tmp/peers" || fail "no start of the test peers in the README"
pushd "$src" >/dev/null || exit 1
set -a
# shellcheck disable=SC1091 # the README's lines
source "$tmp/peers"
set +a
popd >/dev/null || exit 1
[ -n "${GW_PORT:-}" ] && [ -n "${MS_PORT:-}" ] && [ -n "${GW_HOST:-}" ] && [ -n "${MS_HOST:-}" ] ||
  fail "the README's lines leave GW_HOST, GW_PORT, MS_HOST or MS_PORT unset"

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
    elif grep -qvxF 'zorparam: parameter "ZORSYSTEMNAME" empty.' "$tmp/err"; then
      # The profile store's note that no system name is set is the one line
      # the README shows on standard error; anything else is not.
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
# The traces hold no error line the README does not name.
grep -h '\*\*\* ERROR => ' "$tmp/work/Yourowngatewayandmessageserver/"{KIVNATIVE_,CPICTRC}* 2>/dev/null |
  sed -E 's/.*\*\*\* ERROR => ([^ ]+ [^ ]+ [^ ]+).*/\1/' | sort -u | while IFS= read -r said; do
  grep -qF "*** ERROR => $said" "$readme" || echo "$said"
done >"$tmp/unnamed"
[ ! -s "$tmp/unnamed" ] || fail "error lines in Own's traces that the README does not name: $(cat "$tmp/unnamed")"
# With a gateway that refuses the connection the same command ends with
# exit code 1 and the report the README shows (its lines in order, among
# others), and deallocates nothing.
line=$(grep '^KIVNATIVE_TRACE=.* Own ' "$tmp/commands")
block "### Your own gateway and message server" text "refuses the connection" | grep -vx '\.\.\.' >"$tmp/expected"
(cd "$tmp/work/Yourowngatewayandmessageserver" && env -u LD_LIBRARY_PATH -u CLASSPATH GW_PORT=1 bash -c "$line") \
  >"$tmp/out" 2>"$tmp/err"
rc=$?
echo "\$ GW_PORT=1 $line (exit $rc)"
sed 's/^/  /' "$tmp/out" "$tmp/err"
[ $rc -eq 1 ] || fail "Own with a refusing gateway: exit $rc, not 1"
[ -s "$tmp/expected" ] && diff -u "$tmp/expected" <(grep -Fxf "$tmp/expected" "$tmp/err") ||
  fail "Own with a refusing gateway: not the README's report"
! grep -q deallocate "$tmp/out" "$tmp/err" || fail "Own deallocated a conversation that was never set up"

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
