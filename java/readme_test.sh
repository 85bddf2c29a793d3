#!/usr/bin/env bash
# The claims of README.md that a command can check, held to the build: the
# class table names exactly the jar's classes and native methods, the
# library exports as many functions as the README says (one per native
# method), the layout table names every source folder and only folders that
# exist, the benchmark list names exactly the benchmark targets, and every
# table renders.
# Usage: readme_test.sh <source dir> <libzorkiv3.so> <zorkiv3.jar> <JDK bin dir>
set -uo pipefail
src=$1 lib=$2 jar=$3 jdk=$4
readme=$src/README.md
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The lines of a README section ("## Title" up to the next "## ").
section() { awk -v head="## $1" '/^## / { in_sec = ($0 == head); next } in_sec' "$readme"; }
# The backticked words of stdin that match a pattern, one a line, sorted.
ticked() { grep -oE '`[^`]+`' | tr -d '`' | grep -xE "$1" | sort -u; }
# Both lists equal, or a failure naming what differs.
same() { # what got want
  [ "$2" = "$3" ] && return
  fail "$1 differ (< README only, > build only):"
  diff <(echo "$2") <(echo "$3") | grep '^[<>]'
}

# 1. The class table against the jar. The JDK tools run once each, with a
# JVM that starts on little work: on a busy machine every start costs seconds.
jvm=(-J-XX:TieredStopAtLevel=1 -J-XX:+UseSerialGC)
section "Using it from Java" | grep -E '^\| `com\.zor\.' >"$tmp/rows"
classes=$(cut -d'|' -f2 "$tmp/rows" | ticked '[a-z0-9.]+\.[A-Z][A-Za-z0-9_]*')
in_jar=$("$jdk/jar" "${jvm[@]}" -tf "$jar" | sed -n 's/\.class$//p' | grep -v '\$' | tr / . | sort)
# Every class's native methods, a line "class method" each.
# shellcheck disable=SC2086 # one word per class
"$jdk/javap" "${jvm[@]}" -cp "$jar" $in_jar >"$tmp/javap" || fail "javap cannot read the jar's classes"
sed -nE -e 's/^[a-z][a-z ]*(class|interface|enum|record) ([A-Za-z0-9_.]+).*/C \2/p' \
  -e 's/.* native .* ([A-Za-z_][A-Za-z0-9_]*)\(.*/M \1/p' "$tmp/javap" |
  awk '$1 == "C" { cls = $2; next } { print cls, $2 }' >"$tmp/natives"
natives=0
with_natives=""
for cls in $in_jar; do
  methods=$(awk -v c="$cls" '$1 == c { print $2 }' "$tmp/natives" | sort -u)
  [ -n "$methods" ] || continue
  with_natives+="$cls"$'\n'
  natives=$((natives + $(wc -l <<<"$methods")))
  row=$(grep -F "| \`$cls\` |" "$tmp/rows" | cut -d'|' -f3- | ticked '[A-Za-z_][A-Za-z0-9_]*')
  same "native methods of $cls" "$row" "$methods"
done
same "classes with native methods" "$classes" "$(sort <<<"${with_natives%$'\n'}")"

# 2. The export count.
said=$(section "Using it from Java" | tr '\n' ' ' | grep -oE 'exports +[0-9]+ +functions' | grep -oE '[0-9]+')
exported=$(nm -D --defined-only "$lib" | grep -c ' T Java_')
[ "$said" = "$exported" ] || fail "the README says the library exports '$said' functions; it exports $exported"
[ "$exported" = "$natives" ] || fail "$exported exports for $natives native methods"

# 3. The layout table against the folders.
section "Layout" | grep -E '^\| `' | cut -d'|' -f2 | grep -oE '`[^`]+`' | tr -d '`' | sort -u >"$tmp/layout"
while read -r dir; do
  [[ $dir == *"<"* ]] && continue
  [ -d "$src/$dir" ] || fail "the layout table names $dir, which is no folder"
done <"$tmp/layout"
for dir in $(sed -n '/^set(ZOR_DIRS/,/^)/p' "$src/CMakeLists.txt" | sed '1d;$d'); do
  grep -qx "$dir" "$tmp/layout" || fail "the layout table leaves out the source folder $dir"
done

# 4. The benchmark list against the targets the build files declare.
listed=$(section "Benchmarks" | ticked 'bench_[a-z0-9_]+')
declared=$(cd "$src" && git ls-files -- '*CMakeLists.txt' 2>/dev/null | xargs -r grep -hoE 'zor_bench\(bench_[a-z0-9_]+' |
  sed 's/zor_bench(//' | sort -u)
[ -n "$declared" ] || declared=$(find "$src" -path "$src/build" -prune -o -name CMakeLists.txt -print |
  xargs grep -hoE 'zor_bench\(bench_[a-z0-9_]+' | sed 's/zor_bench(//' | sort -u)
same "benchmark targets" "$listed" "$declared"

# 5. Every table renders: its header, its delimiter row and each of its
# rows have the same number of cells (an unescaped "|" separates cells,
# inside code spans too), and the second line is a delimiter row.
awk '
  /^```/ { fenced = !fenced; next }
  fenced { next }
  function cells(line,   t) { t = line; gsub(/\\\|/, "", t); return gsub(/\|/, "", t) }
  /^\|/ {
    n = cells($0)
    if (!in_table) { in_table = 1; head = n; row = 0; start = NR }
    else if (++row == 1 && $0 !~ /^\|( *:?-+:? *\|)+$/) print "line " NR ": no delimiter row under the header of line " start
    if (n != head) print "line " NR ": " n - 1 " cells where the header of line " start " has " head - 1
    next
  }
  { in_table = 0 }' "$readme" >"$tmp/tables"
while IFS= read -r line; do fail "table: $line"; done <"$tmp/tables"

if ((failures)); then
  echo "README claims: $failures failed"
  exit 1
fi
echo "README claims: classes, $natives native methods and exports, layout, benchmarks, tables checked"
