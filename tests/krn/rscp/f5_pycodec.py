#!/usr/bin/env python3
"""Dumps code pages as Python's codecs read them, for the composed-page
comparison: one line "in <code hex> <code point hex>" for every code that
decodes to one character, and "out <code point hex> <code hex>" for what
the codec writes for each of those characters.

Arguments: one or more parts "codec" or "codec:LO-HI"; a part takes only the
codes whose first byte lies in LO..HI (hex), and the first part that takes a
code decodes and encodes it (a blended page is several codecs side by side).
"""
import sys


def parts(args):
    for a in args:
        name, _, rng = a.partition(":")
        lo, hi = (int(x, 16) for x in rng.split("-")) if rng else (0, 255)
        yield name, lo, hi


def one(codec, b):
    try:
        s = b.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def codes(codec, lo, hi):
    """Every code of one to four bytes the codec decodes to one character."""
    four_lead = codec.replace("-", "").replace("_", "") == "gb18030"
    for a in range(lo, hi + 1):
        u = one(codec, bytes([a]))
        if u is not None:
            yield bytes([a]), u
            continue
        for b in range(0x21, 0x100):
            two = bytes([a, b])
            u = one(codec, two)
            if u is not None:
                yield two, u
        if four_lead and 0x81 <= a <= 0xFE:
            for b in range(0x30, 0x3A):
                for c in range(0x81, 0xFF):
                    for d in range(0x30, 0x3A):
                        four = bytes([a, b, c, d])
                        u = one(codec, four)
                        if u is not None:
                            yield four, u


def main():
    seen, out = {}, {}
    for codec, lo, hi in parts(sys.argv[1:]):
        for code, u in codes(codec, lo, hi):
            if code in seen:
                continue
            seen[code] = u
            if u not in out:
                try:
                    out[u] = chr(u).encode(codec)
                except UnicodeEncodeError:
                    pass
    w = sys.stdout.write
    for code, u in seen.items():
        w("in %s %x\n" % (code.hex(), u))
    for u, code in out.items():
        w("out %x %s\n" % (u, code.hex()))


main()
