#!/usr/bin/env python3
"""Python's UTF-7 codec for the UTF-7 tests: each input line "E <hex>"
(UTF-16LE text) is answered with the hex of its UTF-7 encoding, each line
"D <hex>" (UTF-7 bytes) with the hex of the decoded text as UTF-16LE, or
"ERR" when the codec refuses it."""
import sys

for line in sys.stdin:
    op, _, data = line.strip().partition(" ")
    raw = bytes.fromhex(data)
    try:
        if op == "E":
            out = raw.decode("utf-16-le", "surrogatepass").encode("utf-7")
        else:
            out = raw.decode("utf-7").encode("utf-16-le", "surrogatepass")
        print(out.hex())
    except (UnicodeError, ValueError):
        print("ERR")
