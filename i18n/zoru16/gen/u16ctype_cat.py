"""Writes the general categories of the Basic Multilingual Plane as
Unicode 3.2 has them (Python's unicodedata.ucd_3_2_0), one run a line:
"first last category", the code points in hexadecimal. u16ctype_gen reads
them on its standard input; it drops what 3.2 added to 3.1.

    python3 u16ctype_cat.py | u16ctype_gen > i18n/zoru16/u16ctype_tab.cpp
"""
import sys
import unicodedata

ucd = unicodedata.ucd_3_2_0
runs = []
for c in range(0x10000):
    cat = ucd.category(chr(c))
    if runs and runs[-1][2] == cat and runs[-1][1] == c - 1:
        runs[-1][1] = c
    else:
        runs.append([c, c, cat])
sys.stdout.write("".join("%04X %04X %s\n" % tuple(r) for r in runs))
