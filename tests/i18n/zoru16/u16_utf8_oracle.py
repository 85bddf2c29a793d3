#!/usr/bin/env python3
"""Oracle of the UTF-8 conversion tests: Python's codecs.

Each input line holds code points in hexadecimal (surrogates allowed, each
one a code point of its own). Each output line holds the UTF-8 form and the
UTF-16LE units of that text, both in hexadecimal, written with the
'surrogatepass' error handler so that lone surrogates travel as 3-byte
sequences and as single units.
"""
import sys

for line in sys.stdin:
    text = "".join(chr(int(cp, 16)) for cp in line.split())
    utf8 = text.encode("utf-8", "surrogatepass")
    utf16 = text.encode("utf-16-le", "surrogatepass")
    units = [utf16[i] | utf16[i + 1] << 8 for i in range(0, len(utf16), 2)]
    print(utf8.hex() or "-", "".join("%04x" % u for u in units) or "-")
