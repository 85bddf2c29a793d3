#!/usr/bin/env python3
"""Wire peer of the NI connect, listen and accept tests.

Each mode prints one line per fact the test needs ("PORT n", "PEER a p",
"LOCAL a p", "READY") and then waits until the test closes its standard
input, so that the test decides how long the peer lives.

  listen 4|6              listen on 127.0.0.1 or ::1 (port chosen by the
                          system), accept one, report the peer, send b"hi"
  connect HOST PORT [rst] connect, report the own address; with rst close
                          with an abortive reset when a line arrives
  send HOST PORT DATA     connect and send DATA
  fullqueue               a listener whose accept queue is full: further
                          connects are never answered
  uds PATH own|rootfile|other
                          a local stream listener at PATH: own (this uid),
                          rootfile (file bound as root, listening as uid
                          65534), other (uid 65534 throughout)
  hammer HOST PORT...     connect to each port again and again from bound
                          source ports, until standard input closes
"""
import os
import socket
import struct
import sys
import threading

NOBODY = 65534


def say(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def wait_for_close():
    sys.stdin.read()


def mode_listen(fam):
    family, host = (socket.AF_INET, "127.0.0.1") if fam == "4" else (socket.AF_INET6, "::1")
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, 0))
    s.listen(1)
    say("PORT", s.getsockname()[1])
    c, peer = s.accept()
    say("PEER", peer[0], peer[1])
    c.sendall(b"hi")
    wait_for_close()


def mode_connect(host, port, rst=None):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    c = socket.socket(family, socket.SOCK_STREAM)
    c.connect((host, int(port)))
    a = c.getsockname()
    say("LOCAL", a[0], a[1])
    if rst:
        sys.stdin.readline()
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
        say("RESET")
    wait_for_close()


def mode_send(host, port, data):
    c = socket.create_connection((host, int(port)))
    c.sendall(data.encode())
    say("SENT")
    wait_for_close()


def mode_fullqueue():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(0)
    port = s.getsockname()[1]
    fillers = []
    for _ in range(2):  # the queue of backlog 0 holds one; the second waits
        f = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        f.setblocking(False)
        try:
            f.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        fillers.append(f)
    say("PORT", port)
    wait_for_close()


def mode_uds(path, how):
    if how == "other":
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    if how == "rootfile":
        # The file stays root's; the credentials a client sees are taken
        # when the socket starts listening.
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    s.listen(5)
    say("READY")
    wait_for_close()


def mode_hammer(host, *ports):
    stop = threading.Event()

    def run():
        src = 50000
        held = []
        while not stop.is_set():
            for p in ports:
                c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                c.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                src = 50000 if src >= 59999 else src + 1
                try:
                    c.bind((host, src))
                    c.settimeout(0.2)
                    c.connect((host, int(p)))
                    held.append(c)
                except OSError:
                    c.close()
            if len(held) > 200:
                for c in held:
                    c.close()
                held = []

    t = threading.Thread(target=run, daemon=True)
    t.start()
    say("READY")
    wait_for_close()
    stop.set()
    t.join()


MODES = {"listen": mode_listen, "connect": mode_connect, "send": mode_send,
         "fullqueue": mode_fullqueue, "uds": mode_uds, "hammer": mode_hammer}

if __name__ == "__main__":
    MODES[sys.argv[1]](*sys.argv[2:])
