#!/usr/bin/env python3
"""The gateway header has one home (krn/gw/gwhdr.h: GwHdrAt, GwHdrView):
no code of the CPI-C or gateway layer outside it reads or writes a header
field through a raw offset. Lists every line that does and fails.

  gw_hdr_home_check.py SOURCE_ROOT

A raw offset is a header field's byte number used as an index or a pointer
offset on a header-like buffer (hdr[30], header + 40, h_[10],
GwPut32(hdr + 48, ...), buf[CPIC_SEND_HDR_OFF + 30], ...). The check first
proves on planted lines that it finds such uses and passes the accessors.
"""
import os
import re
import sys

# Byte numbers of the header's fields and of its request-specific part.
FIELDS = (1, 2, 3, 4, 5, 8, 9, 10, 11, 16, 17, 21, 22, 26, 30, 31, 32, 36, 40, 48, 50, 52,
          56, 60, 64, 68, 69, 72, 73, 76, 77, 78, 79)
NUM = "(?:%s)" % "|".join(str(n) for n in sorted(FIELDS, reverse=True))
BUF = r"(?:hdr|header|h_|h|hdr\(\)|r\.hdr\(\))"
RAW = re.compile(
    r"\b%s\s*\[\s*%s\s*\]" % (BUF, NUM)                      # hdr[30]
    + r"|\b%s\s*\+\s*%s\b" % (BUF, NUM)                      # hdr + 48
    + r"|HDR_OFF\s*\+\s*%s\b" % NUM)                         # buf[CPIC_SEND_HDR_OFF + 30]

HOME = {os.path.join("krn", "gw", "gwhdr.h"), os.path.join("krn", "gw", "gwhdr.cpp")}
DIRS = (os.path.join("krn", "cpic"), os.path.join("krn", "gw"))

PLANTED_RAW = [
    "  hdr[30] = SYNC_CPIC_FUNCTION;",
    "  hdr[10] |= GW_SNC_ACTIVE;",
    "  GwPut32(hdr + 48, static_cast<uint32_t>(length));",
    "  buf[CPIC_SEND_HDR_OFF + 30] = SYNC_CPIC_FUNCTION;",
    "  memcpy(gwId, header + 40, CPIC_CONV_ID_LEN);",
    "  Text(cU(\"LU\"), cU(\"%-8.8s\"), Field(h_ + 56, 8).text);",
    "  GwPut16(r.hdr() + 26, GW_ZOR_PARAMS_TPN_LEN);",
]
PLANTED_CLEAN = [
    "  hdr.SetInfo(SYNC_CPIC_FUNCTION);",
    "  GwHdrView(buf + CPIC_SEND_HDR_OFF).SetSendLength(static_cast<uint32_t>(ask));",
    "  memcpy(gwId, h.ConvId(), CPIC_CONV_ID_LEN);",
    "  hdr.AddInfo2(GW_SNC_ACTIVE);",
    "  ZOR_RAW *params = hdr + APPC_HDR_LEN;",
]


def raw_lines(text):
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split("//", 1)[0]
        if RAW.search(code):
            yield number, line.strip()


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    bad = [l for l in PLANTED_RAW if not list(raw_lines(l))]
    bad += [l for l in PLANTED_CLEAN if list(raw_lines(l))]
    if bad:
        print("the check itself is wrong on:", *bad, sep="\n  ")
        return 1
    found = []
    for d in DIRS:
        for name in sorted(os.listdir(os.path.join(root, d))):
            rel = os.path.join(d, name)
            if rel in HOME or not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                found += ["%s:%d: %s" % (rel, n, l) for n, l in raw_lines(f.read())]
    for f in found:
        print(f)
    print("%d raw gateway-header offsets outside krn/gw/gwhdr.h" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
