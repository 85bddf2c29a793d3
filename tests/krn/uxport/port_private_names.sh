#!/bin/sh
# Fails when one of the given objects (archives or the shared library)
# defines a symbol named poll, gethostbyname_r or ttyname: the library's own
# forms must carry private names, so that they never stand in for the C
# library's functions in the Java process.
status=0
for f in "$@"; do
  if [ ! -e "$f" ]; then
    echo "missing: $f"
    status=1
    continue
  fi
  bad=$(nm -C --defined-only "$f" 2>/dev/null |
        sed -nE 's/^[0-9a-fA-F]* *[A-Za-z] (.*)$/\1/p' |
        grep -E '(^|::)(poll|gethostbyname_r|ttyname)(\(.*)?$')
  if [ -n "$bad" ]; then
    echo "$f defines: $bad"
    status=1
  else
    echo "$f: no symbol named poll, gethostbyname_r or ttyname"
  fi
done
exit $status
