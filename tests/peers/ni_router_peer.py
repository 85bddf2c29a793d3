#!/usr/bin/env python3
"""Router peer of the NI route tests: a fake application-level router on a
loopback port, and a framed echo server that can stand behind it.

Obeys one command per line of standard input, answering one line each:

  listen                  opens the router's port            -> PORT n
  echo                    starts a framed echo server (one thread per
                          connection, every message sent back) -> ECHO_PORT n
  serve ACTION [ARGS]     accepts one client, reads its first framed
                          message as an "NI_ROUTE" record and answers
                          ROUTE entries remaining offset arealen talkmode
                              version niversion hops
                          (hops: host|service|password;...) or BAD reason,
                          then carries out ACTION:
      pong [MS]           "NI_PONG" (its bytes MS ms apart when given)
      relay               connects to the entry at the record's offset,
                          answers "NI_PONG" and relays both ways
      rterr RC HEX        an "NI_RTERR" error message (opcode 0) with the
                          return code RC and the error block HEX
      data HEX            a framed user message before any confirmation
      huge                a length prefix of 0x7ffffff0 and nothing behind
      silent              nothing; the connection stays open
  close                   closes the client connection       -> CLOSED
Everything is packed from the byte tables with struct.
"""
import socket
import struct
import sys
import threading
import time

HDR = struct.Struct(">I")
# "NI_ROUTE" and 0, route-information version, NI version, entries, talk
# mode, 2 reserved, remaining hops, area length, current offset.
ROUTE = struct.Struct(">9sBBBBBBBII")
# "NI_RTERR" and 0, version, opcode, reserved, return code, error length.
CTL = struct.Struct(">9sBBBiI")
PONG = b"NI_PONG\0"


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


def send_msg(s, m):
    s.sendall(HDR.pack(len(m)) + m)


def parse_route(m):
    if len(m) < ROUTE.size:
        return None, "short %d" % len(m)
    eye, ver, niver, entries, talk, r1, r2, remaining, arealen, offset = ROUTE.unpack_from(m)
    if eye != b"NI_ROUTE\0":
        return None, "eyecatcher"
    area = m[ROUTE.size:]
    if len(area) != arealen:
        return None, "area %d != %d" % (len(area), arealen)
    strings = area.split(b"\0")
    if strings[-1] != b"" or (len(strings) - 1) % 3 != 0:
        return None, "entries"
    hops = [tuple(x.decode("ascii") for x in strings[i:i + 3])
            for i in range(0, len(strings) - 1, 3)]
    if len(hops) != entries:
        return None, "entry count %d != %d" % (len(hops), entries)
    info = dict(entries=entries, remaining=remaining, offset=offset, arealen=arealen,
                talk=talk, ver=ver, niver=niver, reserved=(r1, r2), hops=hops)
    # The entry at the current offset is the next hop.
    pos, nxt = 0, None
    for h in hops:
        if pos == offset:
            nxt = h
        pos += sum(len(x) + 1 for x in h)
    info["next"] = nxt
    return info, None


def pump(src, dst):
    try:
        while True:
            b = src.recv(65536)
            if not b:
                break
            dst.sendall(b)
    except OSError:
        pass
    for s in (dst,):
        try:
            s.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def echo_conn(c):
    try:
        while True:
            send_msg(c, recv_msg(c))
    except (EOFError, OSError):
        pass
    c.close()


def echo_server(lis):
    while True:
        c, _ = lis.accept()
        threading.Thread(target=echo_conn, args=(c,), daemon=True).start()


def main():
    lis = None
    client = None
    keep = []
    for line in sys.stdin:
        w = line.split()
        if not w:
            continue
        cmd, a = w[0], w[1:]
        try:
            if cmd == "listen":
                lis = socket.socket()
                lis.bind(("127.0.0.1", 0))
                lis.listen(4)
                out = "PORT %d" % lis.getsockname()[1]
            elif cmd == "echo":
                e = socket.socket()
                e.bind(("127.0.0.1", 0))
                e.listen(4)
                threading.Thread(target=echo_server, args=(e,), daemon=True).start()
                out = "ECHO_PORT %d" % e.getsockname()[1]
            elif cmd == "serve":
                client, _ = lis.accept()
                info, bad = parse_route(recv_msg(client))
                if bad:
                    out = "BAD " + bad
                else:
                    out = "ROUTE %d %d %d %d %d %d %d %s" % (
                        info["entries"], info["remaining"], info["offset"], info["arealen"],
                        info["talk"], info["ver"], info["niver"],
                        ";".join("|".join(h) for h in info["hops"]))
                act = a[0] if a else "silent"
                if act == "pong":
                    if len(a) > 1:
                        for i in range(len(PONG) + 4):
                            client.sendall((HDR.pack(len(PONG)) + PONG)[i:i + 1])
                            time.sleep(int(a[1]) / 1000.0)
                    else:
                        send_msg(client, PONG)
                elif act == "relay":
                    host, serv, _ = info["next"]
                    nxt = socket.create_connection((host, int(serv)))
                    send_msg(client, PONG)
                    for x, y in ((client, nxt), (nxt, client)):
                        threading.Thread(target=pump, args=(x, y), daemon=True).start()
                    keep.append(nxt)
                elif act == "rterr":
                    block = bytes.fromhex(a[2])
                    send_msg(client, CTL.pack(b"NI_RTERR\0", 40, 0, 0, int(a[1]), len(block))
                             + block + b"\0\0\0\0")
                elif act == "data":
                    send_msg(client, bytes.fromhex(a[1]))
                elif act == "huge":
                    client.sendall(HDR.pack(0x7FFFFFF0))
            elif cmd == "close":
                if client:
                    client.close()
                out = "CLOSED"
            else:
                out = "ERROR unknown command"
        except (EOFError, OSError) as e:
            out = "ERROR %s" % (e.__class__.__name__,)
        print(out, flush=True)


if __name__ == "__main__":
    main()
