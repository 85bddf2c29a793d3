#!/bin/sh
# Fails when the shared library defines a dynamic symbol other than Java_*,
# or when its Java_* names differ from the list that both builds export
# (the Windows DLL's table is checked against the same list): an export
# that joins or leaves the library changes the list with it.
lib=$1 list=${2:-}
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^Java_' | grep -v '^$')
if [ -n "$bad" ]; then
  echo "unexpected exports:"; echo "$bad"; exit 1
fi
if [ -n "$list" ]; then
  got=$(mktemp) want=$(mktemp)
  nm -D --defined-only "$lib" | awk '$3 ~ /^Java_/ {print $3}' | sort > "$got"
  grep '^Java_' "$list" | sort > "$want"
  if ! cmp -s "$got" "$want"; then
    echo "the JNI entry points differ from $list (< only in the library, > only in the list):"
    diff "$got" "$want"
    rm -f "$got" "$want"
    exit 1
  fi
  rm -f "$got" "$want"
fi
echo "exports ok: $(nm -D --defined-only "$lib" | grep -c ' Java_') JNI entry points"
