#!/usr/bin/env python3
"""Peer for the socket-passing tests of the socket interface.

It speaks the passing record from its byte layout: 4 zero bytes, a 16-bit
big-endian record length, a version byte and the family and type as 32-bit
big-endian numbers, with the descriptor as SCM_RIGHTS ancillary data.

Usage: si_passpeer.py CHANNEL_FD MODE [ARGS]
  recv             receive one socket; answer on the channel "MATCH" when the
                   record equals struct's own encoding of the received socket's
                   family and type (else "MISMATCH <hex>"), then write
                   "via-python" into the received socket and close it.
  send PORT        connect a TCP socket to 127.0.0.1:PORT and pass it with a
                   15-byte record; then wait for the channel to close.
"""
import os
import socket
import struct
import sys

RECORD = struct.Struct(">IHBii")  # zeros, length, version, family, type
assert RECORD.size == 15


def main() -> int:
    ch = socket.socket(fileno=int(sys.argv[1]))
    mode = sys.argv[2]
    if mode == "recv":
        msg, fds, _flags, _addr = socket.recv_fds(ch, 15, 4)
        if len(fds) != 1:
            ch.sendall(b"NOFD")
            return 1
        got = socket.socket(fileno=fds[0])
        want = RECORD.pack(0, 15, 0, int(got.family), int(got.type))
        ch.sendall(b"MATCH" if msg == want else b"MISMATCH " + msg.hex().encode())
        got.sendall(b"via-python")
        got.close()
        return 0
    if mode == "send":
        port = int(sys.argv[3])
        conn = socket.create_connection(("127.0.0.1", port))
        rec = RECORD.pack(0, 15, 0, int(conn.family), int(conn.type))
        socket.send_fds(ch, [rec], [conn.fileno()])
        conn.close()
        ch.recv(1)  # until the test closes the channel
        return 0
    print("unknown mode", mode, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
