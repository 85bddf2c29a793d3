#!/usr/bin/env python3
"""Fake gateway of the gateway-protocol tests, written from the byte tables
of the gateway header and the connect handshake with `struct` alone.

  fake_gateway.py serve [4|6]    listens on 127.0.0.1 (4) or ::1 (6) on a port
                                 of the system's choice and prints "PORT n"
  fake_gateway.py ref            only the reference commands (below)

One command per line of standard input, one answer line each. Connection
commands work on the connection accepted last:

  accept                 waits for a connection            -> ACCEPTED host
  recv                   one NI-framed message             -> MSG n HEX
  answer k=v ...         answers the last connect buffer   -> SENT n HEX
      rc=N appc=N accept=N cp=TEXT echo=0|1 err=HEX (appended after the
      fixed part) cut=N (only the first N bytes) trickle=MS (a byte at a
      time) ver=N (answer in the layout of version N)
  send HEX               framed message                    -> SENT n
  trickle MS HEX         framed message a byte at a time,
                         MS milliseconds apart             -> SENT n
  recvhdr                one NI-framed message, shown by its
                         first 96 bytes                     -> MSGH n HEX
  raw HEX                bytes without a frame             -> SENT n
  oversize N             a frame header announcing N bytes
                         and nothing behind it             -> SENT 4
  cut N M HEX            a frame header announcing N bytes, then HEX
                         filled up with zero bytes to M bytes
                         (M below N) and nothing more     -> SENT M
  gwping                 a gateway ping (header, request 206) -> SENT 80
  niping                 an NI keep-alive "NI_PING"        -> SENT 8
  close                  closes the connection             -> CLOSED
  reset                  closes it with a reset (RST)      -> RESET
  record                 every byte received so far        -> RECORD n HEX
  dgram [MS]             waits (at most MS ms) for one datagram
                         on the listening port (UDP)       -> DGRAM n HEX
                                                              or NODGRAM
  connectback [SRC]      connects to the read and then the
                         write port of the last datagram,
                         from source address SRC           -> CONNECTED
  stray SRC              connects to the read port of the
                         last datagram from SRC, holds it  -> STRAY
  wait                   waits until the client closes     -> EOF n
  tape                   every byte that crossed an accepted connection
                         since the last tape, in order: one word per run
                         of one connection's one direction, N>HEX (client
                         to gateway) or N<HEX (gateway to client), N the
                         connection's number from 1   -> TAPE word ...

SNC partner commands (python3-gssapi against the realm the test made, SNC
frames from tests/peers/snc_gss_peer.py; the gateway plays the partner of
the conversation on the connection accepted last):

  snc accept QOP         the partner accepts (keytab credentials) -> SNC
  snc initiate QOP TGT   the partner initiates towards principal TGT -> SNC
  sncinit                sends the partner's first FR_INIT as data -> SENT n
  sncstep [data=HEX]     reads one request, takes the SNC frame behind its
                         header (without its zor_params block) and answers
                         with the partner's next frame; an initiator whose
                         context stands answers with data=HEX protected at
                         its QOP instead       -> STEP req plen tlen type answer
                         (type and answer: frame types, answer - for none)
  sncecho [type=N]       reads one data request, unprotects it and sends
                         the data back protected (as frame type N when
                         given)                -> ECHO type n HEX
      sncstep and sncecho take dr=N sr=N: the answer's data-received and
      status-received indicators (0 when not given)
  sncforge KIND          answers the last request with a forged frame:
                         wrongtarget (FR_ERROR WRONG_TARGET), garbage
                                               -> SENT n
  accept2                waits for a second connection   -> ACCEPTED host
  relay N                relays N requests between the two connections:
                         what follows a request's header (without its
                         zor_params block) goes to the other side behind a
                         response header        -> RELAYED side:req:n ...

Reference commands (the bytes a client must send, from the tables):

  ref hdr k=v ...        a version-6 header               -> REF HEX
  ref outcheck V HEX     message (v6 header + data) as a
                         partner of version V receives it  -> REF total HEX
  ref widen HEX          a received request with its short
                         zor_params widened                -> REF total HEX
  ref connbuf k=v ...    connect buffer (ver type tp host cp conv idx addr)
                                                           -> REF HEX
  ref regblock HOST TP   registration block                -> REF HEX
  ref wprq V16 V32       work-process client request       -> REF HEX
  ref dgram k=v ...      datagram connect message (ip rport wport lu tp
                         conv myip)                        -> REF HEX

Gateway monitor references (requests a monitor receives, answers it sends):

  ref moncmd k=v ...     136-byte command request: cmd, num (bytes 1-2,
                         -1 for FF FF), action (3-4), dest (5), name (6-53,
                         hex), conv (3-10, hex), sys (3), on (4), local (1-2
                         as bytes: 0 1 for CONVID_INFO)      -> REF HEX
  ref contparam NAMEHEX VALUEHEX  "CONT" parameter change    -> REF HEX
  ref conttrusted TYPE ADDRHEX... "CONT" trusted addresses   -> REF HEX
  ref contanswer RC      the 12-byte "CONT" answer           -> REF HEX
  ref infoans k=v ...    17-byte information answer (rc nitrc state frag
                         conv keep reg)                      -> REF HEX
  ref convidans k=v ...  298-byte CONVID_INFO answer (local rc host serv
                         as hex, hostlen servlen to announce other lengths)
                                                             -> REF HEX
"""
import errno
import os
import select
import socket
import struct
import sys
import time

BOUND = 20.0
FRAME = struct.Struct(">I")
# appc_hdr, version 6 (80 bytes)
HDR = struct.Struct(">BBBBH2sHBB4sBIBIH2sBBii8s28sHH")
HDR_FIELDS = ("version req_type protocol mode uid res1 err_info_len info2 trace res2 info3 "
              "timeout info4 dt_counter zor_params_len res3 info vector appc_rc zor_rc "
              "conv_id nparams comm_idx conn_idx").split()
HDR_LEN = {1: 76, 2: 100, 3: 100, 4: 138, 5: 78, 6: 80}
# connect buffer: the fields shared by versions 2 and 3 (bytes 0..57)
CONN = struct.Struct(">BBI4s10s4s6s8s8s8sBBH")
CONN_RC = {2: (58, 62, 64), 3: (130, 134, 136)}  # conn_rc, echo, length


class Tap:
    """An accepted socket whose traffic both ways goes onto the tape."""

    def __init__(self, sock, number, tape):
        self.sock, self.number, self.tape = sock, number, tape

    def note(self, way, b):
        if self.tape and self.tape[-1][:2] == (self.number, way):
            self.tape[-1][2].extend(b)
        elif b:
            self.tape.append((self.number, way, bytearray(b)))

    def recv(self, n):
        b = self.sock.recv(n)
        self.note(">", b)
        return b

    def sendall(self, b):
        self.note("<", b)
        self.sock.sendall(b)

    def __getattr__(self, name):
        return getattr(self.sock, name)


def pad(text, n, fill=b" "):
    return text[:n].ljust(n, fill)


def header(**kw):
    v = dict(version=6, req_type=0, protocol=0, mode=0, uid=0, res1=b"", err_info_len=0,
             info2=0, trace=0, res2=b"", info3=0, timeout=0, info4=0, dt_counter=0,
             zor_params_len=0, res3=b"", info=0, vector=0, appc_rc=0, zor_rc=0,
             conv_id=b" " * 8, nparams=b"", comm_idx=0xFFFF, conn_idx=0xFFFF)
    v.update(kw)
    return HDR.pack(*(v[f] for f in HDR_FIELDS))


def outcheck(version, msg):
    """The v6 message as a partner of `version` receives it."""
    hdr, data = bytearray(msg[:80]), msg[80:]
    hdr[0] = version
    n = HDR_LEN[version]
    hdr = hdr[:n] if n <= 80 else hdr + bytes(n - 80)
    return bytes(hdr) + data


def widen(msg):
    """A received request whose zor_params block is shorter than its full size."""
    hdr = HDR.unpack(msg[:80])
    f = dict(zip(HDR_FIELDS, hdr))
    full = {15: 144, 13: 64, 203: 8, 204: 8}.get(f["req_type"], 340)
    got = f["zor_params_len"]
    if got == 0:
        if f["req_type"] in (1, 202):
            got = (340 if f["info3"] & 0x80 else 295 if f["info3"] & 0x40 else
                   268 if f["info2"] & 0x01 else 124 if f["info2"] & 0x02 else 268)
        else:
            got = full
    if got >= full:
        return msg
    body, block = msg[:len(msg) - got], msg[len(msg) - got:]
    body = bytearray(body)
    struct.pack_into(">H", body, 26, full)
    return bytes(body) + bytes(full - got) + block


def connbuf(ver=2, type=3, tp=b"", host=b"", cp=b"1100", conv=None, idx=0xFFFF, addr=bytes(16)):
    tp_short = tp[:9] + b"\0"
    # Bytes 2-5 hold the own IPv4 address, 0 when the own address is none.
    mapped = addr[:12] == bytes(10) + b"\xff\xff"
    ipv4 = struct.unpack(">I", addr[12:16])[0] if mapped else 0
    b = bytearray(CONN.pack(ver, type, ipv4, bytes(4), pad(tp_short, 10, b"\0"), pad(cp, 4),
                            bytes(6), pad(host, 8), pad(tp, 8),
                            pad(conv if conv is not None else b"", 8), 6, 0xCB, idx))
    if ver == 3:
        b += addr
    b += bytes(CONN_RC[ver][2] - len(b))
    return bytes(b)


def regblock(host, tp):
    b = bytearray(b" " * 512)
    b[0:len(host[:127]) + 1] = host[:127] + b"\0"
    b[128:128 + len(tp[:63]) + 1] = tp[:63] + b"\0"
    return bytes(b)


def wprq(v16, v32):
    return struct.pack(">BBHI", 3, 15, v16, v32) + bytes(128)


DGRAM = struct.Struct(">BB4sH19s4sH19s8sx8sxB8s4s17x")


def dgram(ip=bytes(4), rport=0, wport=0, lu=b"", tp=b"", conv=None, myip=bytes(4)):
    return DGRAM.pack(4, 1, ip, rport, bytes(19), ip, wport, bytes(19), pad(lu, 8), pad(tp, 8),
                      6, pad(conv if conv is not None else b"", 8), myip)


def moncmd(p):
    blk = bytearray(54)
    blk[0] = num(p.get("cmd", "1"))
    struct.pack_into(">H", blk, 1, num(p.get("num", "-1")) & 0xFFFF)
    if "action" in p:
        struct.pack_into(">H", blk, 3, num(p["action"]) & 0xFFFF)
    if "dest" in p:
        blk[5] = num(p["dest"])
    if "name" in p:
        n = bytes.fromhex(p["name"])[:47]
        blk[6:6 + len(n)] = n
    if "conv" in p:
        blk[3:11] = bytes.fromhex(p["conv"])
    if "sys" in p:
        blk[3] = num(p["sys"])
    if "on" in p:
        blk[4] = num(p["on"])
    if "local" in p:
        blk[1:3] = bytes([0, 1])
    return bytes([3, 9]) + bytes(blk) + bytes(80)


def contparam(name, value):
    short = len(value) < 64
    total, vfield = (138, 65) if short else (330, 257)
    b = bytearray(total)
    b[0:4] = b"CONT"
    struct.pack_into(">HH", b, 4, 2 if short else 3, total)
    b[8:8 + len(name)] = name
    b[73:73 + len(value)] = value
    return bytes(b)


def conttrusted(type_, addrs):
    b = bytearray(b"CONT") + struct.pack(">HHH", type_, 16 + 16 * len(addrs), len(addrs)) + bytes(6)
    for a in addrs:
        b += a
    return bytes(b)


def infoans(p):
    b = bytearray(17)
    struct.pack_into(">h", b, 3, num(p.get("rc", "0")))
    struct.pack_into(">h", b, 5, num(p.get("nitrc", "0")))
    struct.pack_into(">h", b, 7, num(p.get("state", "0")))
    b[10] = num(p.get("frag", "0"))
    struct.pack_into(">h", b, 11, num(p.get("conv", "0")))
    b[14] = num(p.get("keep", "0"))
    b[16] = num(p.get("reg", "0"))
    return bytes(b)


def convidans(p):
    b = bytearray(298)
    b[1] = num(p.get("local", "0"))
    struct.pack_into(">h", b, 4, num(p.get("rc", "0")))
    host, serv = bytes.fromhex(p.get("host", "")), bytes.fromhex(p.get("serv", ""))
    struct.pack_into(">H", b, 6, num(p.get("hostlen", str(len(host)))))
    b[8:8 + len(host)] = host[:256]
    struct.pack_into(">H", b, 264, num(p.get("servlen", str(len(serv)))))
    b[266:266 + len(serv)] = serv[:32]
    return bytes(b)


def kv(args):
    out = {}
    for a in args:
        k, _, v = a.partition("=")
        out[k] = v
    return out


def num(text):
    return int(text, 0)


def ref(w):
    kind, a = w[0], w[1:]
    if kind == "hdr":
        kw = {}
        for k, v in kv(a).items():
            kw[k] = bytes.fromhex(v) if k in ("conv_id", "nparams") else num(v)
        return "REF " + header(**kw).hex()
    if kind == "outcheck":
        msg = bytes.fromhex(a[1])
        out = outcheck(int(a[0]), msg)
        return "REF %d %s" % (len(out), out.hex())
    if kind == "widen":
        out = widen(bytes.fromhex(a[0]))
        return "REF %d %s" % (len(out), out.hex())
    if kind == "connbuf":
        p = kv(a)
        kw = dict(ver=num(p.get("ver", "2")), type=num(p.get("type", "3")),
                  tp=bytes.fromhex(p.get("tp", "")), host=bytes.fromhex(p.get("host", "")),
                  idx=num(p.get("idx", "0xFFFF")), addr=bytes.fromhex(p.get("addr", "00" * 16)))
        if "cp" in p:
            kw["cp"] = bytes.fromhex(p["cp"])
        if "conv" in p:
            kw["conv"] = bytes.fromhex(p["conv"])
        return "REF " + connbuf(**kw).hex()
    if kind == "regblock":
        return "REF " + regblock(bytes.fromhex(a[0]), bytes.fromhex(a[1] if len(a) > 1 else "")).hex()
    if kind == "wprq":
        return "REF " + wprq(num(a[0]), num(a[1])).hex()
    if kind == "dgram":
        p = kv(a)
        kw = dict(ip=bytes.fromhex(p.get("ip", "00000000")), rport=num(p.get("rport", "0")),
                  wport=num(p.get("wport", "0")), lu=bytes.fromhex(p.get("lu", "")),
                  tp=bytes.fromhex(p.get("tp", "")), myip=bytes.fromhex(p.get("myip", "00000000")))
        if "conv" in p:
            kw["conv"] = bytes.fromhex(p["conv"])
        return "REF " + dgram(**kw).hex()
    if kind == "moncmd":
        return "REF " + moncmd(kv(a)).hex()
    if kind == "contparam":
        return "REF " + contparam(bytes.fromhex(a[0]), bytes.fromhex(a[1])).hex()
    if kind == "conttrusted":
        return "REF " + conttrusted(num(a[0]), [bytes.fromhex(x) for x in a[1:]]).hex()
    if kind == "contanswer":
        return "REF " + (b"CONT" + struct.pack(">HHi", 1, 0, num(a[0]))).hex()
    if kind == "infoans":
        return "REF " + infoans(kv(a)).hex()
    if kind == "convidans":
        return "REF " + convidans(kv(a)).hex()
    return "ERROR unknown ref"


class Gateway:
    def __init__(self, family):
        fam, host = (socket.AF_INET6, "::1") if family == 6 else (socket.AF_INET, "127.0.0.1")
        # The datagram side shares the stream side's port number, which
        # another process may hold for datagrams: take another port then.
        while True:
            self.lsock = socket.socket(fam, socket.SOCK_STREAM)
            self.lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.lsock.bind((host, 0))
            self.port = self.lsock.getsockname()[1]
            self.usock = socket.socket(fam, socket.SOCK_DGRAM)
            try:
                self.usock.bind((host, self.port))
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
                self.usock.close()
                self.lsock.close()
        self.lsock.listen(8)
        # A client that never comes (a failing test) must not hold the
        # peer for ever: every wait ends after this bound.
        self.lsock.settimeout(BOUND)
        self.conn = None
        self.received = bytearray()
        self.last_connbuf = None
        self.last_dgram = None
        self.held = []
        self.conns = []
        self.snc = None
        self.snc_ctx = None
        self.tape = []
        self.accepted = 0

    def take(self):
        sock, peer = self.lsock.accept()
        sock.settimeout(BOUND)
        self.accepted += 1
        return Tap(sock, self.accepted, self.tape), peer

    def recv_exact(self, n):
        parts, got = [], 0
        while got < n:
            b = self.conn.recv(min(n - got, 1 << 20))
            if not b:
                raise EOFError
            self.received += b
            parts.append(b)
            got += len(b)
        return b"".join(parts)

    def recv_msg(self):
        (n,) = FRAME.unpack(self.recv_exact(4))
        return self.recv_exact(n)

    def answer(self, p):
        req = self.last_connbuf or bytes(64)
        ver = num(p.get("ver", str(req[0] if req[0] in CONN_RC else 2)))
        rc_at, echo_at, length = CONN_RC[ver]
        b = bytearray(req[:length].ljust(length, b"\0"))
        b[0] = ver
        b[54] = num(p.get("appc", "6"))
        b[55] = num(p.get("accept", "0"))
        if "cp" in p:
            b[20:24] = pad(p["cp"].encode(), 4)
        struct.pack_into(">i", b, rc_at, num(p.get("rc", "0")))
        b[echo_at] = num(p.get("echo", "0"))
        b += bytes.fromhex(p.get("err", ""))
        if "cut" in p:
            b = b[:num(p["cut"])]
        data = FRAME.pack(len(b)) + bytes(b)
        if "trickle" in p:
            for i in range(len(data)):
                self.conn.sendall(data[i:i + 1])
                time.sleep(num(p["trickle"]) / 1000.0)
        else:
            self.conn.sendall(data)
        return "SENT %d %s" % (len(b), bytes(b).hex())

    # ---------------------------------------------------------- SNC partner

    def snc_module(self):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        try:
            import snc_gss_peer  # python3-gssapi only when a test asks for SNC
        except ImportError:
            # Without a partner the client would wait for an answer for
            # ever: the end of its connection fails its call at once.
            if self.conn is not None:
                self.conn.close()
                self.conn = None
            raise
        return snc_gss_peer

    def snc_start(self, a):
        peer = self.snc_module()
        import gssapi
        self.snc = peer
        self.snc_qop = num(a[1])
        if a[0] == "accept":
            self.snc_ctx = gssapi.SecurityContext(usage="accept")
            return "SNC"
        name = gssapi.Name(a[2], gssapi.NameType.kerberos_principal)
        flags = [gssapi.RequirementFlag.mutual_authentication,
                 gssapi.RequirementFlag.confidentiality, gssapi.RequirementFlag.integrity,
                 gssapi.RequirementFlag.out_of_sequence_detection]
        self.snc_ctx = gssapi.SecurityContext(name=name, usage="initiate",
                                              mech=gssapi.MechType.kerberos, flags=flags)
        return "SNC"

    def respond(self, payload, conn=None, p=None):
        """payload behind a response header; p's dr= and sr= become its
        data-received and status-received indicators."""
        p = p or {}
        nparams = bytearray(28)
        struct.pack_into(">I", nparams, 4, num(p.get("dr", "0")))
        struct.pack_into(">I", nparams, 12, num(p.get("sr", "0")))
        m = header(req_type=0xCB, conv_id=b"GWCONV01", nparams=bytes(nparams)) + payload
        (conn or self.conn).sendall(FRAME.pack(len(m)) + m)
        return len(m)

    @staticmethod
    def behind_header(m):
        """What a request carries after its header, without its zor_params block."""
        (plen,) = struct.unpack_from(">H", m, 26)
        return m[80:len(m) - plen] if plen else m[80:], plen

    def snc_next(self, ftype, token, data):
        """The partner's answer to one received frame, or b"" for none."""
        p, ctx = self.snc, self.snc_ctx
        if ftype == p.FR_INIT and not ctx.complete:
            out = ctx.step(token)
            if out:
                return p.frame(p.FR_ACCEPT, out, p.IDENT, p.qop_bits(self.snc_qop))
            return p.frame(p.FR_ACCEPT_ACK)
        if ftype == p.FR_ACCEPT and not ctx.complete:
            out = ctx.step(token)
            if out:
                return p.frame(p.FR_INIT, out, p.IDENT)
            return b""
        return b""

    def snc_step(self, p):
        m = self.recv_msg()
        self.last_req = m
        raw, plen = self.behind_header(m)
        ftype, _flags, token, data = self.snc.parse(raw)
        answer = self.snc_next(ftype, token, data)
        if not answer and self.snc_ctx.complete and "data" in p:
            qop = self.snc_qop
            answer = self.snc.protect(self.snc_ctx, self.snc.FR_DATA_OPEN + qop - 1,
                                      bytes.fromhex(p["data"]))
        if answer:
            self.respond(answer, p=p)
        return "STEP %d %d %d %d %s" % (m[1], plen, len(raw), ftype,
                                        answer[8] if answer else "-")

    def snc_echo(self, p):
        m = self.recv_msg()
        raw, _plen = self.behind_header(m)
        ftype, _flags, token, data = self.snc.parse(raw)
        plain = self.snc.unprotect(self.snc_ctx, ftype, token, data)
        back = num(p.get("type", str(ftype)))
        self.respond(self.snc.protect(self.snc_ctx, back, plain), p=p)
        return "ECHO %d %d %s" % (ftype, len(plain), plain.hex())

    def snc_forge(self, kind):
        p = self.snc or self.snc_module()
        if kind == "wrongtarget":
            # FR_ERROR: extension slot 3 holds the error code (WRONG_TARGET,
            # -40, as 40), slot 4 a text
            text = b"wrong target"
            ext = (struct.pack(">I", (1 << 3) | (1 << 4)) + struct.pack(">HH", 2, 40) +
                   struct.pack(">H", len(text)) + text)
            head = p.HDR.pack(b"SNCFRAME", 13, 6, p.HDR.size + len(ext), 0, 0, 2, 0)
            f = head + ext
        else:
            f = p.frame(p.FR_ACCEPT, b"\x60\x03garbage-token", p.IDENT, p.qop_bits(3))
        return "SENT %d" % self.respond(f)

    def relay(self, n):
        a, b = self.conns[-2], self.conns[-1]
        seen = []
        for _ in range(n):
            ready, _w, _x = select.select([a, b], [], [], BOUND)
            if not ready:
                break
            src = ready[0]
            self.conn = src
            m = self.recv_msg()
            payload, _plen = self.behind_header(m)
            dst = b if src is a else a
            self.respond(payload, dst)
            seen.append("%s:%d:%d" % ("A" if src is a else "B", m[1], len(payload)))
        self.conn = b
        return "RELAYED " + " ".join(seen)

    def run(self, cmd, a):
        if cmd == "accept":
            self.conn, peer = self.take()
            self.received = bytearray()
            self.conns = [self.conn]
            return "ACCEPTED " + peer[0]
        if cmd == "accept2":
            self.conn, peer = self.take()
            self.conns.append(self.conn)
            return "ACCEPTED " + peer[0]
        if cmd == "snc":
            return self.snc_start(a)
        if cmd == "sncinit":
            p = self.snc
            token = self.snc_ctx.step()
            return "SENT %d" % self.respond(p.frame(p.FR_INIT, token, p.IDENT, p.qop_bits(self.snc_qop)))
        if cmd == "sncstep":
            return self.snc_step(kv(a))
        if cmd == "sncecho":
            return self.snc_echo(kv(a))
        if cmd == "sncforge":
            return self.snc_forge(a[0])
        if cmd == "relay":
            return self.relay(num(a[0]))
        if cmd == "recv":
            m = self.recv_msg()
            if self.last_connbuf is None or len(m) in (64, 136):
                self.last_connbuf = m
            return "MSG %d %s" % (len(m), m.hex())
        if cmd == "answer":
            return self.answer(kv(a))
        if cmd == "send":
            m = bytes.fromhex("".join(a))
            self.conn.sendall(FRAME.pack(len(m)) + m)
            return "SENT %d" % len(m)
        if cmd == "recvhdr":
            m = self.recv_msg()
            return "MSGH %d %s" % (len(m), m[:96].hex())
        if cmd == "trickle":
            m = bytes.fromhex("".join(a[1:]))
            data = FRAME.pack(len(m)) + m
            for i in range(len(data)):
                self.conn.sendall(data[i:i + 1])
                time.sleep(num(a[0]) / 1000.0)
            return "SENT %d" % len(m)
        if cmd == "raw":
            m = bytes.fromhex("".join(a))
            self.conn.sendall(m)
            return "SENT %d" % len(m)
        if cmd == "oversize":
            self.conn.sendall(FRAME.pack(num(a[0])))
            return "SENT 4"
        if cmd == "cut":
            m = bytes.fromhex("".join(a[2:])).ljust(num(a[1]), b"\0")
            self.conn.sendall(FRAME.pack(num(a[0])) + m)
            return "SENT %d" % len(m)
        if cmd == "gwping":
            m = header(req_type=206)
            self.conn.sendall(FRAME.pack(len(m)) + m)
            return "SENT 80"
        if cmd == "niping":
            self.conn.sendall(FRAME.pack(8) + b"NI_PING\0")
            return "SENT 8"
        if cmd == "close":
            if self.conn is not None:
                self.conn.close()
            self.conn = None
            return "CLOSED"
        if cmd == "reset":
            self.conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.conn.close()
            self.conn = None
            return "RESET"
        if cmd == "tape":
            words = ["%d%s%s" % (n, way, bytes(b).hex()) for n, way, b in self.tape]
            del self.tape[:]
            self.accepted = 0
            return " ".join(["TAPE"] + words)
        if cmd == "record":
            return "RECORD %d %s" % (len(self.received), self.received.hex())
        if cmd == "wait":
            n = 0
            while True:
                b = self.conn.recv(65536)
                if not b:
                    break
                self.received += b
                n += len(b)
            return "EOF %d" % n
        if cmd == "dgram":
            self.usock.settimeout(num(a[0]) / 1000.0 if a else None)
            try:
                m, _ = self.usock.recvfrom(65536)
            except socket.timeout:
                return "NODGRAM"
            self.last_dgram = m
            return "DGRAM %d %s" % (len(m), m.hex())
        if cmd == "connectback":
            src = a[0] if a else None
            for port_at in (6, 31):
                (port,) = struct.unpack_from(">H", self.last_dgram, port_at)
                s = socket.create_connection((self.lsock.getsockname()[0], port),
                                             source_address=(src, 0) if src else None)
                self.held.append(s)
            return "CONNECTED"
        if cmd == "stray":
            (port,) = struct.unpack_from(">H", self.last_dgram, 6)
            s = socket.create_connection((self.lsock.getsockname()[0], port),
                                         source_address=(a[0], 0))
            self.held.append(s)
            return "STRAY"
        return "ERROR unknown command"


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "ref"
    gw = None
    if mode == "serve":
        gw = Gateway(int(sys.argv[2]) if len(sys.argv) > 2 else 4)
        print("PORT %d" % gw.port, flush=True)
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        try:
            if w[0] == "ref":
                out = ref(w[1:])
            elif gw is not None:
                out = gw.run(w[0], w[1:])
            else:
                out = "ERROR no gateway"
        except Exception as e:  # pylint: disable=broad-except; every failure gets its line
            out = "ERROR %s" % (e.__class__.__name__,)
        try:
            print(out, flush=True)
        except BrokenPipeError:
            return  # the test has stopped listening


if __name__ == "__main__":
    main()
