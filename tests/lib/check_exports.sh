#!/bin/sh
# Fails when the shared library defines a dynamic symbol other than Java_*.
lib=$1
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^Java_' | grep -v '^$')
if [ -n "$bad" ]; then
  echo "unexpected exports:"; echo "$bad"; exit 1
fi
echo "exports ok: $(nm -D --defined-only "$lib" | grep -c ' Java_') JNI entry points"
