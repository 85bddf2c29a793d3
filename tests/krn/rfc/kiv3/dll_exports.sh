#!/bin/sh
# The export table of the DLL (objdump -p) must hold exactly the Java_*
# names of its module-definition file, and those must be the names of the
# shared object's list (tests/lib/java_exports.txt), except the entry points
# of classes whose layers the Windows build does not have yet (the patterns
# after the list; none once every layer is in).
# Usage: dll_exports.sh objdump dll def list [pending-pattern...]
objdump=$1 dll=$2 def=$3 list=$4
shift 4
got=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && NF == 0 {t=0} t {print $NF}' | sort)
want=$(awk 'NR > 2 {print $1}' "$def" | sort)
[ -n "$got" ] || { echo "no export table"; exit 1; }
bad=$(printf '%s\n' "$got" | grep -v '^Java_')
[ -z "$bad" ] || { echo "exports beside the Java entry points:"; echo "$bad"; exit 1; }
[ "$got" = "$want" ] || { echo "exports differ from $def:"; echo "$got"; exit 1; }
shared=$(mktemp) dllnames=$(mktemp)
grep '^Java_' "$list" | sort > "$shared"
printf '%s\n' "$got" > "$dllnames"
extra=$(grep -Fxv -f "$shared" "$dllnames")
missing=$(grep -Fxv -f "$dllnames" "$shared")
rm -f "$shared" "$dllnames"
[ -z "$extra" ] || { echo "exported by the DLL but not by the shared object:"; echo "$extra"; exit 1; }
pending=$(printf '%s\n' "$missing" | grep -c .)
for p in "$@"; do missing=$(printf '%s\n' "$missing" | grep -v -e "$p"); done
[ -z "$missing" ] || { echo "exported by the shared object but not by the DLL:"; echo "$missing"; exit 1; }
echo "$(printf '%s\n' "$got" | wc -l) Java exports; $pending of the shared object's wait for their layers ($*)"
