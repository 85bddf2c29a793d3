#!/usr/bin/env python3
"""Generate krn/rscp/repository/rscpf5tab.cpp, the built-in code-page repository's tables.

Usage: gen_f5.py [OUT]      (default: rscpf5tab.cpp beside this script)
       gen_f5.py --check    (exit 1 when rscpf5tab.cpp is stale)
       gen_f5.py --dump ID  (print a mapping segment's rows: "U+XXXX hex")
       gen_f5.py --sources  (print each page's source and edition)

Inputs: the data files beside this script (f5dir.txt the directory,
f5alias.txt the Java and HTTP names, f5build.txt the build lists,
f5rule.txt the rule segments, f5map.txt the mapping segment ids) and the
character sets the mapping segments are cut from, each page's named in the
table SOURCES (--sources prints it): glibc's charmaps in
/usr/share/i18n/charmaps (package locales), ICU's converters through uconv
(icu-devtools), Python's codecs and the JDK's charsets (through
tests/krn/rscp/repository/F5CharsetDump.java), all installed by scripts/deps.sh.

Directory bytes the data files do not give follow these rules:
  7-8   family: "01" for the EBCDIC pages (0100-0999 and 4011), "06" for the
        Unicode majors (10 to 16), else "00"
  9-12  "0000"
  13-17 the vendor's number: the digits of an "ibm"/"windows-" HTTP name,
        874 for 8604, 697 for 0120, else 0
  68-80 "0000", "0", "0000", "0000"
  83-84 minor "00"
  85    '4' with a build segment, blank for 2222, '1' otherwise (obsolete)
  86-91 "-----0" with a build segment, blanks otherwise

Roles of the mapping segments (their rows are cut from the source table of
the role; "graphic" excludes C0, DEL and C1 code points):
  ASCII        U+0020..U+007E on the same bytes
  ISnG1        ISO-8859-n, codes 0xA0..0xFF (n = 1..7, 9)
  IS8GB/IS8GC  ISO-8859-8, codes 0xA0..0xBF but 0xA4 (the part CP1255
               shares) / 0xA4 and 0xC0..0xFF; 1810M as IS8GC; neither holds
               the direction marks U+200E, U+200F (nor does any <page>M)
  CTHBI        the direction marks on 0xFD, 0xFE
  CT0A         C0 and DEL on the same bytes; CTSB, CTSE C0; CTSA, CTSD DEL
  CT1A         C1 on the same bytes; CT1GB C1 in their GB 18030 codes
  CTU8, CTU2B/L, CTU4B/L  C0, DEL and C1 in UTF-8, UCS-2, UCS-4
  CTEP, CTEQ, CTEN, CTES  IBM500's control codes 0x00-0x0F, 0x10-0x1F,
        0x20-0x2F, 0x30-0x3F and 0xFF; CTEM, CTEA those of 0x20-0x2F whose
        code point is C0 / C1
  <page>M      the page's graphic rows (0x20..0x7E only when they differ
               from ASCII or the build list has no ASCII)
  <page>O, W   the page's rows on C0 and DEL / on C1 code points
  0100M ...    EBCDIC pages: the graphic rows of their IBM table
  8600M        TIS-620, codes 0xA0..0xFF
  SJ1          CP932 codes with lead bytes 0x81..0x9F
  SJ2          CP932 codes with lead 0xE0..0xEC; SJ2S1 lead 0xED..0xEE;
               SJ2S2 lead 0xFA..0xFC; SJ2U1 the user area 0xF0..0xF9;
               SJ1S1, SJ2S1, SJ2S2 also the codes of their lead bytes that
               CP932 decodes and writes otherwise (Python's cp932), one-way
  A one-way row: the code the source writes for its character comes before
               it (marked FIRST) and after it as a long row (SPTS), so that
               the written code stays under either overwrite flag
  SJ1C1        the codes with lead 0x81..0x9F that CP932 decodes and its
               charmap omits (the NEC duplicates; Python's cp932 codec)
  SJ2C1, SJ2C2 every code CP932 decodes with lead 0xFA..0xFC / 0xED..0xEE
               (charmap and codec): the normalising page's IBM extensions,
               the IBM codes first so that they stay the written ones
  HWKSJ        CP932 half-width katakana 0xA1..0xDF
  GB8D2        GB 2312 (EUC-CN) double-byte codes; GB4D2 the other GBK codes
               in the GB 2312 area (both bytes >= 0xA1) and, as a long row,
               GBK's code of a character GB 2312 writes elsewhere (U+2015);
               GBD1 the other GBK double-byte codes
  GB18O        GB 18030's one-byte graphic codes and the double-byte codes
               that GBD2 lacks or maps elsewhere, common to 2000 and 2005
  GB18V, GB18W double-byte codes of the 2000 / 2005 table (8401 / 8402) that
               the other edition maps otherwise
  GB18S, GB18T four-byte BMP codes of the 2000 / 2005 table outside the range
               rules, and those of the characters GBD2 writes with another
               code (U+30FB)
  GB18X, GB18Y four-byte codes of the 2000 / 2005 table that the other
               edition maps otherwise
  KSCD2        CP949 codes with both bytes >= 0xA1; KSCD1 the others
  empty        the system's own characters (BX*, DI*, DR*, P5*), the
               transliterations (1146, 1155, 1157 M and P, BXR76, TR2_1),
               the blended pages' B and P, the unassigned areas (*UB, IS8UC,
               IS8UD, MBUB1, MBUB2), the user areas their sources leave
               unmapped (GBU1-3, KSCU1-2), the HKSCS compatibility parts
               (HKPUB, HKSQ), and CTSI, CTEF, CTEL, HWPSJ, GB18U, GB18Z
  6xxxM        blended pages: the ISO 8859 part the description names,
               0xA0..0xFF; 6xxxJ: Shift-JIS level 1 (as SJ1)
  BIG5D        windows-950-2000 (ICU) double-byte codes that round-trip,
               outside the user areas; BIGS1 its one-byte codes from 0x80;
               BIGC1 its one-way codes; BIGU1, BIGU2, BGU2B, BIGU3 its user
               areas FA40-FEFE, 8E40-A0FE, 8140-8DFE, C6A1-C8FE; BIGU4 none
  HKSC2        BIG5-HKSCS (glibc, HKSCS-2008) codes on BMP characters that
               BIG5D lacks or maps elsewhere; HKS2U those beyond the BMP
  HKSC1        ibm-5471 (ICU, HKSCS-2001 in its first Big5 form) codes that
               round-trip, on characters outside private use that BIG5D
               lacks or maps elsewhere; HKSPU those on private use (the
               characters Unicode 3.0 lacked)
  1106M        the codes 0xA0..0xFF on which ISO-8859-1, -2, -3, -4, -9, -14
               and -15 all give the same character

The GB181..GB18C range rules are the twelve longest runs of consecutive
BMP code points on consecutive four-byte GB 18030 codes (2000 table), in
code-point order; GB18D, from the data file, covers U+10000..U+10FFFF.

Mapping rows are packed: per row array a run list of varints
(count, zigzag code-point step, zigzag code step[, code length]); the
repository unpacks them once per load at first use, into the static room
F5_ROWS that the generator sizes.
"""
import functools
import gzip
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHARMAPS = "/usr/share/i18n/charmaps"
OUT = os.path.join(HERE, "rscpf5tab.cpp")


ISO_PARTS = {"1": "ISO-8859-1", "2": "ISO-8859-2", "3": "ISO-8859-3", "4": "ISO-8859-4",
             "5": "ISO-8859-5", "6": "ISO-8859-6", "7": "ISO-8859-7", "9": "ISO-8859-9"}

# Every loadable page's source: the table its mapping segments are cut from
# ("glibc:" a charmap of package locales, "icu:" a converter of ICU through
# uconv of icu-devtools, "py:" a codec of python3, "java:" a charset of the
# JDK; "rules" where the page is computed) and the edition of the standard
# that table holds. The pages of one row share it; printed by --sources.
SOURCES = [
    ("1100 1180 6500 6502 6510", "glibc:ISO-8859-1", "ISO/IEC 8859-1:1998"),
    ("1401", "glibc:ISO-8859-2", "ISO/IEC 8859-2:1999"),
    ("1600", "glibc:ISO-8859-3", "ISO/IEC 8859-3:1999"),
    ("1900", "glibc:ISO-8859-4", "ISO/IEC 8859-4:1998"),
    ("1500", "glibc:ISO-8859-5", "ISO/IEC 8859-5:1999"),
    ("8700", "glibc:ISO-8859-6", "ISO/IEC 8859-6:1999"),
    ("1700 6570", "glibc:ISO-8859-7", "ISO/IEC 8859-7:2003"),
    ("1800 1810", "glibc:ISO-8859-8", "ISO/IEC 8859-8:1999 (direction marks FD, FE in CTHBI)"),
    ("1610", "glibc:ISO-8859-9", "ISO/IEC 8859-9:1999"),
    ("1101", "rules", "ASCII (ANSI X3.4-1968)"),
    ("1106", "glibc:ISO-8859-1 glibc:ISO-8859-2 glibc:ISO-8859-3 glibc:ISO-8859-4 glibc:ISO-8859-9 "
     "glibc:ISO-8859-14 glibc:ISO-8859-15",
     "ISO/IEC 8859 parts 1, 2, 3, 4, 9, 14, 15: the codes all seven give the same character"),
    ("1146 1155 1157", "none", "the system's own transliteration (ASCII part only)"),
    ("1160", "glibc:CP1252", "Windows code page 1252"),
    ("1404", "glibc:CP1250", "Windows code page 1250"),
    ("1504", "glibc:CP1251", "Windows code page 1251"),
    ("1614", "glibc:CP1254", "Windows code page 1254"),
    ("1704", "glibc:CP1253", "Windows code page 1253"),
    ("1804 1824", "glibc:CP1255", "Windows code page 1255 (direction marks FD, FE in CTHBI)"),
    ("1904", "glibc:CP1257", "Windows code page 1257"),
    ("8704", "glibc:CP1256", "Windows code page 1256 (direction marks FD, FE in CTHBI)"),
    ("8604", "icu:windows-874-2000", "Windows code page 874, 2000 table"),
    ("1127", "glibc:MACINTOSH", "Apple Roman"),
    ("1407 1408", "glibc:MAC-CENTRALEUROPE", "Apple Central European"),
    ("1409", "py:mac_romanian", "Apple Romanian, the later table (comma-below letters, euro)"),
    ("1410", "py:mac_croatian", "Apple Croatian, the later table (euro, Omega)"),
    ("1507", "glibc:MAC-UK", "Apple Ukrainian"),
    ("1508", "glibc:MAC-CYRILLIC", "Apple Cyrillic"),
    ("1607", "icu:macos-35-10.2", "Apple Turkish, the later table (Mac OS 10.2)"),
    ("1707", "icu:macos-6_2-10.4", "Apple Greek, the later table (Mac OS 9.2, euro)"),
    ("1807", "java:x-MacHebrew", "Apple Hebrew (ligature 0x81, no right-to-left duplicates)"),
    ("8607", "java:x-MacThai", "Apple Thai (positional variants on U+F884-U+F899)"),
    ("1103", "glibc:IBM850", "IBM code page 850"),
    ("1403", "glibc:IBM852", "IBM code page 852"),
    ("1503", "glibc:IBM866", "IBM code page 866"),
    ("1603", "glibc:IBM857", "IBM code page 857"),
    ("1703", "glibc:IBM869", "IBM code page 869"),
    ("0100", "glibc:IBM273", "IBM CCSID 273"),
    ("0120", "glibc:IBM500", "IBM CCSID 500 (also the EBCDIC control codes)"),
    ("0410", "glibc:IBM870", "IBM CCSID 870"),
    ("0500", "icu:ibm-1025", "IBM CCSID 1025"),
    ("0610", "glibc:IBM1026", "IBM CCSID 1026"),
    ("0700", "icu:ibm-875", "IBM CCSID 875, IBM's table"),
    ("0800", "glibc:IBM424", "IBM CCSID 424"),
    ("0860", "icu:ibm-838", "IBM CCSID 838"),
    ("8600", "glibc:TIS-620", "TIS 620-2533"),
    ("8000 8004 8008 6101 6200 6280", "glibc:WINDOWS-31J py:cp932",
     "Windows code page 932 (the one-way codes as Python's cp932 decodes them)"),
    ("8200", "glibc:WINDOWS-31J", "JIS X 0208 through CP932's Shift-JIS codes"),
    ("8300 8304 8308", "icu:windows-950-2000", "Windows code page 950, 2000 table"),
    ("8340 8344", "icu:ibm-5471 icu:windows-950-2000",
     "HKSCS-2001 on Windows 950, private use for the characters beyond Unicode 3.0 (IBM's 5471)"),
    ("8341 8345", "glibc:BIG5-HKSCS icu:windows-950-2000", "HKSCS-2008 on Windows 950"),
    ("8400 8404 8408", "glibc:GBK glibc:GB2312", "GBK (CP936 without the euro)"),
    ("8450", "glibc:GB2312", "GB 2312-80 (EUC-CN)"),
    ("8401", "py:gb18030", "GB 18030-2000"),
    ("8402", "icu:gb18030", "GB 18030-2005"),
    ("8500 8504 8508", "glibc:CP949", "Windows code page 949"),
    ("4100 4101 4102 4103 4104 4105 4110", "rules", "Unicode encoding forms"),
    # The blended pages: a part of each beside CP932's Shift-JIS.
    ("6110 6180 6300", "glibc:ISO-8859-1 glibc:WINDOWS-31J", "ISO/IEC 8859-1 and Windows 932"),
    ("6100 6102 6120", "glibc:ISO-8859-2 glibc:WINDOWS-31J", "ISO/IEC 8859-2 and Windows 932"),
    ("6130", "glibc:ISO-8859-3 glibc:WINDOWS-31J", "ISO/IEC 8859-3 and Windows 932"),
    ("6140", "glibc:ISO-8859-4 glibc:WINDOWS-31J", "ISO/IEC 8859-4 and Windows 932"),
    ("6700", "glibc:ISO-8859-5 glibc:WINDOWS-31J", "ISO/IEC 8859-5 and Windows 932"),
    ("6170 6400", "glibc:ISO-8859-7 glibc:WINDOWS-31J", "ISO/IEC 8859-7 and Windows 932"),
    ("6103 6190", "glibc:ISO-8859-9 glibc:WINDOWS-31J", "ISO/IEC 8859-9 and Windows 932"),
    ("6600", "glibc:TIS-620 glibc:WINDOWS-31J", "TIS 620-2533 and Windows 932"),
    ("6230", "icu:windows-950-2000 glibc:WINDOWS-31J", "Windows 950 and Windows 932"),
    ("6240", "glibc:GBK glibc:WINDOWS-31J", "GBK and Windows 932"),
    ("6250", "glibc:CP949 glibc:WINDOWS-31J", "Windows 949 and Windows 932"),
]


def page_source(page):
    return next(src for pages, src, _ in SOURCES if page in pages.split())


VENDOR_PAGES = {p: page_source(p) for p in ("1160", "1404", "1504", "1614", "1704", "1804", "1904",
                                            "8704", "1127", "1407", "1408", "1507", "1508", "1103",
                                            "1403", "1503", "1603", "1703", "8604", "1607", "1707",
                                            "1409", "1410", "1807", "8607")}
EBCDIC_PAGES = {p: page_source(p) for p in ("0100", "0120", "0410", "0610", "0700", "0800", "0500",
                                            "0860")}
# The direction marks: the segment CTHBI alone holds them, so that the pages
# that drop them (1800, 1824: the drop range CTHB0) have no code for them.
MARKS = {0x200E, 0x200F}
# A third item of a row: it goes into the segment's long rows (SPTS), or
# ahead of the others of its length (FIRST).
SPTS, FIRST = "S", "F"
# 1106: the characters all these parts carry on the same byte.
COMMON_1106 = ("ISO-8859-1", "ISO-8859-2", "ISO-8859-3", "ISO-8859-4", "ISO-8859-9", "ISO-8859-14",
               "ISO-8859-15")
# Blended pages: the ISO 8859 part of their M segment.
BLENDED = {"6100": "2", "6102": "2", "6103": "9", "6110": "1", "6120": "2", "6130": "3",
           "6140": "4", "6170": "7", "6180": "1", "6190": "9", "6500": "1", "6502": "1",
           "6510": "1", "6570": "7", "6600": "TIS-620"}


def data_lines(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith("#"):
                yield line


_charmaps = {}


def charmap(name):
    """Rows (code point, code bytes) of a glibc charmap, in file order."""
    if name not in _charmaps:
        rows = []
        pat = re.compile(r"^<U([0-9A-F]{4,8})>\s+((?:/x[0-9a-f]{2})+)")
        with gzip.open(os.path.join(CHARMAPS, name + ".gz"), "rt", encoding="latin-1") as f:
            for line in f:
                m = pat.match(line)
                if m:
                    code = bytes(int(x, 16) for x in m.group(2).split("/x")[1:])
                    rows.append((int(m.group(1), 16), code))
        _charmaps[name] = rows
    return _charmaps[name]


def cp932_oneway(lo, hi):
    """Codes that CP932 decodes but its charmap leaves out (the NEC and IBM
    duplicates): Python's cp932 codec."""
    listed = {c for _, c in charmap("WINDOWS-31J")}
    rows = []
    for lead in range(lo, hi + 1):
        for trail in range(0x40, 0xFD):
            code = bytes([lead, trail])
            try:
                u = code.decode("cp932")
            except UnicodeDecodeError:
                continue
            if len(u) == 1 and code not in listed:
                rows.append((ord(u), code))
    return rows


_tables = {}
_big5 = {}  # per ICU Big5 converter: (round-trip rows, one-way rows)
_written = {}  # per one-byte source: the code it writes for a character it decodes from several


def icu_sbcs(name):
    """Rows of a one-byte ICU converter (uconv of icu-devtools); bytes it
    leaves unassigned decode to U+FFFD and are left out."""
    if name not in _tables:
        out = subprocess.run(["uconv", "-f", name, "-t", "UTF-32BE", "--from-callback",
                              "substitute"], input=bytes(range(256)), capture_output=True,
                             check=True).stdout
        cps = [int.from_bytes(out[i:i + 4], "big") for i in range(0, len(out), 4)]
        if len(cps) != 256:
            sys.exit(f"uconv {name}: {len(cps)} characters for 256 bytes")
        _tables[name] = [(u, bytes([b])) for b, u in enumerate(cps) if u != 0xFFFD]
        twice = sorted({u for u in cps if cps.count(u) > 1 and u != 0xFFFD})
        codes = uconv_lines(["-f", "UTF-32BE", "-t", name],
                            "".join(chr(u) for u in twice).encode("utf-32-be"))
        _written[name] = dict(zip(twice, (bytes([b]) for b in codes)))
    return _tables[name]


def uconv_lines(args, data):
    out = subprocess.run(["uconv"] + args + ["--from-callback", "substitute"], input=data,
                         capture_output=True, check=True).stdout
    return out


def icu_big5(name="windows-950-2000"):
    """A Big5 converter of ICU (windows-950-2000, or ibm-5471 for HKSCS
    Vers.1): (rows, one-way rows). A row is one-way when encoding its
    character gives another code."""
    if name not in _big5:
        codes = [bytes([lead, t]) for lead in range(0x81, 0xFF)
                 for t in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))]
        codes += [bytes([b]) for b in range(0x80, 0x100)]
        out = uconv_lines(["-f", name, "-t", "UTF-32BE"], b"\n".join(codes) + b"\n")
        cps = [int.from_bytes(out[i:i + 4], "big") for i in range(0, len(out), 4)]
        lines, cur = [], []
        for u in cps:
            if u == 10:
                lines.append(cur)
                cur = []
            else:
                cur.append(u)
        rows = [(line[0], c) for c, line in zip(codes, lines) if len(line) == 1 and line[0] != 0xFFFD]
        back = uconv_lines(["-f", "UTF-32BE", "-t", name],
                           "\n".join(chr(u) for u, _ in rows).encode("utf-32-be")).split(b"\n")
        oneway = [r for r, b in zip(rows, back) if b != r[1]]
        _big5[name] = ([r for r in rows if r not in oneway], oneway)
    return _big5[name]


BIG5_USER = {"BIGU1": (0xFA40, 0xFEFE), "BIGU2": (0x8E40, 0xA0FE), "BGU2B": (0x8140, 0x8DFE),
             "BIGU3": (0xC6A1, 0xC8FE)}


def big5_user(code):
    return next((k for k, (lo, hi) in BIG5_USER.items()
                 if len(code) == 2 and lo <= int.from_bytes(code, "big") <= hi), None)


def py_sbcs(name):
    """Rows of a one-byte codec of Python."""
    if name not in _tables:
        rows = []
        for b in range(256):
            try:
                u = bytes([b]).decode(name)
            except UnicodeDecodeError:
                continue
            if len(u) == 1:
                rows.append((ord(u), bytes([b])))
        _tables[name] = rows
        _written[name] = {u: chr(u).encode(name) for u, _ in rows}
    return _tables[name]


DUMP = os.path.join(HERE, "..", "..", "..", "tests", "krn", "rscp", "repository", "F5CharsetDump.java")


def java_sbcs(name):
    """Rows of a one-byte charset of the JDK, as its test dump prints them."""
    if name not in _tables:
        out = subprocess.run(["java", DUMP, name], capture_output=True, check=True, text=True)
        lines = [line.split() for line in out.stdout.splitlines()]
        _tables[name] = [(int(u, 16), bytes([int(b, 16)])) for kind, b, u in lines if kind == "in"]
        _written[name] = {int(u, 16): bytes([int(b, 16)]) for kind, u, b in lines if kind == "out"}
        if len(_tables[name]) < 128:
            sys.exit(f"java {name}: {len(_tables[name])} rows")
    return _tables[name]


def page_table(src):
    """A one-byte page's rows by its source: "glibc:", "icu:", "py:" or "java:"."""
    kind, name = src.split(":", 1)
    return {"glibc": charmap, "icu": icu_sbcs, "py": py_sbcs, "java": java_sbcs}[kind](name)


def page_written(src):
    page_table(src)
    return _written.get(src.split(":", 1)[1], {})


def is_control(cp):
    return cp < 0x20 or 0x7F <= cp <= 0x9F


def graphic(rows):
    return [(u, c) for u, c in rows if not is_control(u)]


def one_way(rows, written):
    """Rows whose character the source writes with another code are one-way:
    that code comes before them (the first entry stays under d0) and again
    after them as a long row (SPTS, entered after the short rows: the last
    entry stays under d1)."""
    back = sorted({(u, written[u]) for u, c in rows if written.get(u, c) != c})
    return rows + [r + (FIRST,) for r in back] + [r + (SPTS,) for r in back]


_gb_tables = {}


def gb18030_tables():
    """(2000, 2005) GB 18030 tables of the BMP from U+0080 on: Python's
    gb18030 codec holds the 2000 table, ICU's gb18030 (uconv) the 2005 one.
    The 2000 table gives the range rules; the supplementary planes are the
    rule GB18D's in both."""
    if not _gb_tables:
        cps = [u for u in range(0x80, 0x10000) if not 0xD800 <= u <= 0xDFFF]
        old = {(u, chr(u).encode("gb18030")) for u in cps}
        out = uconv_lines(["-f", "UTF-32BE", "-t", "gb18030"],
                          "\n".join(chr(u) for u in cps).encode("utf-32-be")).split(b"\n")
        if len(out) != len(cps):
            sys.exit(f"uconv gb18030: {len(out)} codes for {len(cps)} characters")
        new = set(zip(cps, out))
        _gb_tables["t"] = (old, new)
    return _gb_tables["t"]


def gb18030_2000():
    return sorted(gb18030_tables()[0], key=lambda r: r[1])


def gb_linear(c):
    return (((c[0] - 0x81) * 10 + (c[1] - 0x30)) * 126 + (c[2] - 0x81)) * 10 + (c[3] - 0x30)


def gb_runs(rows):
    """Runs [first, last, first code] of consecutive BMP code points on
    consecutive four-byte codes."""
    runs = []
    for u, c in sorted((r for r in rows if len(r[1]) == 4 and r[0] < 0x10000)):
        if runs and u == runs[-1][1] + 1 and gb_linear(c) == gb_linear(runs[-1][2]) + u - runs[-1][0]:
            runs[-1][1] = u
        else:
            runs.append([u, u, c])
    return runs


def gb_rule_ranges():
    runs = gb_runs(gb18030_2000())
    longest = sorted(runs, key=lambda r: (-(r[1] - r[0]), r[0]))[:12]
    return sorted(longest)


def in_ranges(u, ranges):
    return any(a <= u <= b for a, b, _ in ranges)


class Repo:
    def __init__(self):
        self.builds = {}
        for line in data_lines("f5build.txt"):
            bid, rest = line.split(": ", 1)
            rows = []
            for part in rest.split("; "):
                words = part.split()
                row = {"seq": int(words[0]), "id": words[1], "k": 0, "d": 1, "e": 1}
                for w in words[2:]:
                    if w.startswith("k"):
                        row["k"] = int(w[1:])
                    elif w == "d0":
                        row["d"] = 0
                    elif w == "e0":
                        row["e"] = 0
                    else:
                        sys.exit(f"build list {bid}: unknown word {w}")
                rows.append(row)
            self.builds[bid] = rows
        self.rules = [line.split("|") for line in data_lines("f5rule.txt")]
        self.maps = list(data_lines("f5map.txt"))
        self.dir = [line.split("|", 4) for line in data_lines("f5dir.txt")]
        self.alias = [line.split("|") for line in data_lines("f5alias.txt")]

    def uses_ascii(self, page):
        return any(r["id"] == "ASCII" for r in self.builds.get(page + "T", []))


@functools.lru_cache(maxsize=None)
def seg_rows(repo, sid):
    """Rows (code point, code bytes) of a mapping segment by its role."""
    if sid == "ASCII":
        return [(u, bytes([u])) for u in range(0x20, 0x7F)]
    m = re.fullmatch(r"IS([1-79])G1", sid)
    if m:
        return [(u, c) for u, c in charmap(ISO_PARTS[m.group(1)]) if len(c) == 1 and c[0] >= 0xA0]
    if sid == "IS8GB":
        return [(u, c) for u, c in charmap("ISO-8859-8") if 0xA0 <= c[0] <= 0xBF and c[0] != 0xA4]
    if sid in ("IS8GC", "1810M"):
        return [(u, c) for u, c in charmap("ISO-8859-8")
                if (c[0] >= 0xC0 or c[0] == 0xA4) and u not in MARKS]
    if sid == "CTHBI":
        return [(u, c) for u, c in charmap("ISO-8859-8") if u in MARKS]
    c0 = [(u, bytes([u])) for u in range(0x20)]
    dele = [(0x7F, b"\x7f")]
    c1 = [(u, bytes([u])) for u in range(0x80, 0xA0)]
    ctl = {"CT0A": c0 + dele, "CTSB": c0, "CTSE": c0, "CTSA": dele, "CTSD": dele, "CT1A": c1}
    if sid in ctl:
        return ctl[sid]
    allctl = [u for u, _ in c0 + dele + c1]
    if sid == "CT1GB":
        return sorted((u, c) for u, c in gb18030_tables()[0] if u <= 0x9F)
    if sid == "CTU8":
        return [(u, chr(u).encode("utf-8")) for u in allctl]
    unit = {"CTU2B": "utf-16-be", "CTU2L": "utf-16-le", "CTU4B": "utf-32-be", "CTU4L": "utf-32-le"}
    if sid in unit:
        return [(u, chr(u).encode(unit[sid])) for u in allctl]
    ebc = [(u, c) for u, c in charmap("IBM500") if is_control(u)]
    ebc_parts = {"CTEP": lambda c, u: c < 0x10, "CTEQ": lambda c, u: 0x10 <= c < 0x20,
                 "CTEN": lambda c, u: 0x20 <= c < 0x30,
                 "CTEM": lambda c, u: 0x20 <= c < 0x30 and u < 0x20,
                 "CTEA": lambda c, u: 0x20 <= c < 0x30 and u >= 0x80,
                 "CTES": lambda c, u: 0x30 <= c < 0x40 or c == 0xFF}
    if sid in ebc_parts:
        return [(u, c) for u, c in ebc if ebc_parts[sid](c[0], u)]
    m = re.fullmatch(r"(\d{4})([MOW])", sid)
    if m and m.group(1) in VENDOR_PAGES:
        page, role = m.groups()
        rows = page_table(VENDOR_PAGES[page])
        written = page_written(VENDOR_PAGES[page])
        if role == "O":
            return one_way([(u, c) for u, c in rows if u < 0x20 or u == 0x7F], written)
        if role == "W":
            return one_way([(u, c) for u, c in rows if 0x80 <= u <= 0x9F], written)
        ascii_too = not repo.uses_ascii(page)
        return one_way([(u, c) for u, c in graphic(rows) if u not in MARKS
                        and (ascii_too or not (0x20 <= c[0] <= 0x7E and u == c[0]))], written)
    if m and m.group(1) in EBCDIC_PAGES and m.group(2) == "M":
        src = EBCDIC_PAGES[m.group(1)]
        return one_way(graphic(page_table(src)), page_written(src))
    if sid == "1106M":
        common = set.intersection(*({(u, c) for u, c in charmap(part) if c[0] >= 0xA0}
                                    for part in COMMON_1106))
        return sorted(common, key=lambda r: r[1])
    if sid == "8600M":
        return [(u, c) for u, c in charmap("TIS-620") if c[0] >= 0xA0]
    if m and m.group(1) in BLENDED and m.group(2) == "M":
        part = BLENDED[m.group(1)]
        return [(u, c) for u, c in charmap(ISO_PARTS.get(part, part)) if c[0] >= 0xA0]
    sj = [(u, c) for u, c in charmap("WINDOWS-31J")]
    if sid == "SJ1" or re.fullmatch(r"6\d\d\dJ", sid):
        return [(u, c) for u, c in sj if len(c) == 2 and 0x81 <= c[0] <= 0x9F]
    sj_leads = {"SJ2": (0xE0, 0xEC), "SJ2S1": (0xED, 0xEE), "SJ2S2": (0xFA, 0xFC),
                "SJ2U1": (0xF0, 0xF9), "SJ1S1": (0x81, 0x9F)}
    if sid in sj_leads:
        lo, hi = sj_leads[sid]
        rows = [(u, c) for u, c in sj if len(c) == 2 and lo <= c[0] <= hi and sid != "SJ1S1"]
        if sid in ("SJ2", "SJ2U1"):
            return rows
        # The codes CP932 decodes but writes otherwise are one-way: the code
        # CP932 writes for each of them comes before it (the first entry
        # stays under d0) and again after it, as a long row (SPTS, entered
        # after the two-byte rows: the last entry stays under d1).
        written = {u: c for u, c in sj}
        return rows + one_way(cp932_oneway(lo, hi), written)
    if sid == "SJ1C1":
        return cp932_oneway(0x81, 0x9F)
    compat = {"SJ2C1": (0xFA, 0xFC), "SJ2C2": (0xED, 0xEE)}
    if sid in compat:
        lo, hi = compat[sid]
        return sorted(set(cp932_oneway(lo, hi)) |
                      {(u, c) for u, c in sj if len(c) == 2 and lo <= c[0] <= hi},
                      key=lambda r: r[1])
    if sid in ("BIG5D", "BIGS1", "BIGC1", "BIGU4") or sid in BIG5_USER:
        rows, oneway = icu_big5()
        if sid == "BIGC1":
            return oneway
        if sid == "BIGS1":
            return [r for r in rows if len(r[1]) == 1]
        if sid == "BIG5D":
            return [r for r in rows if len(r[1]) == 2 and big5_user(r[1]) is None]
        return [r for r in rows if len(r[1]) == 2 and big5_user(r[1]) == sid]
    if sid in ("HKSC1", "HKSC2", "HKSPU", "HKS2U"):
        big5d = {c: u for u, c in seg_rows(repo, "BIG5D")}
        if sid in ("HKSC1", "HKSPU"):
            # Vers.1 (8340, 8344): the characters Unicode lacked then sit on
            # private use, in Windows 950's user areas.
            hk = [r for r in icu_big5("ibm-5471")[0] if len(r[1]) == 2]
            beyond = lambda u: 0xE000 <= u <= 0xF8FF
        else:
            hk = [(u, c) for u, c in charmap("BIG5-HKSCS") if len(c) == 2]
            beyond = lambda u: u > 0xFFFF
        return [r for r in hk if big5d.get(r[1]) != r[0]
                and beyond(r[0]) == (sid in ("HKSPU", "HKS2U"))]
    if sid == "HWKSJ":
        return [(u, c) for u, c in sj if len(c) == 1 and 0xA1 <= c[0] <= 0xDF]
    if sid not in ("GB8D2", "GB4D2", "GBD1", "GB18O", "GB18V", "GB18W", "GB18X", "GB18Y", "GB18S",
                   "GB18T", "KSCD1", "KSCD2"):
        return []
    gbk = [(u, c) for u, c in charmap("GBK") if len(c) == 2]
    gb2312 = sorted((r for r in charmap("GB2312") if len(r[1]) == 2), key=lambda r: r[1])
    if sid == "GB8D2":
        return gb2312
    in2312 = set(gb2312)
    if sid == "GB4D2":
        # GBK writes U+2015 with A844 (in GBD1), GB 2312 with A1AA: GBK's
        # code goes back as a long row, entered after GB8D2's.
        gbk_code = dict(gbk)
        back = [(u, gbk_code[u], SPTS) for u, c in gb2312 if gbk_code.get(u, c) != c
                and (gbk_code[u][0] < 0xA1 or gbk_code[u][1] < 0xA1)]
        return [(u, c) for u, c in gbk if c[0] >= 0xA1 and c[1] >= 0xA1 and (u, c) not in in2312] + back
    if sid == "GBD1":
        return [(u, c) for u, c in gbk if not (c[0] >= 0xA1 and c[1] >= 0xA1)]
    gb4d2 = seg_rows(repo, "GB4D2")
    gbd2 = {c: u for u, c in gb2312}
    gbd2.update({r[1]: r[0] for r in gb4d2})
    written = {u: c for u, c in gb2312}  # what GBD2 writes (GB4D2 entered last)
    written.update({r[0]: r[1] for r in gb4d2})
    old, new = gb18030_tables()

    def misplaced(table, length):
        """The edition's rows of the characters GBD2 writes with another
        code (GB 2312's A1A4 and A1AA): entered after it, they put the code
        of GB 18030 back."""
        return [(u, c) for u, c in table if u in written and written[u] != c and len(c) == length]

    if sid == "GB18O":
        return [(u, bytes([u])) for u in range(0x20, 0x7F)] + \
            sorted({r for r in old & new if len(r[1]) == 2 and gbd2.get(r[1]) != r[0]} |
                   set(misplaced(old & new, 2)))
    # The pages of the two editions: 8401 (2000) takes V, S, X; 8402 (2005)
    # W, T, Y, each the rows of its own table.
    edition = old if sid in ("GB18V", "GB18S", "GB18X") else new
    other = new if edition is old else old
    if sid in ("GB18V", "GB18W"):
        return sorted(r for r in edition - other if len(r[1]) == 2)
    ranges = gb_rule_ranges()
    moved = [r for r in edition - other if len(r[1]) == 4]
    if sid in ("GB18X", "GB18Y"):
        return sorted(moved)
    if sid in ("GB18S", "GB18T"):
        return sorted({r for r in edition - set(moved) if len(r[1]) == 4
                       and not is_control(r[0]) and not in_ranges(r[0], ranges)}
                      | set(misplaced(edition, 4)))
    cp949 = [(u, c) for u, c in charmap("CP949") if len(c) == 2]
    if sid == "KSCD2":
        return [(u, c) for u, c in cp949 if c[0] >= 0xA1 and c[1] >= 0xA1]
    if sid == "KSCD1":
        return [(u, c) for u, c in cp949 if not (c[0] >= 0xA1 and c[1] >= 0xA1)]
    return []


def varint(v, out):
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return


def zigzag(v):
    return v * 2 if v >= 0 else -v * 2 - 1


def pack(rows, with_len):
    """Run list of rows sorted by code: (count, cp step, code step[, len])."""
    out = []
    pu, pc, pl = 0, 0, 0
    i = 0
    while i < len(rows):
        u, c = rows[i]
        code = int.from_bytes(c, "big")
        n = 1
        while (i + n < len(rows) and rows[i + n][0] == u + n and len(rows[i + n][1]) == len(c)
               and int.from_bytes(rows[i + n][1], "big") == code + n):
            n += 1
        varint(n, out)
        varint(zigzag(u - pu), out)
        varint(zigzag(code - pc), out)
        if with_len:
            varint(len(c), out)
        pu, pc = u + n - 1, code + n - 1
        i += n
    return out


def split_arrays(rows):
    """SPT1, SPT2, SPTS (lengths 3 and 4, and the rows marked SPTS) of a
    segment's rows, each by code; the rows marked FIRST lead."""
    def of(mark, short):
        return sorted((r[:2] for r in rows if r[2:] == mark and (len(r[1]) <= 2) == short),
                      key=lambda r: r[1])
    plain, first = of((), True), of((FIRST,), True)
    return ([r for r in first + plain if len(r[1]) == 1],
            [r for r in first + plain if len(r[1]) == 2],
            sorted(of((), False) + of((SPTS,), True) + of((SPTS,), False), key=lambda r: r[1]))


def dir_row(repo, row, builds):
    cp, vendor, major, build, desc = row
    if cp[0] == "0" or cp == "4011":
        family = "01"
    elif int(major) in range(10, 17):
        family = "06"
    else:
        family = "00"
    number = 0
    http = [n for k, p, n in repo.alias if k == "HTTP" and p == cp]
    if http:
        m = re.fullmatch(r"(?:ibm|windows-)(\d+)", http[0])
        if m:
            number = int(m.group(1))
    number = {"0120": 697, "8604": 874}.get(cp, number)
    source = "4" if build else (" " if cp == "2222" else "1")
    flags = "-----0" if build else "      "
    text = (cp + vendor.ljust(3) + family + "0000" + "%05d" % number + desc.ljust(50)[:50]
            + "0000" + "0" + "0000" + "0000" + major + "00" + source + flags + build.ljust(5))
    assert len(text) == 97, cp
    return text


def c_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"').replace("?", "\\?") + '"'


def c_bytes(data, indent="    "):
    lines = []
    for i in range(0, len(data), 24):
        lines.append(indent + ",".join(str(b) for b in data[i:i + 24]) + ",")
    return "\n".join(lines)


def range_attrs(r):
    a, b, c = r
    return "%04X,%04X,%s" % (a, b, c.hex().upper()), "81308130,FE39FE39"


def generate():
    repo = Repo()
    builds = set(repo.builds)
    out = []
    w = out.append
    w("// Generated by gen_f5.py from f5dir.txt, f5alias.txt, f5build.txt, f5rule.txt,")
    w("// f5map.txt and glibc's charmaps. Do not edit: change the inputs and rerun.")
    w('#include "krn/rscp/repository/rscpf5int.h"')
    w("")
    w("// 396 directory rows of 97 bytes and the end marker.")
    w("extern const char F5_TCP00contents[] =")
    for row in repo.dir:
        w("    " + c_str(dir_row(repo, row, builds)))
    w('    " ";')
    w("")
    for kind in ("JAVA", "HTTP"):
        w(f"extern const F5AliasRow F5_TCP00A_{kind}[] = {{")
        for k, cp, name in repo.alias:
            if k == kind:
                w(f"    {{{{'{cp[0]}', '{cp[1]}', '{cp[2]}', '{cp[3]}'}}, {{0, 0, 0, 0}}, {c_str(name)}}},")
        w("    {{' ', ' ', ' ', ' '}, {0, 0, 0, 0}, nullptr},")
        w("};")
    w("")
    # Build lists.
    for bid, rows in repo.builds.items():
        w(f"static const unsigned char F5_SBUILD_{bid}[] = {{")
        for r in sorted(rows, key=lambda r: r["seq"]):
            k = r["k"]
            b5 = r["seq"] | ((k & 1) << 7)
            b6 = ((k >> 1) & 3) | (r["d"] << 2) | (r["e"] << 3)
            ident = ", ".join("'%s'" % ch for ch in r["id"].ljust(5))
            w(f"    {ident}, {b5}, {b6}, 0,")
        w("    ' ', 0, 0, 0, 0, 0, 0, 0,")
        w("};")
    # Rule segments.
    ranges = iter(gb_rule_ranges())
    for rid, rule, a1, a2 in repo.rules:
        if a1 == "@":
            a1, a2 = range_attrs(next(ranges))
        a1, a2 = a1[:20], a2[:20]
        head = int(rule) | (len(a1) << 7) | (len(a2) << 12)
        body = list(head.to_bytes(3, "little")) + list(a1.ljust(20, "\0").encode()) + \
            list(a2.ljust(20, "\0").encode())
        w(f"static const unsigned char F5_SRULE_{rid}[] = {{{', '.join(map(str, body))}}};")
    w("")
    # Mapping segments: packed rows.
    blob = []
    seen = {}
    index = []
    total = 0
    for sid in repo.maps:
        arrays = split_arrays(seg_rows(repo, sid))
        entry = []
        for n, rows in enumerate(arrays):
            packed = bytes(pack(rows, n == 2))
            if packed not in seen:  # the blended pages share SJ1's rows
                seen[packed] = len(blob)
                blob.extend(packed)
            entry.append((len(rows), seen[packed], len(packed)))
            total += len(rows)
        index.append((sid, entry))
    w(f"// Packed rows of the {len(repo.maps)} mapping segments ({total} rows).")
    w(f"extern const unsigned char F5_PACKED[{len(blob)}] = {{")
    w(c_bytes(blob))
    w("};")
    w("")
    w("F5MapSeg F5_MAPSEGS[] = {")
    for sid, entry in index:
        cells = ", ".join("{%d, %d, %d}" % e for e in entry)
        w(f"    {{{c_str(sid)}, {{{cells}}}, {{}}}},")
    w("};")
    w("")
    w(f"extern const F5SegRow F5_SEG[] = {{")
    for i, (sid, _) in enumerate(index):
        ident = ", ".join("'%s'" % ch for ch in sid.ljust(5))
        w(f"    {{{{{ident}}}, F5_KIND_MAPPING, {{0, 0}}, &F5_MAPSEGS[{i}].seg}},")
    for rid, *_ in repo.rules:
        ident = ", ".join("'%s'" % ch for ch in rid.ljust(5))
        w(f"    {{{{{ident}}}, F5_KIND_RULE, {{0, 0}}, F5_SRULE_{rid}}},")
    for bid in repo.builds:
        ident = ", ".join("'%s'" % ch for ch in bid.ljust(5))
        w(f"    {{{{{ident}}}, F5_KIND_BUILD, {{0, 0}}, F5_SBUILD_{bid}}},")
    w("    {{' ', ' ', ' ', ' ', ' '}, 0, {0, 0}, nullptr},")
    w("};")
    w(f"extern const int F5_MAPSEG_COUNT = {len(index)};")
    size = sum(e[0] * (4, 8, 8)[n] for _, entry in index for n, e in enumerate(entry))
    w("")
    w("// Room for the unpacked rows of every mapping segment (F5_ROW_SIZE bytes")
    w("// each). Static storage, so that the rows go with the library's unload.")
    w(f"unsigned char F5_ROWS[{size} + 1];")
    w(f"extern const size_t F5_ROWS_SIZE = {size} + 1;")
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    if args and args[0] == "--sources":
        print("%-5s %-40s %s" % ("page", "source", "edition"))
        for pages, src, edition in SOURCES:
            for page in pages.split():
                print("%-5s %-40s %s" % (page, src, edition))
        return
    if args and args[0] == "--dump":
        for r in sorted(seg_rows(Repo(), args[1]), key=lambda r: (len(r), r[1])):
            print("U+%04X %s%s" % (r[0], r[1].hex().upper(), {SPTS: " (long row)", FIRST: " (first)"}.get(r[2:3] and r[2], "")))
        return
    text = generate()
    if args and args[0] == "--check":
        with open(OUT, encoding="utf-8") as f:
            if f.read() != text:
                sys.exit("rscpf5tab.cpp is stale: rerun gen_f5.py")
        return
    with open(args[0] if args else OUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
