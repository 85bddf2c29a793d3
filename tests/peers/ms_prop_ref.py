"""The reference of the message-server client's property and counter
requests and of its statistics report, written from the byte tables with
struct. fake_msgserver.py's "ref" mode answers from here:

  req KIND ARGS    request bytes (NAME "-" names the caller itself)
      getservice NAME | setservice NAME SERVICE | delservice NAME SERVICE |
      textget NAME (the older 560-byte read) | textgetprop NAME |
      textdel NAME (the property form) | relget NAME | delallalt NAME |
      altdel IPV4 IPV6 | profget NAME | profset NAME N (N x "v") |
      counter OPCODE ID FIRST OPTION                           -> HEX
  icm2 HEX LABEL / icm4 HEX LABEL   a counter line            -> HEX of text
  stat HEX [NAMES]  the report of a statistics record; NAMES is
      a comma list o<i>=NAME (opcode i) and a<i>=NAME (admin opcode i)
      for the labels of the counters that are not zero     -> HEX of text
"""
import ipaddress
import struct

OPHDR = struct.Struct(">BBBB")
GET_PROPERTY, SET_PROPERTY, DEL_PROPERTY = 68, 67, 69


def name_field(name):
    return ("" if name == "-" else name).encode("ascii")[:40].ljust(40, b"\0")


def prop_head(opcode, name, prop):
    return OPHDR.pack(opcode, 0, 1, 0) + name_field(name) + struct.pack(">I", prop)


def request(kind, a):
    if kind == "getservice":
        return prop_head(GET_PROPERTY, a[0], 5)
    if kind in ("setservice", "delservice"):
        op = SET_PROPERTY if kind == "setservice" else DEL_PROPERTY
        return prop_head(op, a[0], 5) + struct.pack(">HB", 1, int(a[1]))
    if kind == "textget":
        return OPHDR.pack(35, 0, 1, 0) + name_field(a[0]) + struct.pack(">I", 0) + bytes(512)
    if kind == "textgetprop":
        return prop_head(GET_PROPERTY, a[0], 1)
    if kind == "textdel":
        return prop_head(DEL_PROPERTY, a[0], 1)
    if kind == "relget":
        return prop_head(GET_PROPERTY, a[0], 7) + bytes(22)
    if kind == "delallalt":
        return prop_head(DEL_PROPERTY, a[0], 6)
    if kind == "altdel":
        return (prop_head(DEL_PROPERTY, "-", 3) + ipaddress.IPv4Address(a[0]).packed +
                ipaddress.IPv6Address(a[1]).packed)
    if kind in ("profget", "profset"):
        name = a[0].encode("ascii")
        op = GET_PROPERTY if kind == "profget" else SET_PROPERTY
        out = prop_head(op, "-", 4) + struct.pack(">I", len(name)) + name.ljust(100, b"\0")
        if kind == "profget":
            return out + bytes(2)
        value = b"v" * int(a[1])
        return out + struct.pack(">I", len(value)) + value + bytes(2)
    if kind == "counter":
        return (OPHDR.pack(int(a[0]), 0, 1, 1) + name_field(a[1]) +
                struct.pack(">i3xB", int(a[2]), int(a[3])))
    raise ValueError(kind)


# ------------------------------------------------------------- the report

def label(text):
    return "%-20.20s : " % text


def icm2(c, text):
    low, high = struct.unpack_from(">ii", c)
    if low == 0 and high == 0:
        return ""
    return label(text) + ("%d%06d\n" % (high, low) if high > 0 else "%d\n" % low)


def icm4(c, text):
    p0, p1, p2, p3 = struct.unpack_from(">iiii", c)
    if p3 > 0:
        value = "%d%06d%06d%06d" % (p3, p2, p1, p0)
    elif p2 > 0:
        value = "%d%06d%06d" % (p2, p1, p0)
    elif p1 > 0:
        value = "%d%06d" % (p1, p0)
    else:
        value = "%d" % p0
    return label(text) + value + "\n"


def stat_report(rec, names):
    def int32(off):
        return struct.unpack_from(">i", rec, off)[0]

    def two(off, text):
        return icm2(rec[off:off + 8], text)

    version = rec[1]
    out = label("server version") + "%d\n" % version + label("client version") + "3\n"
    if rec[0] == 0:
        return out + "statistic not active"
    out += icm4(rec[4:20], "#total requests")
    for off, text in ((20, "#error"), (28, "#logins"), (36, "#logouts"),
                      (44, "#send by name"), (52, "#send by type"), (60, "#adm messages")):
        out += two(off, text)
    # The counts are cut to what the record's areas hold: admin opcodes 0
    # to 80 before offset 720, opcodes 0 to 50 before offset 1156.
    n = 50 if version == 1 else max(0, min(int32(68), 81))
    for i in range(n):
        out += two(72 + 8 * i, names.get("a%d" % i, "?"))
    out += two(720, "#mod types") + two(728, "#opcodes received")
    m = 19 if version == 1 else max(0, min(int32(744), 50))
    opcode = lambda i: two(748 + 8 * i, names.get("o%d" % i, "?"))
    out += opcode(1) + "".join(opcode(i) for i in range(5, m + 1))
    out += two(748, "UNKNOWN") + two(736, "#opcodes send")
    out += "".join(opcode(i) for i in (2, 3, 4) if version == 1 or i <= m)
    for off, text in ((1156, "#send keepalive"), (1164, "#rcvd keepalive"),
                      (1172, "#disc keepalive")):
        out += two(off, text)
    out += icm4(rec[1180:1196], "#bytes read") + icm4(rec[1196:1212], "#bytes written")
    if version == 3:
        out += label("#no clients") + "%d\n" % int32(1212)
        for off, text in ((1216, "start time"), (1246, "actual time")):
            out += label(text) + rec[off:off + 30].split(b"\0")[0].decode("ascii")
    return out


def answer(w):
    """One command of the reference ("req" kinds of this file, icm2, icm4,
    stat); None for another."""
    if w[0] == "req":
        return request(w[1], w[2:]).hex()
    if w[0] in ("icm2", "icm4"):
        f = icm2 if w[0] == "icm2" else icm4
        return f(bytes.fromhex(w[1]), w[2]).encode("ascii").hex()
    if w[0] == "stat":
        names = dict(kv.split("=", 1) for kv in w[2].split(",")) if len(w) > 2 else {}
        return stat_report(bytes.fromhex(w[1]), names).encode("ascii").hex()
    return None
