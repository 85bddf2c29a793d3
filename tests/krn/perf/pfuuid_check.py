"""Checks UUIDs printed as hex lines (with the generator's code) by
Python's own reading: version 1, RFC 4122 variant, all distinct."""
import sys
import uuid

lines = sys.stdin.read().split("\n")
seen = set()
for line in filter(None, lines):
    text, rc = line.split()
    u = uuid.UUID(hex=text)
    assert rc == "0", line
    assert u.version == 1, (line, u.version)
    assert u.variant == uuid.RFC_4122, (line, u.variant)
    seen.add(u)
want = int(sys.argv[1])
assert len(seen) == want, (len(seen), want)
print("ok", len(seen))
