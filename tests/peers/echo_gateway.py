#!/usr/bin/env python3
"""A gateway that answers by itself, for the demo: on 127.0.0.1 (a port of
the system's choice, printed as "PORT n"), it takes client conversations, each
connection on its own thread, answers the connect handshake, gives each
conversation the id "GWECHO01", confirms its allocation, and answers every
request that asks for data with the data the request carried (an echo);
a deallocation ends the connection. It stops when its standard input ends.

  echo_gateway.py

The bytes come from fake_gateway.py (header and connect-buffer tables).
"""
import copy
import os
import struct
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fake_gateway as fg  # noqa: E402

INITIALIZE, ALLOCATE, RECEIVE, DEALLOCATE, SEND = 1, 5, 9, 11, 203
CONV_ID = b"GWECHO01"


def response(data=b""):
    """A receive answer carrying data (data-received 2, complete, when any)."""
    params = bytes(4) + struct.pack(">ii", 2 if data else 0, len(data)) + bytes(16)
    return fg.header(req_type=RECEIVE, conv_id=CONV_ID, nparams=params, conn_idx=42) + data


def serve(gw):
    """One connection: handshake, then requests until deallocation or EOF."""
    try:
        gw.last_connbuf = gw.recv_msg()
        gw.answer({"accept": "0"})
        while True:
            m = gw.recv_msg()
            req = m[1] if len(m) >= 80 else -1
            if req == DEALLOCATE:
                return
            if req in (INITIALIZE, ALLOCATE):
                out = response()
            elif req in (RECEIVE, SEND):
                out = response(gw.behind_header(m)[0])
            else:
                continue
            gw.conn.sendall(fg.FRAME.pack(len(out)) + out)
    except (EOFError, OSError):
        pass
    finally:
        gw.conn.close()


def main():
    gw = fg.Gateway(4)
    gw.lsock.settimeout(None)
    print("PORT %d" % gw.port, flush=True)
    # The end of standard input (the demo has finished) ends the gateway.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    while True:
        conn, _peer = gw.lsock.accept()
        conn.settimeout(fg.BOUND)
        # The connection's own gateway record: what it received and its
        # connect buffer are its own.
        one = copy.copy(gw)
        one.conn = conn
        one.received = bytearray()
        one.last_connbuf = None
        threading.Thread(target=serve, args=(one,), daemon=True).start()


if __name__ == "__main__":
    main()
