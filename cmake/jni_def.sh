#!/bin/sh
# Writes the module-definition file of the Windows DLL: the Java_* entry
# points that the given archives define and mark for export (JNIEXPORT puts
# an export directive into the object), and nothing else. Java_* functions
# that the library keeps for itself carry no directive and stay inside, as
# they stay hidden in the shared object.
# Usage: jni_def.sh nm out.def archive...
nm=$1; out=$2; shift 2
marked=$(mktemp)
grep -aoh -e '-export:"\{0,1\}Java_[A-Za-z0-9_]*' "$@" | sed 's/^-export:"\{0,1\}//' | sort -u > "$marked"
{
  echo "LIBRARY zorkiv3.dll"
  echo "EXPORTS"
  "$nm" -g --defined-only "$@" | awk '$2 == "T" && $3 ~ /^Java_/ { print $3 }' | sort -u |
    grep -Fx -f "$marked" | sed 's/^/  /'
} > "$out.tmp" && mv "$out.tmp" "$out"
rm -f "$marked"
