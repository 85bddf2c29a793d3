#!/usr/bin/env python3
"""Framing peer of the NI read and write tests.

Works on the stream socket inherited as descriptor FD (first argument) and
obeys one command per line of standard input, answering one line each:

  sndbuf N | rcvbuf N     socket buffer sizes                  -> OK
  timeout MS              bound of every later receive         -> OK
                          (a receive that meets it answers
                          "ERROR TimeoutError")
  send HEX...             raw bytes as given (pieces joined)   -> SENT
  trickle MS HEX          the bytes one at a time, MS ms apart -> SENT
  sendmsg N [CHUNK MS]    a framed message of N pattern bytes,
                          in pieces of CHUNK bytes MS ms apart -> SENT
  recvmsg                 one framed message     -> MSG n HEX (n <= 64)
                                                    MSG n ok|bad (pattern)
  echo                    one framed message sent back         -> ECHO n
  recvraw N               exactly N raw bytes                  -> RAW HEX
  drain N                 exactly N raw bytes, not shown       -> DRAINED
  ctl OPCODE RC [HEX]     an "NI_RTERR" message (version 40) with the
                          error block HEX (none: L 0, cut to 24 bytes
                          with "*ERR" at 20..23)               -> SENT
  close                   closes the socket                    -> CLOSED
The pattern byte i of an n-byte message is (31 * i + n) % 256.
"""
import socket
import struct
import sys
import time

HDR = struct.Struct(">I")          # payload length, big-endian
CTL = struct.Struct(">9sBBBiI")    # eyecatcher+0, version, opcode, 0, rc, L


def pattern(n):
    base = bytes((31 * i + n) % 256 for i in range(256))
    return (base * (n // 256 + 1))[:n]


def recv_exact(s, n):
    parts, got = [], 0
    while got < n:
        b = s.recv(min(n - got, 1 << 20))
        if not b:
            raise EOFError
        parts.append(b)
        got += len(b)
    return b"".join(parts)


def recv_msg(s):
    (n,) = HDR.unpack(recv_exact(s, 4))
    return recv_exact(s, n)


def send_pieces(s, data, chunk, ms):
    for i in range(0, len(data), chunk):
        s.sendall(data[i:i + chunk])
        if ms:
            time.sleep(ms / 1000.0)


def ctl_msg(opcode, rc, block):
    if block is None:
        return CTL.pack(b"NI_RTERR\0", 40, opcode, 0, rc, 0) + b"*ERR"
    return CTL.pack(b"NI_RTERR\0", 40, opcode, 0, rc, len(block)) + block + b"\0\0\0\0"


def main():
    s = socket.socket(fileno=int(sys.argv[1]))
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        cmd, a = w[0], w[1:]
        try:
            if cmd == "timeout":
                s.settimeout(int(a[0]) / 1000.0)
                out = "OK"
            elif cmd in ("sndbuf", "rcvbuf"):
                opt = socket.SO_SNDBUF if cmd == "sndbuf" else socket.SO_RCVBUF
                s.setsockopt(socket.SOL_SOCKET, opt, int(a[0]))
                out = "OK"
            elif cmd == "send":
                s.sendall(bytes.fromhex("".join(a)))
                out = "SENT"
            elif cmd == "trickle":
                send_pieces(s, bytes.fromhex(a[1]), 1, int(a[0]))
                out = "SENT"
            elif cmd == "sendmsg":
                n = int(a[0])
                data = HDR.pack(n) + pattern(n)
                if len(a) > 1:
                    send_pieces(s, data, int(a[1]), int(a[2]))
                else:
                    s.sendall(data)
                out = "SENT"
            elif cmd == "recvmsg":
                m = recv_msg(s)
                body = m.hex() if len(m) <= 64 else ("ok" if m == pattern(len(m)) else "bad")
                out = "MSG %d %s" % (len(m), body)
            elif cmd == "echo":
                m = recv_msg(s)
                s.sendall(HDR.pack(len(m)) + m)
                out = "ECHO %d" % len(m)
            elif cmd == "recvraw":
                out = "RAW " + recv_exact(s, int(a[0])).hex()
            elif cmd == "drain":
                recv_exact(s, int(a[0]))
                out = "DRAINED"
            elif cmd == "ctl":
                block = bytes.fromhex(a[2]) if len(a) > 2 else None
                m = ctl_msg(int(a[0]), int(a[1]), block)
                s.sendall(HDR.pack(len(m)) + m)
                out = "SENT"
            elif cmd == "close":
                s.close()
                out = "CLOSED"
            else:
                out = "ERROR unknown command"
        except (EOFError, OSError) as e:
            out = "ERROR %s" % (e.__class__.__name__,)
        print(out, flush=True)


if __name__ == "__main__":
    main()
