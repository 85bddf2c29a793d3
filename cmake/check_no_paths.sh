#!/bin/sh
# Fails when a binary's strings (8-bit, and 16-bit little-endian as the
# Windows build keeps its texts) name the checkout, the build tree, or a
# source file by its path below the checkout (folder/.../file.cpp).
# Usage: check_no_paths.sh <binary> <checkout> <build tree> <top folder>...
bin=$1 src=$2 tree=$3
shift 3
folders=$(printf '%s|' "$@" | sed 's/|$//')
all=$(mktemp)
trap 'rm -f "$all"' EXIT
strings -a "$bin" > "$all" && strings -a -el "$bin" >> "$all" || exit 1
bad=$(grep -F -e "$src" -e "$tree" "$all"
      grep -E "(^|[^A-Za-z0-9_./-])(\.\./)*($folders)/[A-Za-z0-9_./-]*\.(cpp|cc|c|h)" "$all")
if [ -n "$bad" ]; then
  echo "$bin names folders of the build machine:"
  echo "$bad" | sort | uniq -c | sort -rn | head -40
  echo "($(echo "$bad" | wc -l) strings)"
  exit 1
fi
echo "no folder of $src in $bin"
