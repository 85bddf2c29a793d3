#!/usr/bin/env python3
"""Generates rscpf1tab.cpp: the F1 filter's 256-byte translation maps and
its character-set tables. Run without arguments to rewrite the file, with
--check to compare, with --sources to print the pages that have a table.

Tables of the single-byte pages: the code-page repository's own, as its
converters give them, one byte and one character at a time (f1pages.txt
beside this file, printed by the tool rscpf1_pages of the test tree: a map
translates as the repository converts, controls included). A page has a
table when the repository builds it from one table of single bytes
(krn/rscp/repository/gen_f5.py: not computed, not blended, not of a
multibyte set), and 7-bit ASCII (1101).

Representatives: in each character set, each manufacturer stands for the
first code page of the filter's table (in table order) that has that
character set and manufacturer and a table; 7-bit ASCII (1101) stands for
manufacturer 0 in every character set, since the 7-bit set is a subset of
every one, and IBM500 (0120) for english EBCDIC in the Western set. A
manufacturer with no page at all in a single-byte set, but with exactly one
page with a table in the whole filter table, stands for that page there:
such an entry is reached only by a question between two character sets, and
then that page is on its side, so the map is the pair's own.

Entry (v, E) of the table of character set t (source manufacturer v,
destination manufacturer E):
  v == E                          0 "no_op"
  multibyte sets (Japanese, both Chinese, Taiwan, Korean, Unicode):
      7-bit ASCII to a manufacturer whose pages extend ASCII: 32 "is_subset";
      other pairs: 16 "Multibytes"
  single-byte sets, both sides with a table (not both borrowed from other
      sets): the map t_<src>_to_<dst>, or, when the map leaves every graphic
      character of the source on its byte, 32 "is_subset" from 7-bit ASCII
      and 0 "no_op" otherwise
  anything else                   8 "sorry"

Map rule, for each byte b of the source page:
  - a byte the source leaves unassigned stays b;
  - a character the destination has goes to the destination's byte;
  - a control character the destination lacks stays b;
  - a letter with marks goes to its base letter (compatibility
    decomposition without the combining marks) where the destination has
    that and not the letter itself (the transliteration of 1180, "Latin-2
    to Latin-1", is exactly this);
  - anything else becomes the destination's "#".
In the emitted arrays a byte that maps to itself is written as 0 (the
filter puts the position back at start-up), as the built-in maps are kept.
"""
import functools
import os
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "rscpf1tab.cpp")
sys.path.insert(0, os.path.join(HERE, "..", "krn", "rscp", "repository"))
import gen_f5  # noqa: E402  the repository's sources of its pages

# The filter's table: code page, character set, manufacturer (order matters).
ROWS = """0100 0/3; 0120 0/4; 0160 24/1; 0410 1/4; 0500 5/4; 0610 2/4; 0700 4/4; 0800 3/4;
0860 10/4; 1100 0/2; 1103 0/7; 1101 24/0; 1127 0/6; 1150 0/2; 1151 0/7; 1160 0/5; 1180 26/2;
1401 1/2; 1404 1/5; 1500 5/2; 1504 5/5; 1610 2/2; 1614 2/5; 1700 4/2; 1704 4/5; 1800 3/2;
1804 3/5; 1810 3/13; 1824 3/14; 1900 22/2; 1904 22/5; 4110 24/0; 8000 6/2; 8004 6/5;
8300 8/2; 8304 8/5; 8340 8/2; 8341 8/2; 8344 8/5; 8345 8/5; 8400 7/2; 8404 7/5; 8450 27/2;
8454 27/5; 8500 9/2; 8504 9/5; 8600 10/2; 8604 10/5; 8700 23/2; 8704 23/5; 6100 12/2;
6110 0/2; 6112 0/2; 6113 0/7; 6114 0/5; 6115 0/6; 6120 1/2; 6122 1/2; 6123 1/7; 6124 1/5;
6125 1/6; 6170 4/2; 6172 4/2; 6173 4/7; 6174 4/5; 6175 4/6; 6180 6/2; 6200 17/2; 6230 15/2;
6240 14/2; 6250 16/2; 6280 6/2; 6300 13/2; 6400 20/2; 6500 18/2; 6510 0/2; 6512 0/2;
6513 0/7; 6514 0/5; 6570 4/2; 6572 4/2; 6573 4/7; 6574 4/5; 6600 19/2; 6700 21/2"""

# Filled slots of the character-set tables, by character set.
TABLES = {0: "tab_w_europ", 1: "tab_e_europ", 2: "tab_turk5", 3: "tab_hebrew", 4: "tab_greece",
          5: "tab_cyril", 6: "tab_japan", 7: "tab_china_gbk", 8: "tab_china_big5", 9: "tab_korea",
          10: "tab_thail", 11: "tab_unicode", 22: "tab_n_europ", 23: "tab_arab",
          24: "tab_7bit_charset", 25: "tab_e7_europ", 27: "tab_china_80"}
MULTIBYTE = {6, 7, 8, 9, 11, 27}
EBCDIC_MFT = {1, 3, 4}
# The explicit pairs: source page to 1180.
PAIRS = ["0410", "1401", "1404"]
VERSION = "1.0"


PAGES = os.path.join(HERE, "f1pages.txt")


@functools.lru_cache(maxsize=None)
def repository_pages():
    """{page: (dec, enc exceptions)} of f1pages.txt."""
    pages = {}
    with open(PAGES, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, kind, *cells = line.split()
            if kind == "dec":
                pages[cp] = ({b: int(c, 16) for b, c in enumerate(cells) if c != "-"}, {})
            else:
                pages[cp][1].update((int(u, 16), None if c == "-" else int(c, 16))
                                    for u, c in (cell.split(":") for cell in cells))
    return pages


def source(cp):
    """"repository" for a single-byte page that has a table (see the header),
    None for the others."""
    if cp not in repository_pages():
        return None
    if cp == "1101":
        return "repository"
    try:
        src = gen_f5.page_source(cp)
    except StopIteration:
        return None
    # "rules" and "none" are computed pages; two sources make a blended page.
    if SETS[cp] in MULTIBYTE or " " in src or src.split(":")[0] not in ("glibc", "icu", "py",
                                                                       "java"):
        return None
    return "repository"


@functools.lru_cache(maxsize=None)
def table(cp):
    """{byte: code point} and {code point: byte the page writes for it}."""
    dec, written = repository_pages()[cp]
    enc = {}
    for b in range(256):
        if b in dec:
            enc.setdefault(dec[b], b)
    for u, b in written.items():
        if b is None:
            enc.pop(u, None)
        else:
            enc[u] = b
    return dec, enc


def is_control(u):
    return u < 0x20 or 0x7F <= u <= 0x9F


def base_letter(u):
    d = "".join(c for c in unicodedata.normalize("NFKD", chr(u)) if not unicodedata.combining(c))
    return ord(d) if len(d) == 1 else None


def make_map(src, dst):
    sdec, senc = table(src)
    _, denc = table(dst)
    # A control the page writes on a byte it will not read alone (1100's
    # ESC, kept for its escape sequences) is still that control on the wire.
    written = {b: u for u, b in senc.items() if is_control(u) and b not in sdec}
    out = []
    for b in range(256):
        u = sdec.get(b, written.get(b))
        if u is None:
            out.append(b)
        elif u in denc:
            out.append(denc[u])
        elif is_control(u):
            out.append(b)
        elif base_letter(u) is not None and base_letter(u) in denc:
            out.append(denc[base_letter(u)])
        else:
            out.append(denc[0x23])
    return out


def keeps_graphics(src, m):
    sdec, _ = table(src)
    return all(m[b] == b for b, u in sdec.items() if not is_control(u))


def rows():
    for item in ROWS.replace("\n", " ").split(";"):
        cp, rest = item.split()
        cs, mft = rest.split("/")
        yield cp, int(cs), int(mft)


SETS = {cp: cs for cp, cs, _ in rows()}

# The filter's own examples: english EBCDIC to ISO 8859-x in the Western
# table reads as IBM500 to Latin-1.
EXTRA_REPS = {0: {1: "0120"}}


def representatives(cs):
    """{manufacturer: page} of the set's own pages, and of the pages borrowed
    from other sets (see the header)."""
    reps = {0: "1101"}
    reps.update(EXTRA_REPS.get(cs, {}))
    makers = set()
    for cp, c, m in rows():
        if c == cs:
            makers.add(m)
            if m not in reps and (cs in MULTIBYTE or source(cp)):
                reps[m] = cp
    borrowed = {}
    if cs not in MULTIBYTE:
        for m in set(range(15)) - makers - set(reps):
            pages = [cp for cp, _, mm in rows() if mm == m and source(cp)]
            if len(pages) == 1:
                borrowed[m] = pages[0]
    return reps, borrowed


def generate():
    maps = {}  # name -> bytes
    tables = {}
    for cs, tname in TABLES.items():
        reps, borrowed = representatives(cs)
        entries = []
        for v in range(15):
            for e in range(15):
                if v == e:
                    entries.append((0, "no_op", None))
                    continue
                src, dst = reps.get(v, borrowed.get(v)), reps.get(e, borrowed.get(e))
                if cs in MULTIBYTE:
                    if v == 0 and e not in EBCDIC_MFT and dst is not None:
                        entries.append((32, "is_subset", None))
                    elif src is not None and dst is not None:
                        entries.append((16, "Multibytes", None))
                    else:
                        entries.append((8, "sorry", None))
                    continue
                if src and dst and source(src) and source(dst) and (v in reps or e in reps):
                    m = make_map(src, dst)
                    if keeps_graphics(src, m):
                        entries.append((32, "is_subset", None) if v == 0 else (0, "no_op", None))
                    else:
                        name = "t_%s_to_%s" % (src, dst)
                        maps[name] = m
                        entries.append((-1, name, name))
                else:
                    entries.append((8, "sorry", None))
        tables[tname] = entries
    for src in PAIRS:
        name = "t_%s_to_1180" % src
        maps[name] = make_map(src, "1180")
    return maps, tables


def emit(maps, tables):
    o = []
    w = o.append
    w("// Generated by gen_f1maps.py from the code-page repository's pages")
    w("// (f1pages.txt); do not edit. The rules are in the generator's header. A 0")
    w("// past the first byte of a map stands for the byte itself (the filter fills")
    w("// it in at start-up).")
    w('#include "flat/rscpf1int.h"')
    w("")
    for name in sorted(maps):
        m = maps[name]
        w("unsigned char %s[256] = {" % name)
        vals = ["0" if (i > 0 and v == i) else "0x%02X" % v for i, v in enumerate(m)]
        for i in range(0, 256, 16):
            w("    " + ", ".join(vals[i:i + 16]) + ",")
        w("};")
    w("")
    w("namespace rscpf1 {")
    w("")
    w("const MapInfo kMaps[] = {")
    for name in sorted(maps):
        w('    {"%s", %s, "%s %s"},' % (name, name, name, VERSION))
    w("};")
    w("const int kMapCount = %d;" % len(maps))
    w("")
    for tname, entries in tables.items():
        w("Entry %s[225] = {" % tname)
        for i in range(0, 225, 3):
            parts = []
            for code, text, mapname in entries[i:i + 3]:
                if mapname is None:
                    parts.append('{%d, nullptr, "%s"}' % (code, text))
                else:
                    parts.append('{F1_MAP, %s, "%s %s"}' % (mapname, mapname, VERSION))
            w("    " + ", ".join(parts) + ",")
        w("};")
    w("")
    w("}  // namespace rscpf1")
    return "\n".join(o) + "\n"


def main():
    if "--sources" in sys.argv[1:]:
        for cp, _, _ in rows():
            if source(cp):
                print(cp, source(cp))
        return 0
    text = emit(*generate())
    if "--check" in sys.argv[1:]:
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                print("rscpf1tab.cpp is not current: run flat/gen_f1maps.py")
                return 1
        return 0
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


sys.exit(main())
