#!/usr/bin/env python3
"""Dumps code pages as Python's codecs read them, for the composed-page
comparison: one line "in <code hex> <code point hex>" for every code that
decodes to one character, and "out <code point hex> <code hex>" for what
the codec writes for each of those characters.

Arguments: one or more parts "codec" or "codec:LO-HI"; a part takes only the
codes whose first byte lies in LO..HI (hex), and the first part that takes a
code decodes and encodes it (a blended page is several codecs side by side).
A codec "icu/NAME" is ICU's converter NAME, through uconv (icu-devtools).
"""
import codecs
import subprocess
import sys


def parts(args):
    for a in args:
        name, _, rng = a.partition(":")
        lo, hi = (int(x, 16) for x in rng.split("-")) if rng else (0, 255)
        yield name, lo, hi


class Icu:
    """ICU's converter through uconv, many codes a call: the codes joined by
    the converter's own line feed, which no code of these pages uses as a
    byte of a longer code; what does not decode becomes an escape of several
    characters, what does not encode is skipped (an empty line)."""

    def __init__(self, name):
        self.name = name
        self.sep = self.uconv(["-f", "UTF-32BE", "-t", name], "\n".encode("utf-32-be"))

    @staticmethod
    def uconv(args, data):
        # uconv exits 1 after a substitution: its output is complete all the same.
        return subprocess.run(["uconv"] + args, input=data, capture_output=True).stdout

    def decode(self, cands):
        # The line feed itself is known; codes holding its byte cannot be
        # told apart and are left out.
        ask = [c for c in cands if self.sep not in c]
        data = b"".join(c + self.sep for c in ask)
        text = self.uconv(["-f", self.name, "-t", "UTF-32BE", "--from-callback", "escape"],
                          data).decode("utf-32-be").split("\n")
        assert len(text) == len(ask) + 1, self.name
        got = {c: ord(t) if len(t) == 1 else None for c, t in zip(ask, text)}
        got[self.sep] = 10
        return [got.get(c) for c in cands]

    def encode(self, chars):
        ask = [u for u in chars if u != 10]
        data = "\n".join(chr(u) for u in ask).encode("utf-32-be")
        codes = self.uconv(["-f", "UTF-32BE", "-t", self.name, "--to-callback", "skip"],
                           data).split(self.sep)
        assert len(codes) == len(ask), self.name
        got = dict(zip(ask, codes))
        got[10] = self.sep
        return [got[u] for u in chars]


_icu = {}


def icu(codec):
    name = codec[4:]
    if name not in _icu:
        _icu[name] = Icu(name)
    return _icu[name]


def one(codec, b):
    try:
        s = b.decode(codec)
    except UnicodeDecodeError:
        return None
    return ord(s) if len(s) == 1 else None


def _skip_code(exc):
    # A code that does not decode ends at its separator: resume after it.
    return "\ud800", exc.object.index(b"\n", exc.start) + 1


codecs.register_error("f5skip", _skip_code)


def batch(codec, cands):
    """(code, code point) for every candidate that decodes to one character,
    in one decode call: the candidates joined by line feeds, which no code
    of these pages uses as a byte of a longer code. Decoding them one by
    one took tens of seconds for a four-byte page."""
    if codec.startswith("icu/"):
        yield from ((c, u) for c, u in zip(cands, icu(codec).decode(cands)) if u is not None)
        return
    text = b"".join(c + b"\n" for c in cands).decode(codec, "f5skip")
    # A failed code leaves its marker and eats its separator, so it and
    # the next code share a piece: split on both.
    pieces = text.replace("\ud800", "\ud800\n").split("\n")
    for code, s in zip(cands, pieces):
        if len(s) == 1 and s != "\ud800":
            yield code, ord(s)


def codes(codec, lo, hi):
    """Every code of one to four bytes the codec decodes to one character.
    ICU takes the longer codes of all lead bytes in one call each (a
    converter start per lead byte cost it most of its time); Python's
    codecs a lead byte a call, which keeps the pieces small."""
    icu_codec = codec.startswith("icu/")
    four_lead = codec.replace("-", "").replace("_", "").split("/")[-1] == "gb18030"
    singles = dict(batch(codec, [bytes([a]) for a in range(lo, hi + 1)])) if icu_codec else {}
    leads = []
    for a in range(lo, hi + 1):
        u = singles.get(bytes([a])) if singles else one(codec, bytes([a]))
        if u is not None:
            yield bytes([a]), u
        else:
            leads.append(a)
    tails = [bytes([b, c, d]) for b in range(0x30, 0x3A)
             for c in range(0x81, 0xFF) for d in range(0x30, 0x3A)] if four_lead else []
    for group in [leads] if icu_codec else [[a] for a in leads]:
        yield from batch(codec, [bytes([a, b]) for a in group for b in range(0x21, 0x100)])
        if tails:
            yield from batch(codec, [bytes([a]) + t for a in group if 0x81 <= a <= 0xFE
                                     for t in tails])


def main():
    seen, out = {}, {}
    for codec, lo, hi in parts(sys.argv[1:]):
        for code, u in codes(codec, lo, hi):
            if code in seen:
                continue
            seen[code] = u
            if codec.startswith("icu/"):
                out.setdefault(u, codec)
            elif u not in out:
                try:
                    out[u] = chr(u).encode(codec)
                except UnicodeEncodeError:
                    pass
    for name in {c for c in out.values() if isinstance(c, str)}:
        chars = [u for u, c in out.items() if c == name]
        for u, code in zip(chars, icu(name).encode(chars)):
            out[u] = code
    out = {u: c for u, c in out.items() if c}
    # One write: two million small writes cost more than the codec itself.
    sys.stdout.write("".join(
        ["in %s %x\n" % (code.hex(), u) for code, u in seen.items()] +
        ["out %x %s\n" % (u, code.hex()) for u, code in out.items()]))


main()
