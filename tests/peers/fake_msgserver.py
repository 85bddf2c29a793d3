#!/usr/bin/env python3
"""A message server for the tests of the message-server client, and the
reference for its header layouts, written from the byte tables with struct.

  fake_msgserver.py ref     reference conversions, one command a line:
      out VERSION HEX       a version-4 message in the layout of VERSION
                            (3: 70-byte header, 0-2: 228-byte header) -> HEX
      in HEX                a received version 3 or 0-2 message in the
                            version-4 layout                   -> HEX | -1
      dump HEX              the rows of the hex dump           -> ROW ... END
      mapped IPV4           its IPv4-mapped IPv6 address        -> HEX
      adnum VALUE WIDTH     a number text field ("*" in the first place
                            when it does not fit)          -> HEX RC
      adhead COUNT          a request block's header for COUNT records -> HEX
      adstrg KIND ARGS      a storage record: readalltext2 POS COUNT |
                            delintg NAME | writeintg NAME V...  -> HEX
      req KIND ARGS         request bytes of an opcode request  -> HEX
                            opcode OP VERSION | seckey NAME | list |
                            shutdown TYPE NAME [TEXT] | getlogon PROT NAME |
                            dellogon PROT | record PROT PORT IPV4 IPV6|- |
                            setlogon PROT PORT IPV4 IPV6|- HOST MISC |
                            vhost OP NAME N PROT PORT IPV4 IPV6|- HOST |
                            release TEXT R1 R2 R3 | text N (N x "t") |
                            altset IPV4 IPV6 | name VERSION IPV6 PORT |
                            seckeyip IPV4 PORT IPV6|- |
                            dump LEVEL INDEX ACTION NAME|- |
                            the kinds of ms_prop_ref.py
      icm2 | icm4 | stat    counter lines and the statistics report
                            (ms_prop_ref.py)               -> HEX of text

  fake_msgserver.py serve   listens on 127.0.0.1 (port printed as "PORT n")
                            and obeys one command a line, answering one line:
      accept                the next connection                 -> ACCEPTED
      recv [MS]             one framed message, parsed by its version:
                            MSG len version mserrno msiflag msflag msgtype
                                domain fromserv key toname|fromname datahex
                            or WAKE len HEX for less than a header; TIMEOUT
                            when nothing came within MS (default 20000)
      answer [k=v ...]      a version-4 message from "MSG_SERVER"; fields:
                            version mserrno toname fromname msgtype msflag
                            msiflag key(hex) domain fromserv data(hex)
                            layout(4|3|2: header form) ebcdic(1: the
                            EBCDIC eyecatcher)                    -> SENT
                            (in toname and fromname, %00 stands for a
                            NUL byte)
      raw HEX               one framed message of these bytes      -> SENT
      bytes HEX             these bytes without a frame            -> SENT
      trickle MS HEX        one framed message, a byte every MS ms -> SENT
      list V RC MORE [cut=N] ENTRY...
                            one part of the client list: opcode header
                            (5, RC, list version V), the entries in V's
                            layout, N stray bytes; mserrno -28 when MORE
                            is 1. ENTRY is name:host:serv:types:ipv4:port:
                            state:sysbits-hex[:ipv6]               -> SENT
      flood N V BYTES       N list parts of version V with BYTES stray
                            bytes each, all with mserrno -28       -> SENT
      logon RC PROT PORT IPV4 IPV6|- HOST MISC [CUT [NAME]]
                            the answer to a logon-entry read (its
                            record less CUT bytes, naming NAME; "-"
                            empty texts)                           -> SENT
      loop N PROT PORT IPV4 for N requests: read one message, answer it
                            with a logon record (no output per round;
                            ends when the client closes)           -> DONE n
      oldlist ENTRY...      the answer of an old server to "clientinfo":
                            version-1 entries without a header    -> SENT
      pong                  an NI keep-alive answer               -> SENT
      wakeflood             12-byte wake-up messages in 64 KB writes
                            without end, until the client closes
                                -> FLOODING once the first write is out,
                                   then DONE
      close                 closes the connection                 -> CLOSED
      eof [MS]              waits until the client closes       -> EOF | DATA

  Admin blocks (a store of group records, profile parameters and time
  information that the admin requests read):
      adparam NAME ERRNO HEX    the answer record's errno and 100 data bytes
                                for the profile parameter NAME     -> OK
      adtime ERRNO HEX          the same for the time information  -> OK
      adgroups N                N group records "GRP<i>" of versions 1 to
                                4 in turn in the short-text store  -> OK
      adserve [N]               answers N admin messages (default 1): each
                                reply block answers the self-identification
                                record and every request record -> ADMIN
                                records replies | TIMEOUT
"""
import codecs
import ipaddress
import select
import socket
import struct
import sys
import time

import ms_prop_ref  # property and counter requests, the statistics report
from ni_frame_peer import recv_exact  # NI framing: the same reader

FRAME = struct.Struct(">I")
# version 4: eyecatcher, version, mserrno, toname, msgtype, 0, domain, 0,
# key, msflag, msiflag, fromname, fromserv
HDR4 = struct.Struct(">12sBb40sBxBx8sBB40sH")
# version 3: the same with 20-character names, three bytes after msgtype
# and no domain
HDR3 = struct.Struct(">12sBb20sB3x8sBB20sH")
# versions 0-2: bytes 0-67 as version 3, the service text at 88-107
HDR2 = struct.Struct(">12sBb20sB3x8sBB20s20x20s120x")
assert HDR4.size == 110 and HDR3.size == 70 and HDR2.size == 228

EYE = b"**MESSAGE**\0"
EYE_EBCDIC = bytes.fromhex("5C5CD4C5E2E2C1C7C55C5C00")


def pad(name, width):
    return name.encode("ascii")[:width].ljust(width, b" ")


def to_old(msg, version):
    (eye, _v, err, to, typ, _dom, key, flag, iflag, frm, serv) = HDR4.unpack_from(msg)
    data = msg[110:]
    if version == 3:
        return HDR3.pack(eye, 3, err, to[:20], typ, key, flag, iflag, frm[:20], serv) + data
    text = (b"-" if serv == 0 else str(serv).encode()).ljust(20, b" ")
    return HDR2.pack(eye, version, err, to[:20], typ, key, flag, iflag, frm[:20], text) + data


def from_old(msg):
    version = msg[12]
    if version == 3:
        if len(msg) < 70:
            return None
        (eye, v, err, to, typ, key, flag, iflag, frm, serv) = HDR3.unpack_from(msg)
        data = msg[70:]
    else:
        if len(msg) < 228:
            return None
        (eye, v, err, to, typ, key, flag, iflag, frm, text) = HDR2.unpack_from(msg)
        text = text.replace(b" ", b"\0").split(b"\0")[0].decode("ascii", "replace")
        if text.isdigit():
            serv = int(text) & 0xFFFF
        else:
            try:
                serv = socket.getservbyname(text, "tcp") if text and text[0] != "-" else 0
            except OSError:
                serv = 0
        data = msg[228:]
    return HDR4.pack(eye, v, err, to + b" " * 20, typ, 0, key, flag, iflag,
                     frm + b" " * 20, serv) + data


# Client-list entries by list version (1: 67, 2: 115, 3: 150, 4: 160 bytes);
# versions 5 to 100 (and 0) use the version-4 layout, those above 100
# version 1's.
ENTRY = {
    1: struct.Struct(">20s20s20sB4sH"),
    2: struct.Struct(">40s32s20sB4sHB15x"),
    3: struct.Struct(">40s64s20sB16s4sHB2x"),
    4: struct.Struct(">40s64s20sB16s4sHBx4s7x"),
}
assert [ENTRY[v].size for v in (1, 2, 3, 4)] == [67, 115, 150, 160]


def list_entry(version, spec):
    f = spec.split(":", 8)
    name, host, serv, types, ip, port, state, sysbits = f[:8]
    layout = 1 if version > 100 else (version if 1 <= version <= 3 else 4)
    st = ENTRY[layout]
    v4 = ipaddress.IPv4Address(ip).packed
    v6 = ipaddress.IPv6Address(f[8]).packed if len(f) > 8 else bytes(16)
    n = {1: (20, 20), 2: (40, 32)}.get(layout, (40, 64))
    args = [pad(name, n[0]), pad(host, n[1]), pad(serv, 20), int(types)]
    if layout >= 3:
        args.append(v6)
    args += [v4, int(port)]
    if layout >= 2:
        args.append(int(state))
    if layout == 4:
        args.append(bytes.fromhex(sysbits))
    return st.pack(*args)


# Opcode header: opcode, result, version, charset.
OPHDR = struct.Struct(">BBBB")


def name_field(name):
    return name.encode("ascii")[:40].ljust(40, b"\0")


def request(kind, a):
    if kind == "opcode":
        return OPHDR.pack(int(a[0]), 0, int(a[1]), 1)
    if kind == "seckey":
        return OPHDR.pack(8, 0, 1, 11) + name_field(a[0]) + bytes(256)
    if kind == "list":
        return OPHDR.pack(5, 0, 104, 1)
    if kind == "shutdown":
        op = {0: 47, 1: 48, 2: 74}[int(a[0])]
        out = OPHDR.pack(op, 0, 4, 0) + name_field(a[1]) + bytes(120)
        if len(a) > 2:
            text = a[2].encode("ascii")
            out += struct.pack(">H", len(text)) + text + b"\0"
        return out
    if kind == "getlogon":
        return OPHDR.pack(44, 0, 1, 1) + logon_record(int(a[0]), name=a[1])
    if kind == "dellogon":
        return OPHDR.pack(45, 0, 1, 1) + logon_record(int(a[0]))
    if kind == "record":
        return logon_record(int(a[0]), int(a[1]), a[2], None if a[3] == "-" else a[3])
    if kind == "setlogon":
        return OPHDR.pack(43, 0, 1, 1) + logon_record(
            int(a[0]), int(a[1]), a[2], None if a[3] == "-" else a[3], host=text_arg(a[4]),
            misc=text_arg(a[5]))
    if kind == "vhost":
        # OPCODE NAME VHOST PROT PORT IPV4 IPV6|- HOST
        name, misc = a[1], "VHOST=%s" % a[2]
        ipv6 = None if a[6] == "-" else a[6]
        head = OPHDR.pack(int(a[0]), 0, 1, 0) + name_field(name) + struct.pack(">I", 2)
        return head + logon_record(int(a[3]), int(a[4]), a[5], ipv6, name=name,
                                   host=text_arg(a[7]), misc=misc)
    if kind == "release":
        return (OPHDR.pack(67, 0, 1, 0) + bytes(40) + struct.pack(">I", 7) +
                a[0].encode("ascii").ljust(10, b"\0") + struct.pack(">iii", *map(int, a[1:4])))
    if kind == "text":
        t = b"t" * min(int(a[0]), 512)
        return OPHDR.pack(34, 0, 1, 0) + bytes(40) + struct.pack(">I", len(t)) + t.ljust(512, b"\0")
    if kind == "altset":
        return (OPHDR.pack(67, 0, 1, 0) + bytes(40) + struct.pack(">I", 3) +
                ipaddress.IPv4Address(a[0]).packed + ipaddress.IPv6Address(a[1]).packed)
    if kind == "seckeyip":
        ipv6 = bytes(16) if a[2] == "-" else ipaddress.IPv6Address(a[2]).packed
        return (OPHDR.pack(9, 0, 2, 0) + ipaddress.IPv4Address(a[0]).packed +
                struct.pack(">H", int(a[1])) + bytes(256) + ipv6)
    if kind == "dump":
        name = "" if a[3] == "-" else a[3]
        index = 0xFFFF if name else int(a[1])
        return (OPHDR.pack(30, 0, 1, 1) + bytes([int(a[0])]) + bytes(3) +
                struct.pack(">HH", index, int(a[2])) + name_field(name))
    if kind == "name":
        addr = ipaddress.IPv6Address(a[1]).packed
        if a[0] == "1":
            return OPHDR.pack(70, 0, 1, 0) + addr[12:] + struct.pack(">H", int(a[2])) + bytes(17)
        return OPHDR.pack(70, 0, 2, 0) + addr + struct.pack(">H", int(a[2])) + bytes(5)
    return ms_prop_ref.request(kind, a)


def text_arg(t):
    return "" if t == "-" else t.replace("_", " ")


# Logon record: protocol, port, IPv4, then length-prefixed name, protocol
# name, host and misc, the optional IPv6 part and the end mark.
LOGON_FIXED = struct.Struct(">hH4s")


def logon_record(prot, port=0, ipv4="0.0.0.0", ipv6=None, name="", protname="", host="",
                 misc=""):
    out = LOGON_FIXED.pack(prot, port, ipaddress.IPv4Address(ipv4).packed)
    for t in (name, protname, host, misc):
        b = t.encode("ascii")
        out += struct.pack(">H", len(b)) + b
    if ipv6 is not None:
        out += struct.pack(">H", 16) + ipaddress.IPv6Address(ipv6).packed
    return out + b"\xff\xff"


def dump_rows(data):
    sep = "+--------+-------------------------------------+------------------+"
    rows = [sep, "| Offset | Data (%d bytes)" % len(data), sep]
    offset = 0
    while True:
        hexpart, chars = "", ""
        for i in range(16):
            if offset + i < len(data):
                b = data[offset + i]
                hexpart += "%02x" % b
                chars += chr(b) if 0x20 <= b <= 0x7E else "."
            else:
                hexpart += "  "
                chars += " "
            if i % 4 == 3:
                hexpart += " "
        rows.append("| %06d | %s| %s |" % (offset, hexpart, chars))
        offset += 16
        if offset >= len(data):
            break
    rows.append(sep)
    return rows


def ref():
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        if w[0] == "out":
            print(to_old(bytes.fromhex(w[2]), int(w[1])).hex(), flush=True)
        elif w[0] == "in":
            m = from_old(bytes.fromhex(w[1]))
            print("-1" if m is None else m.hex(), flush=True)
        elif w[0] == "req":
            print(request(w[1], w[2:]).hex(), flush=True)
        elif w[0] == "mapped":
            print(ipaddress.IPv6Address("::ffff:" + w[1]).packed.hex(), flush=True)
        elif w[0] == "dump":
            for r in dump_rows(bytes.fromhex(w[1] if len(w) > 1 else "")):
                print("ROW " + r, flush=True)
            print("END", flush=True)
        elif w[0].startswith("ad"):
            print(admin_ref(w), flush=True)
        elif w[0] in ("icm2", "icm4", "stat"):
            print(ms_prop_ref.answer(w), flush=True)


def parse(m):
    if len(m) < 13 or (len(m) < 110 and m[12] >= 4):
        return "WAKE %d %s" % (len(m), m[:64].hex())
    version = m[12]
    if version >= 4:
        (eye, v, err, to, typ, dom, key, flag, iflag, frm, serv) = HDR4.unpack_from(m)
        data = m[110:]
    elif version == 3:
        (eye, v, err, to, typ, key, flag, iflag, frm, serv) = HDR3.unpack_from(m)
        dom, data = 0, m[70:]
    else:
        (eye, v, err, to, typ, key, flag, iflag, frm, text) = HDR2.unpack_from(m)
        dom, data = 0, m[228:]
        serv = text.rstrip(b" \0").decode("ascii", "replace")
    if eye == EYE_EBCDIC:
        to, frm = codecs.decode(to, "cp037"), codecs.decode(frm, "cp037")
    else:
        to, frm = to.decode("latin-1"), frm.decode("latin-1")
    return "MSG %d %d %d %d %d %d %d %s %s %s|%s %s" % (
        len(m), v, err, iflag, flag, typ, dom, serv, key.hex(),
        to.rstrip(" ").replace(" ", "_"), frm.rstrip(" ").replace(" ", "_"),
        data.hex() or "-")


def answer(fields):
    f = {"version": "4", "mserrno": "0", "toname": "-", "fromname": "MSG_SERVER",
         "msgtype": "0", "msflag": "3", "msiflag": "1", "key": "00" * 8, "domain": "0",
         "fromserv": "0", "data": "", "layout": "4", "ebcdic": "0"}
    for kv in fields:
        k, v = kv.split("=", 1)
        f[k] = v
    name = lambda n: pad((n.replace("_", " ") if n.startswith("_") else n).replace("%00", "\0"), 40)
    msg = HDR4.pack(EYE, int(f["version"]), int(f["mserrno"]), name(f["toname"]),
                    int(f["msgtype"]), int(f["domain"]), bytes.fromhex(f["key"]),
                    int(f["msflag"]), int(f["msiflag"]), name(f["fromname"]),
                    int(f["fromserv"])) + bytes.fromhex(f["data"])
    if int(f["layout"]) < 4:
        msg = to_old(msg, int(f["layout"]))
    if f["ebcdic"] == "1":
        b = bytearray(msg)
        b[0:12] = EYE_EBCDIC
        for (o, n) in ((14, 40), (68, 40)) if int(f["layout"]) >= 4 else ((14, 20), (48, 20)):
            b[o:o + n] = codecs.encode(bytes(b[o:o + n]).decode("latin-1"), "cp037")
        msg = bytes(b)
    return msg


def serve():
    ls = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(8)
    print("PORT %d" % ls.getsockname()[1], flush=True)
    s = None
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        cmd, a = w[0], w[1:]
        try:
            if cmd == "accept":
                ls.settimeout(20)
                s, _ = ls.accept()
                out = "ACCEPTED"
            elif cmd == "recv":
                ms = int(a[0]) if a else 20000
                r, _, _ = select.select([s], [], [], ms / 1000.0)
                if not r:
                    out = "TIMEOUT"
                else:
                    (n,) = FRAME.unpack(recv_exact(s, 4))
                    out = parse(recv_exact(s, n))
            elif cmd == "answer":
                m = answer(a)
                s.sendall(FRAME.pack(len(m)) + m)
                out = "SENT"
            elif cmd == "list":
                version, rc, more = int(a[0]), int(a[1]), int(a[2])
                cut, rest = 0, a[3:]
                if rest and rest[0].startswith("cut="):
                    cut, rest = int(rest[0][4:]), rest[1:]
                data = bytes([5, rc, version, 0])
                data += b"".join(list_entry(version, e) for e in rest) + b"\xaa" * cut
                m = answer(["toname=_", "mserrno=%d" % (-28 if more else 0), "data=" + data.hex()])
                s.sendall(FRAME.pack(len(m)) + m)
                out = "SENT"
            elif cmd == "flood":
                # N parts of list version V, each of BYTES stray bytes, all
                # announcing more: a list too long for the client.
                data = bytes([5, 0, int(a[1]), 0]) + b"\xaa" * int(a[2])
                m = answer(["toname=_", "mserrno=-28", "data=" + data.hex()])
                s.sendall((FRAME.pack(len(m)) + m) * int(a[0]))
                out = "SENT"
            elif cmd == "logon":
                rec = logon_record(int(a[1]), int(a[2]), a[3], None if a[4] == "-" else a[4],
                                   host=text_arg(a[5]), misc=text_arg(a[6]),
                                   name=text_arg(a[8]) if len(a) > 8 else "")
                cut = int(a[7]) if len(a) > 7 else 0
                data = OPHDR.pack(44, int(a[0]), 1, 1) + rec[:len(rec) - cut]
                m = answer(["toname=_", "data=" + data.hex()])
                s.sendall(FRAME.pack(len(m)) + m)
                out = "SENT"
            elif cmd == "loop":
                rec = logon_record(int(a[1]), int(a[2]), a[3])
                m = answer(["toname=_", "data=" + (OPHDR.pack(44, 0, 1, 1) + rec).hex()])
                frame = FRAME.pack(len(m)) + m
                done = 0
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                try:
                    for _ in range(int(a[0])):
                        (n,) = FRAME.unpack(recv_exact(s, 4))
                        recv_exact(s, n)
                        s.sendall(frame)
                        done += 1
                except (EOFError, OSError):
                    pass
                out = "DONE %d" % done
            elif cmd == "oldlist":
                data = b"".join(list_entry(1, e) for e in a)
                m = answer(["toname=_", "fromname=clientinfo", "msflag=1", "data=" + data.hex()])
                s.sendall(FRAME.pack(len(m)) + m)
                out = "SENT"
            elif cmd == "raw":
                m = bytes.fromhex(a[0]) if a else b""
                s.sendall(FRAME.pack(len(m)) + m)
                out = "SENT"
            elif cmd == "bytes":
                s.sendall(bytes.fromhex(a[0]))
                out = "SENT"
            elif cmd == "trickle":
                m = bytes.fromhex(a[1])
                for b in FRAME.pack(len(m)) + m:
                    s.sendall(bytes([b]))
                    time.sleep(int(a[0]) / 1000.0)
                out = "SENT"
            elif cmd == "pong":
                s.sendall(FRAME.pack(8) + b"NI_PONG\0")
                out = "SENT"
            elif cmd == "wakeflood":
                wake = FRAME.pack(len(EYE)) + EYE
                s.sendall(wake * 4096)
                print("FLOODING", flush=True)
                try:
                    while True:
                        s.sendall(wake * 4096)
                except OSError:
                    pass
                out = "DONE"
            elif cmd == "close":
                s.close()
                s = None
                out = "CLOSED"
            elif cmd == "eof":
                ms = int(a[0]) if a else 20000
                r, _, _ = select.select([s], [], [], ms / 1000.0)
                out = "TIMEOUT" if not r else ("EOF" if not s.recv(1 << 16) else "DATA")
            else:
                out = admin_command(cmd, a, s) or "ERROR unknown command"
        except (EOFError, OSError) as e:
            out = "ERROR %s" % (e.__class__.__name__,)
        print(out, flush=True)


# ------------------------------------------------------------ admin blocks
# Block header: eyecatcher, version, type, record size and count as 11-
# character right-aligned decimal texts; records of 104 bytes: opcode,
# serial, executed, errno, 100 data bytes.
ADHEAD = struct.Struct(">12sBB11s11s")
ADREC = struct.Struct(">BBBB100s")
AD_EYE = b"AD-EYECATCH\0"
STRG_FRAME = struct.Struct(">iiii")
STRG_MARKER = 7353

admin_store = {"params": {}, "time": (0, b" " * 100), "groups": []}


def ad_block(records, typ=2):
    head = ADHEAD.pack(AD_EYE, 1, typ, b"%11d" % 104, b"%11d" % len(records))
    return head + b"".join(ADREC.pack(*r) for r in records)


def ad_parse(block):
    eye, ver, typ, size, count = ADHEAD.unpack_from(block)
    n = int(count)
    return [ADREC.unpack_from(block, ADHEAD.size + 104 * i) for i in range(n)]


def group_record(i):
    """Storage answer data (code 22) holding a group record of version 1 to 4."""
    version = 1 + i % 4
    name = ("GRP%d" % i).ljust(20).encode()
    entry = bytearray(60)
    entry[0:20] = name
    entry[20:29] = b"LG_EYECAT"
    entry[29] = version
    if version in (1, 2):
        entry[30:34] = bytes([10, 0, i >> 8 & 255, i & 255])
    if version == 4:
        entry[32:38] = bytes([7, 1]) + struct.pack(">HH", 30, i)
    entry[38:40] = struct.pack(">H", 3200 + i % 100)
    entry[40:44] = b"753 "
    if version == 2:
        entry[44:50] = bytes([7, 1]) + struct.pack(">HH", 30, i)
    if version in (3, 4):
        entry[44:60] = bytes(10) + b"\xff\xff" + bytes([10, 1, i >> 8 & 255, i & 255])
    return bytes([22, 20, 0, 40]) + bytes(entry) + bytes(36)


def ad_answer(rec):
    """The reply records to one request record."""
    op, ser, ex, err, data = rec
    if op == 60:
        return [(60, 0, 1, 0, data)]
    if op == 1:
        name = data.split(b"\0")[0].rstrip(b" ").decode("latin-1")
        err, value = admin_store["params"].get(name, (1, b" " * 100))
        return [(1, 0, 1, err, value)]
    if op == 8:
        err, value = admin_store["time"]
        return [(8, 0, 1, err, value)]
    if op == 21 and data[0] == 16:
        m1, pos, count, m2 = STRG_FRAME.unpack_from(data, 24)
        if m1 != STRG_MARKER or m2 != STRG_MARKER:
            pos, count = 0, 90
        count = min(count, 290)
        groups = admin_store["groups"][pos:pos + count]
        out = [(21, k & 255, 1, 0, g) for k, g in enumerate(groups)]
        if len(groups) < count:
            out.append((21, len(groups) & 255, 1, 4, data))
        return out
    return [(op, 0, 1, 1, data)]


def admin_command(cmd, a, s):
    """The admin commands; None for another command."""
    if cmd == "adparam":
        admin_store["params"][a[0]] = (int(a[1]), bytes.fromhex(a[2]).ljust(100, b" "))
        return "OK"
    if cmd == "adtime":
        admin_store["time"] = (int(a[0]), bytes.fromhex(a[1]).ljust(100, b" "))
        return "OK"
    if cmd == "adgroups":
        admin_store["groups"] = [group_record(i) for i in range(int(a[0]))]
        return "OK"
    if cmd == "adserve":
        total = 0
        for _ in range(int(a[0]) if a else 1):
            r, _, _ = select.select([s], [], [], 20)
            if not r:
                return "TIMEOUT"
            (n,) = FRAME.unpack(recv_exact(s, 4))
            m = recv_exact(s, n)
            (eye, v, err, to, typ, dom, key, flag, iflag, frm, serv) = HDR4.unpack_from(m)
            replies = []
            for rec in ad_parse(m[110:]):
                replies += ad_answer(rec)
            total += len(replies)
            msg = answer(["toname=_", "msflag=4", "key=" + key.hex(),
                          "data=" + ad_block(replies).hex()])
            s.sendall(FRAME.pack(len(msg)) + msg)
        return "ADMIN %d" % total
    return None


def ad_num(value, width):
    text = "%d" % value
    if value == -2 ** 31:
        return b"*" + b" " * (width - 1), -1
    if len(text) <= width:
        return text.rjust(width).encode(), 0
    return b"*" + text[len(text) - width + 1:].encode(), -1


def admin_ref(w):
    if w[0] == "adnum":
        field, rc = ad_num(int(w[1]), int(w[2]))
        return "%s %d" % (field.hex(), rc)
    if w[0] == "adhead":
        return ADHEAD.pack(AD_EYE, 1, 1, b"%11d" % 104, b"%11d" % int(w[1])).hex()
    kind, a = w[1], w[2:]
    rec = bytearray(100)
    if kind == "readalltext2":
        rec[0:4] = bytes([16, 20, 0, 40])
        rec[24:40] = STRG_FRAME.pack(STRG_MARKER, int(a[0]), int(a[1]), STRG_MARKER)
    elif kind == "delintg":
        rec[0:4] = bytes([41, 20, 0, 0])
        rec[4:24] = a[0][:20].ljust(20).encode()
    elif kind == "writeintg":
        rec[0:4] = bytes([31, 20, 0, 10])
        rec[4:24] = a[0].ljust(20).encode()
        values = [int(v) for v in a[1:]] + [0] * (11 - len(a))
        rec[24:64] = struct.pack(">10i", *values)
    return bytes(rec).hex()


if __name__ == "__main__":
    ref() if sys.argv[1:] == ["ref"] else serve()
