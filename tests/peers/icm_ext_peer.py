#!/usr/bin/env python3
"""Peer of the ICM external link, written from the byte layout.

Every NI message is a 4-byte big-endian length and the payload. An ICM
message starts with the 64-byte header: version 7210, opcode, flags,
payload offset, total length, message number (struct ">IBBIII"), two zero
bytes, four 8-byte values in host order, twelve zero bytes.

Usage: icm_ext_peer.py ADDRESS   (ADDRESS "tcp:PORT" or "uds:PATH")
Commands on stdin, one a line; answers on stdout:
  read                 one message: "msg op=<> len=<> flags=<> off=<> no=<> ver=<hex> body=<hex of 64..>"
                       or "closed"
  text                 one message printed as text up to its NUL: "text <...>"
  send KIND ARGS       builds and sends one message (kinds below); "sent <number>"
  raw HEX              sends HEX as one message; "sent"
  pass                 offers a listening TCP socket over the connection
                       (NI handle passing); "passed <port>"
  many N               opens N more connections to ADDRESS; "opened N"
  quit
Kinds: login PARTNER FLAGS KEYHEX|- NOFIX(0/1) ; logout ; ack MSGNO RC ;
  recvhdl HOST PROTO SERV BOUND(0/1) ; senderr CODE TEXT ; op OPCODE ;
  wakeup V T ; proxyicm LEN
"""
import socket
import struct
import sys

# The handle-passing exchange and the NI framing are those of the NI peer.
from ni_pass_peer import RECORD, ctl, frame, read_ctl, read_exact

HDR = struct.Struct(">IBBIII")
VERSION = 7210
PROOF = 0x49434D31
NI_LISTEN = 17

msg_no = 100


def header(op, flags, off, total, no=None):
    global msg_no
    if no is None:
        no = msg_no
        msg_no += 1
    return HDR.pack(VERSION, op, flags, off, total, no) + b"\0" * 2 + b"\0" * 32 + b"\0" * 12


def build(kind, args):
    m = build_body(kind, args)
    if len(m) >= 18:  # bytes up to the total length are zero
        (total,) = struct.unpack(">I", m[10:14])
        m += bytes(max(0, total - len(m)))
    return m


def build_body(kind, args):
    if kind == "login":
        partner, flags, key, nofix = int(args[0]), int(args[1]), args[2], int(args[3])
        key = bytes(8) if key == "-" else bytes.fromhex(key)
        h = header(1, 1, 64, 113)
        no = h[14:18] if not nofix else b"\xff\xff\xff\xff"
        body = b"ICMLGEYE" + bytes([partner]) + struct.pack(">i", 7) + key + struct.pack(">I", flags)
        body += struct.pack(">I", PROOF) + no + b"ICMLGEYE" + bytes(8)
        return h + body
    if kind == "logout":
        return header(2, 1, 0, 72)
    if kind == "ack":
        return header(3, 1, 64, 80) + struct.pack(">Ii", int(args[0]), int(args[1])) + bytes(8)
    if kind == "recvhdl":
        h = header(16, 1, 0, 473)
        f = lambda s: s.encode().ljust(128, b"\0")
        body = f(args[0]) + f(args[1]) + f(args[2]) + struct.pack(">iiii", 30, 60, 1, 2)
        body += (b"X" if args[3] == "1" else b"\0") + bytes(8)
        return h + body
    if kind == "senderr":
        text = " ".join(args[1:]).encode()[:127]
        return header(20, 0, 0, 204) + struct.pack(">i", int(args[0])) + text.ljust(136, b"\0")
    if kind == "op":
        return header(int(args[0]), 1, 0, 72)
    if kind == "wakeup":
        return struct.pack("=ii", int(args[0]), int(args[1])) + bytes(8)
    if kind == "proxyicm":
        return bytes(int(args[0]))
    raise ValueError(kind)


def read_msg(s):
    (n,) = struct.unpack(">I", read_exact(s, 4))
    return read_exact(s, n)


def connect(addr):
    kind, _, where = addr.partition(":")
    if kind == "uds":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(where)
    else:
        s = socket.create_connection(("127.0.0.1", int(where)), timeout=60)
    s.settimeout(60)
    return s


def main():
    addr = sys.argv[1]
    s = connect(addr)
    extra = []
    print("connected", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        try:
            if cmd == "read":
                m = read_msg(s)
                if len(m) >= 18:
                    ver, op, flags, off, total, no = HDR.unpack(m[:18])
                    print("msg op=%d len=%d flags=%d off=%d no=%d ver=%s body=%s" %
                          (op, len(m), flags, off, no, m[:4].hex(), m[64:].hex()), flush=True)
                else:
                    print("msg short=%s" % m.hex(), flush=True)
            elif cmd == "text":
                m = read_msg(s)
                print("text " + m.split(b"\0")[0].decode(errors="replace"), flush=True)
            elif cmd == "send":
                m = build(words[1], words[2:])
                s.sendall(frame(m))
                print("sent %d" % (struct.unpack(">I", m[14:18])[0] if len(m) >= 18 else -1), flush=True)
            elif cmd == "raw":
                s.sendall(frame(bytes.fromhex(words[1]) if len(words) > 1 else b""))
                print("sent", flush=True)
            elif cmd == "pass":
                lis = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                lis.bind(("127.0.0.1", 0))
                lis.listen(5)
                s.sendall(ctl(8, bytes([0, NI_LISTEN, 0, 1, 1, 1])))
                op, _rc, _data = read_ctl(s)
                assert op == 5, op
                socket.send_fds(s, [RECORD.pack(0, 15, 0, int(lis.family), int(lis.type))], [lis.fileno()])
                op, _rc, _data = read_ctl(s)
                assert op == 6, op
                print("passed %d" % lis.getsockname()[1], flush=True)
                extra.append(lis)
            elif cmd == "many":
                for _ in range(int(words[1])):
                    extra.append(connect(addr))
                print("opened %s" % words[1], flush=True)
            elif cmd == "quit":
                break
        except (EOFError, ConnectionError, socket.timeout):
            print("closed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
