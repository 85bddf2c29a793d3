#!/bin/sh
# Writes the module-definition file of the Windows DLL: the Java_* entry
# points that the given archives define, and nothing else.
# Usage: jni_def.sh nm out.def archive...
nm=$1; out=$2; shift 2
{
  echo "LIBRARY zorkiv3.dll"
  echo "EXPORTS"
  "$nm" -g --defined-only "$@" | awk '$2 == "T" && $3 ~ /^Java_/ { print "  " $3 }' | sort -u
} > "$out.tmp" && mv "$out.tmp" "$out"
