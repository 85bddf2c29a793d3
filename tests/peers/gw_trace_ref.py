#!/usr/bin/env python3
"""Reference formatter of the gateway traces, written from the layout of
the header text, the request-specific lines and the hex dump, with the code
names of the gateway's tables. One command per line of standard input; each
answer is the text's lines, then a line "END".

  hdr HEX reqlen=N [sysidx=N reqid=N type=N] [params=HEX] [user=TEXT]
        the header text of the header HEX (params: the parameter block,
        used only with a request block of type 1)
  req HEX type=N sysidx=N reqid=N blklen=N len=N datalen=N [user=TEXT]
        [trace=0|1 level=N]
        the text of a whole request block whose header starts HEX (the
        request's bytes from the header on); the dump addresses are printed
        as x00000000 (the caller compares without them)
  dump HEX tr=N addr=N
        the dump of the bytes HEX at the address addr
"""
import ipaddress
import struct
import sys

from fake_gateway import HDR_LEN, kv  # the header lengths by version, the "k=v" words

FUNC = {0: "NO_REQUEST", 1: "INITIALIZE_CONVERSATION", 3: "ACCEPT_CONVERSATION", 5: "ALLOCATE",
        7: "SEND_DATA", 8: "ASEND_DATA", 9: "RECEIVE", 10: "ARECEIVE", 11: "DEALLOCATE",
        13: "SET_TP_NAME", 15: "SET_PARTNER_LU_NAME", 17: "SET_SECURITY_PASSWORD",
        19: "SET_SECURITY_USER_ID", 21: "SET_SECURITY_TYPE", 23: "SET_CONVERSATION_TYPE",
        25: "EXTRACT_TP_NAME", 27: "FLUSH", 201: "ZOR_ALLOCATE", 202: "ZOR_INIT", 203: "ZOR_SEND",
        204: "AZOR_SEND", 205: "ZOR_SYNC", 206: "ZOR_PING", 207: "ZOR_REGTP", 208: "ZOR_UNREGTP",
        209: "ZOR_ACCPTP", 210: "ZOR_UNACCPTP", 211: "ZOR_CANCTP", 212: "ZOR_SET_UID",
        213: "ZOR_CANCEL", 214: "ZOR_CANCELED"}
PROT = {1: "YURTPR", 2: "INT", 3: "EXT", 4: "CPIC", 6: "NE", 7: "REG",
        73: "INT", 69: "EXT", 67: "CPIC", 70: "NE", 82: "REG"}
CLI = {0: "NO_CLIENT_INFO", 1: "EXTERNAL_CLIENT", 2: "DAQ_CLIENT"}
DATA_RCVD = {0: "NO_DATA_RECEIVED", 1: "DATA_RECEIVED", 2: "COMPLETE_DATA_RECEIVED",
             3: "INCOMPLETE_DATA_RECEIVED"}
STATUS_RCVD = {0: "NO_STATUS_RECEIVED", 1: "SEND_RECEIVED", 2: "CONFIRM_RECEIVED",
               3: "CONFIRM_SEND_RECEIVED", 4: "CONFIRM_DEALLOC_RECEIVED"}
RQTS_RCVD = {0: "REQ_TO_SEND_NOT_RECEIVED", 1: "REQ_TO_SEND_RECEIVED"}
INFO = ["SYNC_CPIC_FUNCTION", "WITH_HOSTADDR", "WITH_GW_ZOR_PARAMS_HDR", "CPIC_SYNC_REQ",
        "WITH_ERR_INFO", "DATA_WITH_TERM_OUTPUT", "DATA_WITH_TERM_INPUT", "DAQ_CPIC_LOGIN_WITH_TERM"]
INFO2 = ["WITH_LONG_LU_NAME", "WITH_LONG_HOSTADDR", "GW_IMMEDIATE", "GW_SNC_ACTIVE",
         "GW_WAIT_LOOK_UP", "SNC_INIT_PHASE", "GW_STATELESS", "GW_NO_STATE_CHECK"]
INFO3 = ["GW_WITH_CODE_PAGE", "GW_ASYNC_RFC", "GW_CANCEL_HARD", "GW_CANCEL_SOFT",
         "GW_WITH_GUI_TIMEOUT", "GW_TERMIO_ERROR", "GW_EXTENDED_INIT_OPTIONS", "GW_DIST_TRACE"]
INFO4 = ["GW_WITH_DBG_CTL"] + [None] * 7
VECTOR = ["F_V_INITIALIZE_CONVERSATION", "F_V_ALLOCATE", "F_V_SEND_DATA", "F_V_RECEIVE",
          "F_V_FLUSH", "0x20", "0x40", "0x80"]


def name(table, code):
    return table.get(code, "%d" % code)


def flags(names, byte, no_blank_last=False):
    out = ""
    for i in range(8):
        if byte & (1 << i) and names[i] is not None:
            out += names[i] + ("" if i == 7 and no_blank_last else " ")
    return out


def s16(b, at):
    return struct.unpack_from(">h", b, at)[0]


def s32(b, at):
    return struct.unpack_from(">i", b, at)[0]


def text(b):
    """A wire text: bytes up to the first NUL."""
    return b.split(b"\0", 1)[0].decode("latin-1")


def addr_text(raw):
    a = ipaddress.ip_address(bytes(raw))
    if a.version == 6 and a.ipv4_mapped is not None:
        return str(a.ipv4_mapped)
    return a.compressed


def header_text(h, reqlen, params=None, blk=None, user=""):
    t = ""
    old = h[0] <= 1
    t += "%-12.12s: %-12.12s %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %d\n" % (
        "ReqType", "CPIC", "SysIdx", blk["sysidx"] if blk else -1, "ReqLen", reqlen, "ReqId",
        blk["reqid"] if blk else -1)
    t += "%-12.12s: %-12d %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %d\n" % (
        "CommIdx", -1 if old else s16(h, 76), "ConnIdx", -1 if old else s16(h, 78), "ReqVer", h[0],
        "Trace", h[11])
    t += "%-12.12s: %-12.12s %-8.8s: %-6.6s %-8.8s: %-6d %-8.8s: %d\n" % (
        "RqType", name(FUNC, h[1]), "Prot", name(PROT, h[2]), "UID", s16(h, 4), "Mode", h[3])
    t += "%-12.12s: %-12.12s %-8.8s: %-6d %-8.8s: %-6d %-8.8s: %-8.8s\n" % (
        "User", user, "ZorRc", s32(h, 36), "AppcRc", s32(h, 32), "ConvId", text(h[40:48]))
    if h[1] in (202, 203, 204):
        t += "%-12.12s: %s\n" % ("Vector", flags(VECTOR, h[31]))
    for label, names, at, nb in (("Info", INFO, 30, True), ("Info2", INFO2, 10, False),
                                 ("Info3", INFO3, 16, True), ("Info4", INFO4, 21, False)):
        if h[at]:
            t += "%-12.12s: %s\n" % (label, flags(names, h[at], nb))
    timeout = s32(h, 17)
    if timeout != 0 and (h[1] in (9, 10) or h[31] & 0x08):
        t += "%-12.12s: %d\n" % ("Timeout", timeout)
    if blk and blk["type"] == 1 and params is not None:
        lu = h[1] == 15
        if h[30] & 0x02:
            v4 = h[60:64] if lu else params[268:272]
            t += "%-12.12s: %s\n" % ("Addr (IPv4)", addr_text(bytes(10) + b"\xff\xff" + bytes(v4)))
        elif h[10] & 0x02:
            v6 = h[60:76] if lu else params[200:216]
            t += "%-12.12s: %s\n" % ("Addr (IPv6)", addr_text(v6))
    return t


def field_len(n, field):
    return 0 if n < 0 else min(n, field)


def receive_block(h):
    return "data rcvd   : %s\nrcvd length : %d\nstatus rcvd : %s\nreq to send : %s\n" % (
        name(DATA_RCVD, s32(h, 52)), s32(h, 56), name(STATUS_RCVD, s32(h, 60)),
        name(RQTS_RCVD, s32(h, 64)))


def request_lines(h):
    r = h[1]
    if r in (1, 202):
        return ("%-12.12s: %-8.8s     " % ("LU", text(h[56:64])) + "%-8.8s: %-8.8s " % ("TP", text(h[64:72]))
                + "%-8.8s: %-.1s    " % ("CType", text(h[72:73])) + "%-8.8s: %s\n" % ("Cli Info", name(CLI, h[73])))
    if r in (7, 8):
        return "%-12.12s: %d\n" % ("Send Length", s32(h, 48))
    if r in (9, 10):
        return "%-12.12s: %d\n" % ("Req Length", s32(h, 48))
    if r in (13, 15):
        n = s32(h, 56)
        return "%-12.12s: %-12.12s %-8.8s: %d\n" % ("TP" if r == 13 else "LU", text(h[48:48 + field_len(n, 8)]),
                                                   "TP len" if r == 13 else "LU len", n)
    if r == 19:
        n = s32(h, 60)
        return "%-12.12s: %-12.12s %-8.8s: %d\n" % ("Sec Usr", text(h[48:48 + field_len(n, 12)]) if n else "",
                                                   "SecUsrLn", n)
    if r == 21:
        return "%-12.12s: %d\n" % ("Sec Type", s32(h, 48))
    if r == 23:
        return "%-12.12s: %d\n" % ("Conv Type", s32(h, 48))
    if r == 212:
        return "%-12.12s: %-12.12d %-12.12s: %d\n\n" % ("new UID", s16(h, 48), "new Mode", h[50])
    return ""


def response_lines(h):
    r = h[1]
    if r in (7, 8):
        return "%-12.12s: %d\n" % ("Req to Send", s32(h, 52))
    if r in (9, 10):
        return receive_block(h)
    if r == 3:
        return "%-12.12s: %s\n" % ("Cli Info", name(CLI, h[68])) + receive_block(h)
    if r == 203 and h[31] & 0x08:
        return receive_block(h)
    return ""


def long_names(h, p):
    t = "%-12.12s: %s\n" % ("long TP", text(p[276:340]))
    if h[10] & 0x01:
        t += "%-12.12s: %s\n" % ("long LU", text(p[72:200]))
    return t


def params_lines(h, p):
    r = h[1]
    if r == 1:
        return long_names(h, p)
    if r == 13:
        return "%-12.12s: %s" % ("long TP", text(p[0:64]))
    if r == 15:
        return "%-12.12s: %s\n" % ("long LU", text(p[0:128]))
    if r == 202:
        n = s32(p, 252)
        t = "%-12.12s: %-12.12s %-8.8s: %-8d %-8.8s: %d\n" % (
            "Sec Usr", text(p[240:240 + field_len(n, 12)]) if n else "", "SecUsrLn", n, "Sec Type", n)
        if h[31] & 0x04:
            t += "%-12.12s: %-12d\n" % ("Send Length", s32(p, 260))
        if h[31] & 0x08:
            t += "%-12.12s: %-12d\n" % ("Req Length", s32(p, 264))
        return t + long_names(h, p)
    if r in (203, 204):
        t = ""
        if h[31] & 0x04:
            t += "%-12.12s: %-12d\n" % ("Send Length", s32(p, 0))
        if h[31] & 0x08:
            t += "%-12.12s: %-12d\n" % ("Req Length", s32(p, 4))
        return t
    return ""


def printable(c):
    return chr(c) if 0x20 <= c <= 0x7E else "."


def dump(data, addr, tr):
    rule = "-" * 80 + "\n"
    t = rule + "| Address   | Offset | CPIC-Data" + " " * 47 + "|\n" + rule
    for off in range(0, len(data), 16):
        line = "| x%08x | %06d | " % ((addr + off) & 0xFFFFFFFF, off)
        chars = ""
        for i in range(16):
            if off + i < len(data):
                line += "%02x" % data[off + i]
                c = data[off + i]
                if tr == 1:
                    c = bytes([c]).decode("cp037").encode("latin-1", "replace")[0]
                chars += printable(c)
            else:
                line += "  "
                chars += " "
            if i % 4 == 3:
                line += " "
        t += line + "|  " + chars + " |\n"
    return t + rule


def params_len(req):
    return {13: 64, 15: 144, 203: 8, 204: 8}.get(req, 340)


def request_text(mem, blk, user, trace, level):
    h = mem[:80]
    reqlen = blk["len"] + blk["datalen"]
    m = params_len(h[1]) if h[30] & 0x04 else 0
    need = m if m else 340
    at = blk["blklen"] - 232 - m if h[0] > 4 else 78
    p = mem[at:at + need] if at >= 0 and at + need <= reqlen else None
    full = need == 340 or h[1] == 15
    t = header_text(h, reqlen, p if full else None, blk, user)
    if blk["type"] == 1:
        t += request_lines(h)
        if h[30] & 0x04 and p is not None:
            t += params_lines(h, p)
    else:
        t += response_lines(h)
    if blk["datalen"] > 11:
        hl = HDR_LEN.get(h[0], 0)
        if hl == 0:
            t += " \n"
        else:
            have = min(reqlen - hl, blk["datalen"])
            if have > 0:
                n = min(have, 64) if trace and level < 3 else have
                data = bytearray(mem[hl:hl + n])
                tr = 1 if h[2] in (1, 4) else 0
                if have >= 4 and bytes(mem[hl:hl + 4]) == b"\xc3\xd6\xd5\xd5":
                    for i in range(27, min(35, n)):
                        data[i] = 0xE7 if tr == 1 else ord("X")
                t += dump(bytes(data), 0, tr)
    return t


def run(w):
    cmd, hexdata, p = w[0], bytes.fromhex(w[1]), kv(w[2:])
    if cmd == "hdr":
        blk = None
        if "type" in p:
            blk = {"type": int(p["type"]), "sysidx": int(p["sysidx"]), "reqid": int(p["reqid"])}
        params = bytes.fromhex(p["params"]) if "params" in p else None
        return header_text(hexdata, int(p["reqlen"]), params, blk, p.get("user", ""))
    if cmd == "req":
        blk = {k: int(p[k]) for k in ("type", "sysidx", "reqid", "blklen", "len", "datalen")}
        return request_text(hexdata, blk, p.get("user", ""), p.get("trace", "0") == "1",
                            int(p.get("level", "0")))
    if cmd == "dump":
        return dump(hexdata, int(p["addr"]), int(p["tr"]))
    return "ERROR unknown command\n"


def main():
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        # Lines as the trace cuts them: empty ones are dropped.
        out = "".join(l + "\n" for l in run(w).split("\n") if l)
        sys.stdout.write(out)
        sys.stdout.write("END\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
