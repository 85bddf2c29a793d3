#!/usr/bin/env python3
"""Peer for passing NI handles between processes.

It speaks the exchange from its byte layout. Every NI message is framed by
a 4-byte big-endian length; a control message is "NI_RTERR" and a zero
byte, the NI version (40), the operation code, a zero byte, a 4-byte
big-endian return code, the 4-byte big-endian length of the error
information, that information, the operation's data and 4 zero bytes.
Operation 8 offers a handle with 6 bytes (0, state, talk mode, buffered,
block mode, number of sockets), 5 answers with the receiver's process id
(4 bytes in the host's order), the sockets follow as SCM_RIGHTS with a
15-byte record (4 zero bytes, 16-bit big-endian length 15, version 0,
32-bit big-endian family and type), and 6 confirms. Operation 0 reports an
error (its return code).

Usage: ni_pass_peer.py CHANNEL_FD MODE
  recv    take one offered handle; print "desc=<6 bytes> fds=<n> fam=<f,..>
          listening=<l,..>" and write "via-python" into a passed connection
  short5  answer an offer with an operation 5 of 3 bytes; print "done"
  offer   offer a connection (connected, raw, buffered, blocking, 1 socket)
          without sending anything; print the answer "opcode=<op> rc=<rc>"
  wrongkind
          offer a connection but pass a listening TCP socket; print the
          answer "opcode=<op> rc=<rc>"
  send    pass one end of a socket pair as a raw buffered connection;
          print "pid=<pid>" from the answer, then write "from-python" into
          the other end once the receiver confirmed
Then it waits until the channel closes.
"""
import socket
import struct
import sys

RECORD = struct.Struct(">IHBii")
NI_CONNECTED = 53


def frame(payload: bytes) -> bytes:
    return struct.pack(">I", len(payload)) + payload


def ctl(opcode: int, data: bytes = b"", rc: int = -13) -> bytes:
    return frame(b"NI_RTERR\0" + bytes([40, opcode, 0]) + struct.pack(">iI", rc, 0) + data + b"\0" * 4)


def read_exact(ch: socket.socket, n: int) -> bytes:
    out = b""
    while len(out) < n:
        part = ch.recv(n - len(out))
        if not part:
            raise EOFError
        out += part
    return out


def read_ctl(ch: socket.socket):
    """The next message as (opcode, rc, data)."""
    (n,) = struct.unpack(">I", read_exact(ch, 4))
    msg = read_exact(ch, n)
    assert msg[:9] == b"NI_RTERR\0", msg[:16]
    opcode = msg[10]
    rc, errlen = struct.unpack(">iI", msg[12:20])
    data = msg[20 + errlen : len(msg) - 4]
    return opcode, rc, data


def main() -> int:
    ch = socket.socket(fileno=int(sys.argv[1]))
    try:
        return run(ch, sys.argv[2])
    except EOFError:
        print("closed", flush=True)
        return 0


def run(ch: socket.socket, mode: str) -> int:
    if mode in ("recv", "short5"):
        opcode, _rc, desc = read_ctl(ch)
        assert opcode == 8 and len(desc) == 6, (opcode, desc)
        if mode == "short5":
            ch.sendall(ctl(5, b"\1\2\3"))
            print("done", flush=True)
        else:
            ch.sendall(ctl(5, struct.pack("=I", __import__("os").getpid())))
            fams, listening = [], []
            got = []
            for _ in range(desc[5]):
                rec, fds, _f, _a = socket.recv_fds(ch, RECORD.size, 1)
                s = socket.socket(fileno=fds[0])
                got.append(s)
                fams.append(str(int(s.family)))
                listening.append(str(s.getsockopt(socket.SOL_SOCKET, socket.SO_ACCEPTCONN)))
                assert rec == RECORD.pack(0, 15, 0, int(s.family), int(s.type)), rec.hex()
            ch.sendall(ctl(6))
            print("desc=%s fds=%d fam=%s listening=%s" % (",".join(str(b) for b in desc), len(got),
                                                       ",".join(fams), ",".join(listening)), flush=True)
            if desc[1] == NI_CONNECTED or desc[1] == 54:
                got[0].sendall(b"via-python")
    elif mode == "offer":
        ch.sendall(ctl(8, bytes([0, NI_CONNECTED, 1, 1, 1, 1])))
        try:
            opcode, rc, _data = read_ctl(ch)
            print("opcode=%d rc=%d" % (opcode, rc), flush=True)
        except EOFError:
            print("closed", flush=True)
    elif mode == "wrongkind":
        lis = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lis.bind(("127.0.0.1", 0))
        lis.listen(1)
        ch.sendall(ctl(8, bytes([0, NI_CONNECTED, 1, 1, 1, 1])))
        opcode, _rc, _data = read_ctl(ch)
        assert opcode == 5, opcode
        socket.send_fds(ch, [RECORD.pack(0, 15, 0, int(lis.family), int(lis.type))], [lis.fileno()])
        opcode, rc, _data = read_ctl(ch)
        print("opcode=%d rc=%d" % (opcode, rc), flush=True)
    elif mode == "send":
        a, b = socket.socketpair()
        ch.sendall(ctl(8, bytes([0, NI_CONNECTED, 1, 1, 1, 1])))
        opcode, _rc, data = read_ctl(ch)
        assert opcode == 5 and len(data) == 4, (opcode, data)
        (pid,) = struct.unpack("=I", data)
        socket.send_fds(ch, [RECORD.pack(0, 15, 0, int(a.family), int(a.type))], [a.fileno()])
        a.close()
        opcode, _rc, _data = read_ctl(ch)
        assert opcode == 6, opcode
        print("pid=%d" % pid, flush=True)
        b.sendall(b"from-python")
    else:
        print("unknown mode", mode, file=sys.stderr)
        return 2
    try:
        while ch.recv(4096):
            pass
    except OSError:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
